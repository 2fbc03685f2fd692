// The editor's edit actions over a real document, gate and engine on an in-memory project,
// with ffprobe scripted: what each action probes, commits and selects.
#include "store/editor/editor_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "project/run_project_mutation.h"
#include "store/editor/editor_fixture.h"
#include "store/project_notice.h"
#include "support/fake_command_runner.h"
#include "timeline/model/animation.h"

namespace reelmint::test {
namespace {

using Ids = std::vector<std::string>;

// The form in which the project's files appear in ffprobe's arguments: "a.mp4" becomes
// "file:/p/demo/a.mp4". With an empty name it gives the bare prefix, whose length durationProbes
// cuts off.
std::string fileArg(const std::string& name) {
    return "file:/p/demo/" + name;
}

// A video clip of `media` whose 30-frame window starts at source frame 0.
Json media(const std::string& id, double in, double out, const std::string& file) {
    // The source window is as long as the clip on the timeline: c1 at [40, 70) reads source frames
    // [0, 30). Footage beyond frame 30 is what a trim can still reveal.
    return clip(
        id, in, out,
        {{"kind", "video"}, {"media_ref", file}, {"source_in", 0}, {"source_out", out - in}});
}

// v1: c0 [0, 30) of a.mp4, c1 [40, 70) of b.mp4, c2 [70, 100) of c.mp4; a1 and t1 empty.
TimelinePtr threeClips(double fps = 30) {
    // The tests lean on two features of this layout: the empty stretch [30, 40) between c0 and c1,
    // and the cut at 70, where c1 and c2 touch.
    return doc(
        Json::array({track("v1", "video",
                           Json::array({media("c0", 0, 30, "a.mp4"), media("c1", 40, 70, "b.mp4"),
                                        media("c2", 70, 100, "c.mp4")})),
                     track("a1", "audio", Json::array())}),
        fps);
}

// Answers ffprobe only after the test lets it.
class HeldRunner : public CommandRunner {
public:
    explicit HeldRunner(std::shared_ptr<FakeCommandRunner> fake) : fake_(std::move(fake)) {}
    // The test resolves this to let the parked requests go on.
    Deferred<void> gate;
    // How many requests are parked right now. Tests spin until it is above zero, to be sure that
    // an action has reached its probe.
    int waiting = 0;

protected:
    // The count goes up before the wait and down after it, so a nonzero value means that a request
    // is parked and the fake has not seen it yet. The local copy of the gate wakes when the test
    // resolves the member.
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        ++waiting;
        const Deferred<void> open = gate;
        co_await open;
        --waiting;
        auto running = fake_->run(std::move(request));
        CommandResult result = co_await std::move(running);
        co_return result;
    }

private:
    std::shared_ptr<FakeCommandRunner> fake_;
};

// Every test starts with the three-clip project open, ffprobe answered by the fake and the notice
// empty. A test that changes the runner or the document has to activate the editor again, because
// a binding keeps what it was made with.
class EditorCommandsTest : public EditorStoreTest {
protected:
    EditorCommandsTest() {
        // The content is a mere placeholder. The files only have to exist, since what they hold is
        // described by the scripted ffprobe answers below.
        for (const char* file : {"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4", "still.png"})
            memory->addFile(std::string(DIR) + "/" + file, "media");
        // Pictures without sound, 1920x1080, ten seconds unless a test says otherwise.
        fake->on("ffprobe", FakeCommandRunner::argsContain({"-select_streams", "a"}),
                 FakeCommandRunner::succeed(""));
        fake->on("ffprobe", FakeCommandRunner::argsContain({"-select_streams", "V"}),
                 FakeCommandRunner::succeed("0\n"));
        fake->on("ffprobe", FakeCommandRunner::argsContain({"V:0"}),
                 FakeCommandRunner::succeed(R"({"streams": [{"width": 1920, "height": 1080}]})"));
        // The general answer: ten seconds, or 300 frames at 30 frames a second. It matches any
        // file, and duration() adds narrower answers on top of it.
        fake->on("ffprobe", FakeCommandRunner::argsContain({"format=duration"}),
                 FakeCommandRunner::succeed("10.0\n"));
        // Set before activate(), so that the editor's binding picks up the fake.
        runner = fake;
        open(threeClips());
        editor = activate();
        // The notice is shared beyond this fixture, so it is emptied here and again in the
        // destructor. Otherwise one test could read a message posted by another.
        useProjectNotice().clear();
    }
    ~EditorCommandsTest() override { useProjectNotice().clear(); }

    // Gives one file its own length. The general ten-second rule matches the same call, so the
    // tests rely on this later rule winning.
    void duration(const std::string& file, FakeCommandRunner::Answer answer) {
        fake->on("ffprobe", FakeCommandRunner::argsContain({"format=duration", fileArg(file)}),
                 std::move(answer));
    }
    // The ffprobe duration runs so far, by the file they read.
    std::vector<std::string> durationProbes() const {
        std::vector<std::string> files;
        for (const auto& call : fake->callsTo("ffprobe"))
            if (std::find(call.args.begin(), call.args.end(), "format=duration") != call.args.end())
                files.push_back(call.args.back().substr(fileArg("").size()));
        return files;
    }

    // The engine's timeline: the session's once an edit made one, else the file.
    TimelinePtr live() const {
        // Before the first edit there may be no session, and the file is then the only timeline to
        // read.
        return document->timeline() ? document->timeline()->current() : onDisk();
    }
    std::uint64_t revision() const {
        return document->timeline() ? document->timeline()->revision() : 0;
    }
    bool canUndo() const { return document->timeline() && document->timeline()->canUndo(); }
    TrackPtr lane(const std::string& id) const {
        // The snapshot is kept in a variable because the loop walks a list inside it; a temporary
        // could be gone before the loop begins. An unknown id throws, so a test stops here and not
        // later on a null track.
        const TimelinePtr now = live();
        for (const TrackPtr& t : now->tracks())
            if (t->id() == id) return t;
        throw std::runtime_error("no track " + id);
    }
    // [in, out) of every clip on the lane.
    std::vector<std::pair<double, double>> spans(const std::string& track) const {
        std::vector<std::pair<double, double>> out;
        const TrackPtr t = lane(track);
        for (const ClipPtr& c : t->clips())
            out.emplace_back(c->timelineIn().value_or(-1), c->timelineOut().value_or(-1));
        return out;
    }
    // Asked of the current editor on each call, because several tests replace the editor halfway
    // through.
    EditorCommands& commands() { return editor->commands(); }

    // Kept apart from the runner in use, so its answers and its log carry on when a test puts
    // another runner in front of it or removes the runner.
    std::shared_ptr<FakeCommandRunner> fake = std::make_shared<FakeCommandRunner>();
    EditorStorePtr editor;
};

TEST_F(EditorCommandsTest, FiveDroppedFilesLandEndToEndAsOneUndoEntry) {
    // Two seconds make 60 frames, so this file alone breaks the row of 300-frame clips and shows
    // that each clip gets its own length.
    duration("d.mp4", FakeCommandRunner::succeed("2\n"));
    runUntilDone(commands().addClips({"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"},
                                     std::string("v1"), 200.4));
    // The drop at 200.4 lands on frame 200. Each clip then starts where the one before it ends:
    // 200 + 300 = 500, and so on to d.mp4 at [1100, 1160) and e.mp4 at [1160, 1460).
    EXPECT_EQ(spans("v1"), (std::vector<std::pair<double, double>>{{0, 30},
                                                                   {40, 70},
                                                                   {70, 100},
                                                                   {200, 500},
                                                                   {500, 800},
                                                                   {800, 1100},
                                                                   {1100, 1160},
                                                                   {1160, 1460}}));
    EXPECT_EQ(editor->state().timeline, live());
    // One undo takes all five clips away and leaves nothing more to undo, so they were committed
    // together and not one at a time.
    runUntilDone(editor->undo());
    EXPECT_EQ(spans("v1").size(), 3u);
    EXPECT_FALSE(canUndo());
}

TEST_F(EditorCommandsTest, ADroppedSourceLastsItsProbedLengthElseFiveSeconds) {
    struct Case {
        const char* name;
        const char* file;
        std::optional<FakeCommandRunner::Answer> probe;
        double frames;
    };
    // The runner itself throws here, where the other cases return a result. The drop has to
    // survive that as well and fall back to the default length.
    FakeCommandRunner::Answer throws;
    throws.respond = [](const FakeCommandRunner::Call&) -> CommandResult {
        throw std::runtime_error("the runner broke");
    };
    // Five seconds at 30 frames a second give the 150 frames of the fallback, and 2.5 seconds give
    // 75. Neither "N/A" nor "inf" counts as a length, although ffprobe succeeded in both cases.
    const Case cases[] = {
        {"a still", "still.png", FakeCommandRunner::succeed("N/A\n"), 150},
        {"a probe that exits 1", "a.mp4", FakeCommandRunner::fail(1, "moov atom not found"), 150},
        {"a probe that knows no length", "b.mp4", FakeCommandRunner::succeed("N/A\n"), 150},
        {"an endless length", "c.mp4", FakeCommandRunner::succeed("inf\n"), 150},
        {"a runner that throws", "d.mp4", throws, 150},
        {"a probed length", "e.mp4", FakeCommandRunner::succeed("2.5\n"), 75},
    };
    // Drops are 1000 frames apart, far more than any clip here lasts, so no case can run into the
    // clip of an earlier one.
    double at = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.probe) duration(c.file, *c.probe);
        runUntilDone(commands().addClip(c.file, std::string("v1"), at));
        const TrackPtr v1 = lane("v1");
        const auto& clips = v1->clips();
        // The new clip's id isn't known in advance, so it is found by its start frame.
        const auto landed = std::find_if(clips.begin(), clips.end(),
                                         [&](const ClipPtr& k) { return k->timelineIn() == at; });
        ASSERT_NE(landed, clips.end());
        EXPECT_EQ(*(*landed)->timelineOut() - at, c.frames);
        at += 1000;
    }
}

TEST_F(EditorCommandsTest, AtTwentyFourFramesASecondTheLengthFollowsTheRate) {
    // The document is opened anew at the other rate. The same 2.5 seconds now make 60 frames where
    // 30 a second gave 75, so the clip ends at 560.
    open(threeClips(24));
    editor = activate();
    duration("e.mp4", FakeCommandRunner::succeed("2.5\n"));
    runUntilDone(commands().addClip("e.mp4", std::string("v1"), 500));
    EXPECT_EQ(spans("v1").back(), (std::pair<double, double>{500, 560}));
}

TEST_F(EditorCommandsTest, AFailedPlacementPostsOneNoticeAndProbesNothingUnresolved) {
    const auto before = spans("v1");
    // The missing file stands between two good ones. The batch is refused as a whole: the good
    // files are not placed either, and the notice counts all three.
    runUntilDone(commands().addClips({"a.mp4", "nowhere/missing.mov", "b.mp4"}, std::nullopt, 0));
    const std::string notice = useProjectNotice().message().value_or("");
    EXPECT_TRUE(notice.starts_with("Couldn't add those 3 files to the timeline: ")) << notice;
    // Something has to follow the fixed words, so the notice also carries a reason.
    EXPECT_GT(notice.size(), std::string("Couldn't add those 3 files to the timeline: ").size());
    EXPECT_EQ(spans("v1"), before);
    EXPECT_FALSE(canUndo());
    // A path that doesn't resolve to a project file must never reach an outside program, so the
    // whole log is searched and not just the duration queries.
    for (const auto& call : fake->calls())
        for (const std::string& arg : call.args)
            EXPECT_EQ(arg.find("missing.mov"), std::string::npos) << call.commandLine();

    // Cleared so that the next check can't be met by the earlier message. A single file has its
    // own wording, without a count.
    useProjectNotice().clear();
    runUntilDone(commands().addClips({"nowhere/missing.mov"}, std::nullopt, 0));
    EXPECT_TRUE(useProjectNotice().message().value_or("").starts_with(
        "Couldn't add that file to the timeline: "));
}

TEST_F(EditorCommandsTest, GroupMovesRunOnlyWhenTheyMoveAndNeverOverwrite) {
    struct Case {
        const char* name;
        Ids ids;
        double delta;
    };
    // Moving c0 by 5 would fit into the empty stretch before 40, yet nothing happens, since one
    // clip is not a group. In the last case c1 would cover [80, 110), which overlaps c2 at [70,
    // 100).
    const Case cases[] = {
        {"one clip", {"c0"}, 5},
        {"no move", {"c0", "c1"}, 0},
        {"onto c2", {"c0", "c1"}, 40},  // c1 would land on c2: refused whole
    };
    // The session exists, as after any earlier edit, with nothing to undo.
    const auto session = runUntilDone(
        document->timelineSession([this]() -> QCoro::Task<TimelinePtr> { co_return onDisk(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelinePtr before = session->current();
        const std::uint64_t revisionBefore = session->revision();
        runUntilDone(commands().moveSelectionBy(c.ids, c.delta));
        // The snapshot must be the very same object and the revision unchanged. An edit that
        // committed equal content would fail here.
        EXPECT_EQ(session->current(), before);
        EXPECT_EQ(session->revision(), revisionBefore);
        EXPECT_FALSE(session->canUndo());
    }
    // A refused gesture leaves the editor on the very snapshot it had.
    EXPECT_EQ(editor->state().timeline, session->current());
    // On the way c1 passes over c2's old place, [50, 80) against [70, 100). That is allowed
    // because c2 moves too: clips moving together are not obstacles to one another.
    runUntilDone(commands().moveSelectionBy({"c1", "c2"}, 10));
    EXPECT_EQ(spans("v1"), (std::vector<std::pair<double, double>>{{0, 30}, {50, 80}, {80, 110}}));
}

TEST_F(EditorCommandsTest, ARollProbesTheTwoSidesOfItsCutOnly) {
    struct Case {
        const char* name;
        const char* left;
        std::vector<std::string> probed;
    };
    // c0 ends at 30 and c1 starts only at 40, so that edge has one side to measure. c1 and c2 meet
    // at 70, so both of their files are probed, while a.mp4 is left alone.
    const Case cases[] = {
        {"no clip starts where c0 ends", "c0", {"a.mp4"}},
        {"c2 starts where c1 ends", "c1", {"b.mp4", "c.mp4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lengths are remembered between actions. Without the reset, a file measured in an earlier
        // case would be missing from this one's list.
        resetSourceProbeCaches();
        const std::size_t from = durationProbes().size();
        runUntilDone(commands().rollEdit(c.left, 60));
        std::vector<std::string> probed = durationProbes();
        // Drops the probes of earlier cases, then sorts the rest, because the order in which the
        // two sides are measured doesn't matter.
        probed.erase(probed.begin(), probed.begin() + std::ptrdiff_t(from));
        std::sort(probed.begin(), probed.end());
        EXPECT_EQ(probed, c.probed);
    }
}

TEST_F(EditorCommandsTest, NoLeaseIsHeldWhileAProbeRuns) {
    auto held = std::make_shared<HeldRunner>(fake);
    runner = held;
    editor = activate();  // a new binding takes the new runner
    // Starts the trim without waiting for it. It parks in the held runner, which freezes the
    // action between asking for the length and committing.
    auto trimming = commands().rippleTrim("c0", ClipEdge::Tail, 35);
    ASSERT_TRUE(spinUntil([&] { return held->waiting > 0; }));
    // The gate counts as idle although the trim is under way, so other edits could go ahead during
    // a slow probe. The clip still has its old end, since nothing has been committed yet.
    EXPECT_TRUE(document->gate()->waitForIdle().settled());
    EXPECT_EQ(spans("v1").front(), (std::pair<double, double>{0, 30}));
    held->gate.resolve();
    runUntilDone(std::move(trimming));
    EXPECT_EQ(spans("v1").front(), (std::pair<double, double>{0, 35}));
}

TEST_F(EditorCommandsTest, AKeyframeMoveReplacesTheGrabbedKey) {
    struct Case {
        const char* name;
        Json opacity;  // the clip's value before
        std::optional<double> fromT;
        Json after;
    };
    // With fromT set, the key at 5 disappears and the new one at 12 takes its place; other keys
    // stay, as t = 0 does in the second case. Without it, a constant becomes a curve with the
    // single new key and the old 0.25 is gone.
    const Case cases[] = {
        {"a one-key curve, moved", Json::array({{{"t", 5}, {"v", 0.5}}}), 5.0,
         Json::array({{{"t", 12}, {"v", 0.8}}})},
        {"a two-key curve, one moved", Json::array({{{"t", 0}, {"v", 0}}, {{"t", 5}, {"v", 1}}}),
         5.0, Json::array({{{"t", 0}, {"v", 0}}, {{"t", 12}, {"v", 0.8}}})},
        {"a constant, promoted", 0.25, std::nullopt, Json::array({{{"t", 12}, {"v", 0.8}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the starting value on c0, the first clip of the first track, through the store and
        // not through the command under test. Each case overwrites what the one before it left.
        ASSERT_EQ(runUntilDone(applyOp(
                      store, "seed",
                      [&](TimelineDraft& d) {
                          d.setClip(0, 0, d.track(0).clips()[0]->with("opacity", c.opacity));
                      }))["ok"],
                  true);
        runUntilDone(commands().setKeyframe("c0", "opacity", 12, 0.8, {c.fromT, std::nullopt}));
        const Json& opacity = readAnim(lane("v1")->clips()[0]->json(), "opacity");
        EXPECT_EQ(opacity, c.after) << opacity.dump();
    }
}

TEST_F(EditorCommandsTest, APasteFindsATrackOfItsKindOrNone) {
    // The clipboard remembers v1 as the clip's home. That track is removed next, so the paste has
    // to look for another of the same kind.
    commands().copyClip("c1");
    ASSERT_TRUE(editor->state().clipboard);
    EXPECT_EQ(editor->state().clipboard->trackId, "v1");
    runUntilDone(commands().removeTrack("v1"));
    runUntilDone(commands().addTrack("video"));
    // The added track is the last in the list.
    const std::string fresh = live()->tracks().back()->id();  // a copy, taken at once
    // The copied clip outlives its track: the paste puts it on the new video track and selects the
    // copy alone.
    runUntilDone(commands().pasteClip(90.0));
    ASSERT_EQ(lane(fresh)->clips().size(), 1u);
    const std::string copy = lane(fresh)->clips()[0]->id();
    EXPECT_EQ(editor->state().selection, copy);
    EXPECT_EQ(*editor->state().selectedIds, Ids{copy});

    // Only tracks of other kinds are left now. The paste commits nothing, so the timeline is still
    // the very same snapshot.
    runUntilDone(commands().removeTrack(fresh));
    const TimelinePtr without = live();
    runUntilDone(commands().pasteClip(90.0));
    EXPECT_EQ(live(), without);
}

TEST_F(EditorCommandsTest, SelectionFollowsWhatTheEditLeft) {
    // Duplicating selects exactly the copy.
    runUntilDone(commands().duplicateClip("c0"));
    ASSERT_TRUE(editor->state().selection);
    EXPECT_NE(*editor->state().selection, "c0");
    EXPECT_EQ(*editor->state().selectedIds, Ids{*editor->state().selection});

    // A gap filled since it was clicked is not cut: the copy pushed c1 and c2 along, leaving
    // [60, 70) empty.
    EXPECT_EQ(spans("v1"),
              (std::vector<std::pair<double, double>>{{0, 30}, {30, 60}, {70, 100}, {100, 130}}));
    editor->selectGap("v1", 65);
    ASSERT_TRUE(editor->state().selectedGap);
    // c1 now covers [60, 90), including the frame that was clicked. The selected gap is out of
    // date, and cutting its old range would take time away from under c1.
    runUntilDone(commands().moveClip("c1", {60.0, std::nullopt, false, false}));
    const TimelinePtr filled = live();
    runUntilDone(commands().rippleDeleteGap());
    EXPECT_EQ(live(), filled);

    // A refused delete still clears the selection.
    runUntilDone(commands().setTrack("v1", TrackPatch{{}, {}, {}, true, {}, {}}));
    editor->select(std::string("c2"));
    const TimelinePtr locked = live();
    runUntilDone(commands().deleteClips({"c2"}));
    EXPECT_EQ(live(), locked);
    // The selection is cleared although c2 is still there, in both the single selection and the
    // list of ids.
    EXPECT_FALSE(editor->state().selection);
    EXPECT_TRUE(editor->state().selectedIds->empty());
}

TEST_F(EditorCommandsTest, ATrimPastTheFootageIsClampedOnlyWhenItCanBeMeasured) {
    duration("c.mp4", FakeCommandRunner::succeed("1.5\n"));  // 45 frames of footage
    // c2 starts at 70 and its footage lasts 45 frames, so its end stops at 115 and not at the 150
    // asked for.
    runUntilDone(commands().trimClip("c2", ClipEdges{{}, {}, {}, 150.0}));
    EXPECT_EQ(spans("v1").back(), (std::pair<double, double>{70, 115}));

    runner = nullptr;  // no outside programs: lengths are unbounded
    // The length measured above would otherwise still be remembered and go on limiting the trim
    // even without a runner.
    resetSourceProbeCaches();
    // Opening the project again puts c2 back at [70, 100), so the next trim starts from the same
    // place as the first.
    open(threeClips());
    editor = activate();
    runUntilDone(commands().trimClip("c2", ClipEdges{{}, {}, {}, 150.0}));
    EXPECT_EQ(spans("v1").back(), (std::pair<double, double>{70, 150}));
    // Taken after the first trim without a runner. The second trim must not ask for one again.
    const int requests = runnerRequests;
    runUntilDone(commands().trimClip("c2", ClipEdges{{}, {}, {}, 160.0}));
    EXPECT_EQ(spans("v1").back(), (std::pair<double, double>{70, 160}));
    EXPECT_EQ(runnerRequests, requests);  // the binding keeps its refusing context
}

TEST_F(EditorCommandsTest, AnActionTouchesOnlyItsOwnInstanceAndBinding) {
    // The other project has the same clip ids, so an action that hit the wrong project would find
    // its clips there and change them without any error.
    addProject("other", serializeTimeline(*threeClips()));
    memory->addFile("/p/other/a.mp4", "media");
    auto held = std::make_shared<HeldRunner>(fake);
    runner = held;
    editor = activate();
    editor->select(std::string("c1"));

    // A's trim waits on its probe while B comes to the front.
    auto trimming = commands().rippleTrim("c0", ClipEdge::Tail, 35);
    ASSERT_TRUE(spinUntil([&] { return held->waiting > 0; }));
    const EditorStorePtr other = activate("other");
    other->select(std::string("c2"));
    const TimelinePtr otherBefore = other->state().timeline;
    // The trim finishes in A and moves c0's end to 35. B keeps the same snapshot and its own
    // selection.
    held->gate.resolve();
    runUntilDone(std::move(trimming));
    EXPECT_EQ(spans("v1").front(), (std::pair<double, double>{0, 35}));
    EXPECT_EQ(other->state().timeline, otherBefore);
    EXPECT_EQ(other->state().selection, "c2");

    // A's delete waits for the lease while A is loaded again: the new binding's selection
    // stays.
    Deferred<void> release;
    // Holds the project's lease until release resolves, so the delete started next has to queue
    // behind it.
    auto holding = runProjectMutation(
        DIR, "hold",
        [release](MutationAuthorityPtr, MutationContextPtr) { return awaited(release); });
    auto deleting = commands().deleteClips({"c1"});
    // The order matters: the delete was started under the old binding, and c2 is selected after
    // the reload has begun. The delete therefore finishes when a newer selection is already in
    // place.
    auto reloading = editor->load(ID);
    editor->select(std::string("c2"));
    release.resolve();
    runUntilDone(std::move(holding));
    runUntilDone(std::move(deleting));
    EXPECT_EQ(runUntilDone(std::move(reloading)), LoadOutcome::Loaded);
    // The delete itself still goes through, leaving two clips. Only its effect on the selection is
    // dropped, because that would clear a choice made after the reload.
    EXPECT_EQ(lane("v1")->clips().size(), 2u);
    EXPECT_EQ(editor->state().selection, "c2");
    EXPECT_EQ(other->state().selection, "c2");
}

}  // namespace
}  // namespace reelmint::test
