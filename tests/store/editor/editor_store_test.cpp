// The editor store over a real document, gate, timeline engine and change bus on an
// in-memory project: loads and their races, what the bus changes, gestures, selection and
// view state, the active pointer and the reactive read.
#include "store/editor/editor_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/events.h"
#include "media/catalogue_rows.h"
#include "platform/data_root.h"
#include "store/editor/editor_fixture.h"
#include "store/editor/index_coordinator.h"
#include "support/fake_command_runner.h"
#include "support/scoped_env.h"
#include "tools/editor_context_snapshot.h"

namespace reelmint::test {
namespace {

using Ids = std::vector<std::string>;

// Copies the shared list out, so tests compare ids and their order rather than the pointer. The
// pointer is dereferenced unchecked: a state without a project still carries an empty list, never
// null.
Ids idsOf(const EditorState& state) {
    return *state.selectedIds;
}

// v1: c0 (linked with a0), c1 and c2 with a gap [30, 40) before c1; a1: a0.
TimelinePtr linked() {
    // Keys in extra overwrite or join those of the plain video clip, which is how c0 alone on v1
    // gets its link_group.
    auto clipOn = [](const std::string& id, double in, double out, Json extra = Json::object()) {
        Json c = video(id, in, out);
        c.update(extra);
        return c;
    };
    // c0 and a0 share g1 across two tracks and cover the same frames, while c1 and c2 meet at
    // frame 70. The selection test relies on that layout: one linked pair, one gap, and one
    // neighbour to reach forward to.
    return doc(Json::array({track("v1", "video",
                                  Json::array({clipOn("c0", 0, 30, {{"link_group", "g1"}}),
                                               clipOn("c1", 40, 70), clipOn("c2", 70, 100)})),
                            track("a1", "audio",
                                  Json::array({clip("a0", 0, 30,
                                                    {{"kind", "audio"},
                                                     {"media_ref", "m.mp4"},
                                                     {"link_group", "g1"},
                                                     {"source_in", 0},
                                                     {"source_out", 30}})}))}));
}

// Follows one load in three stages: what is visible before the task is awaited, what the commit
// installs, and what arrives later from the catalogue and the engine.
TEST_F(EditorStoreTest, ALoadBindsAtOnceAndCommitsWhatTheEngineLoaded) {
    memory->addFile(
        catalogueFilePath(DIR),
        toJsonText(Json{
            {"version", 1},
            {"clips",
             Json::array(
                 {{{"id", "media_1"}, {"filename", " Beach.mov "}, {"path", "library/media_1.mov"}},
                  {{"id", "media_2"}, {"path", "library/x\\y.png"}, {"status", "generating"}}})}}));
    // The pointer is set by hand rather than through activate(), so the test can hold the load's
    // task and look at the state while it is still running.
    activeEditor().set(std::string(ID));
    const EditorStorePtr editor = getEditorStore(ID);
    // A value left over from before the load. Finding 0 instead of 9 below shows that binding
    // resets the view state at once, not at the commit.
    editor->update([](EditorState& s) { s.playhead = 9; });
    // The call already runs the load as far as its first suspension, so the checks before
    // runUntilDone see the bound but uncommitted state.
    auto loading = editor->load(ID);
    // Bound from the first update; no store until the load commits.
    EXPECT_EQ(editor->state().projectId, ID);
    EXPECT_TRUE(editor->state().loading);
    EXPECT_EQ(editor->state().store, nullptr);
    EXPECT_EQ(editor->state().playhead, 0);

    EXPECT_EQ(runUntilDone(std::move(loading)), LoadOutcome::Loaded);
    // A reference to the live state, not a copy: the wait for the names and the checks after the
    // move read later values through it.
    const EditorState& s = editor->state();
    EXPECT_FALSE(s.loading);
    ASSERT_NE(s.store, nullptr);
    EXPECT_EQ(s.store->projectDir(), DIR);
    ASSERT_NE(s.timeline, nullptr);
    EXPECT_EQ(s.timeline->tracks()[0]->clips().size(), 2u);
    EXPECT_NE(editor->indexer(), nullptr);
    // Names come in after the load has committed, so they are waited for rather than checked at
    // once.
    ASSERT_TRUE(spinUntil([&] { return s.mediaNames->size() == 2; }));
    // The stored filename " Beach.mov " is trimmed. media_2 has none, so its name is the last part
    // of its path, with the backslash counted as a separator too: library/x\y.png gives y.png.
    EXPECT_EQ(s.mediaNames->at("media_1"), "Beach.mov");
    EXPECT_EQ(s.mediaNames->at("media_2"), "y.png");
    // media_1 has no status in its row and gets no entry here, rather than an empty one.
    EXPECT_EQ(*s.mediaStatus,
              (std::unordered_map<std::string, std::string>{{"media_2", "generating"}}));

    // An agent's edit shows at once, as the snapshot the engine made.
    ASSERT_EQ(runUntilDone(applyOp(store, "move", moveTo(0, 5)))["ok"], true);
    // Compares pointers: the editor shows the engine's own snapshot, not an equal copy of it.
    EXPECT_EQ(s.timeline, document->timeline()->current());
    EXPECT_TRUE(s.dirty);
}

TEST_F(EditorStoreTest, AnEarlierLoadIsSupersededAndLeavesNothingBehind) {
    addProject("other", serializeTimeline(*clips(1)));
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // ids to load, "-" disposes
    };
    // The same id twice must supersede just as a different one does, so telling loads apart by
    // project id would not be enough. With a dispose in between, the first load must still not
    // come back to life.
    const Case cases[] = {
        {"A, A", {ID, ID}},
        {"A, dispose, A", {ID, "-", ID}},
        {"A, B, A", {ID, "other", ID}},
    };
    // The count before any editor of this test exists. Measuring against it keeps listeners from
    // elsewhere out of the result.
    const std::size_t listeners = EventHub::instance().listenerCount(EVENT_FILES_CHANGED);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance made directly, not through getEditorStore, so no case inherits another's
        // state. The fixture's cleanup works by project id, hence the dispose at the end of each
        // round.
        const EditorStorePtr editor = std::make_shared<EditorStore>();
        std::vector<QCoro::Task<LoadOutcome>> loads;
        // No load is awaited in this loop, so each one starts while the earlier ones are still
        // pending.
        for (const std::string& step : c.steps) {
            if (step == "-")
                editor->dispose();
            else
                loads.push_back(editor->load(step));
        }
        // Awaited in start order, with the winner last. A superseded load still finishes its task
        // and reports its outcome instead of hanging or throwing.
        for (std::size_t i = 0; i + 1 < loads.size(); ++i)
            EXPECT_EQ(runUntilDone(std::move(loads[i])), LoadOutcome::Superseded);
        EXPECT_EQ(runUntilDone(std::move(loads.back())), LoadOutcome::Loaded);
        EXPECT_EQ(editor->state().projectId, ID);
        EXPECT_EQ(editor->state().store->projectDir(), DIR);
        // Exactly one more than at the start: the winner listens, and no superseded load has left
        // a subscription behind.
        EXPECT_EQ(EventHub::instance().listenerCount(EVENT_FILES_CHANGED), listeners + 1);

        // Only the winner's indexer hears of a new file: it alone asks for a runner.
        spinUntil([] { return false; }, std::chrono::milliseconds(50));  // its first sweep
        // File and catalogue row are both in place before the event goes out, since the event
        // carries no path and the listener has to find the new source itself.
        memory->addFile(DIR + std::string("/library/new.wav"), "sound");
        memory->addFile(
            catalogueFilePath(DIR),
            toJsonText(
                Json{{"version", 1},
                     {"clips", Json::array({{{"id", "media_9"}, {"path", "library/new.wav"}}})}}));
        // Read after the first sweep has had its time, so requests made by that sweep are not
        // counted as answers to the event.
        const int before = runnerRequests;
        EventHub::instance().emit(EVENT_FILES_CHANGED);
        spinUntil([] { return false; }, std::chrono::milliseconds(100));
        // The fixture has no runner here and its factory throws, but it counts the request first.
        // A second live indexer would make this before + 2.
        EXPECT_EQ(runnerRequests, before + 1);
        // Empties the catalogue so that the next case does not start with media_9 already listed.
        memory->addFile(catalogueFilePath(DIR), "{}");
        editor->dispose();
    }
}

// The expected text is obtained by running the engine's own loading step on the same file, so the
// test does not repeat the wording and fails if the editor rephrases it.
TEST_F(EditorStoreTest, AnUnreadableTimelineFailsWithTheEnginesTextAndStaysAsItWas) {
    addProject("bad", "{\"tracks\": [");
    std::string engineText;
    try {
        runUntilDone(ensureStarterTimeline(ProjectStoreAccess::create("/p/bad", faulty)));
    } catch (const std::exception& e) {
        engineText = e.what();
    }
    // Had the engine not thrown, the text would be empty and the comparison below could pass with
    // no error reported at all.
    ASSERT_FALSE(engineText.empty());
    const EditorStorePtr editor = getEditorStore("bad");
    EXPECT_EQ(runUntilDone(editor->load("bad")), LoadOutcome::Failed);
    EXPECT_EQ(editor->state().error, engineText);
    EXPECT_FALSE(editor->state().loading);
    EXPECT_EQ(editor->state().store, nullptr);
    // The broken text is still there byte for byte: a failed load must not write a starter
    // timeline over a file the user may be able to repair.
    EXPECT_EQ(memory->fileText(timelinePath("/p/bad")), "{\"tracks\": [");
}

// Covers two separate rules: the folder in a change decides whether this editor reacts, and the
// source with its optional flag decides what becomes of dirty and the timeline.
TEST_F(EditorStoreTest, TheBusChangesOnlyItsOwnProjectAndKeepsTheUnsavedFlagHonest) {
    addProject("other", serializeTimeline(*clips(1)));
    const EditorStorePtr editor = activate();
    ASSERT_EQ(runUntilDone(applyOp(store, "move", moveTo(0, 5)))["ok"], true);
    const TimelinePtr shown = editor->state().timeline;
    ASSERT_TRUE(editor->state().dirty);

    // The change carries a different timeline and a true flag, so reacting to the wrong folder
    // would show in the pointer.
    emitTimelineChange(clips(3), TIMELINE_CHANGE_ENGINE, std::string("/p/other"), true);
    EXPECT_EQ(editor->state().timeline, shown);

    struct Case {
        const char* source;
        std::optional<bool> flag;
        bool dirty;
    };
    // The rows run in order on one editor, which starts out dirty. A flag that is present decides;
    // without one the source does: saved gives false, save failed gives true, engine gives false.
    // The fourth row clears the flag again so that the fifth has something to change.
    const Case cases[] = {
        {TIMELINE_CHANGE_SAVED, false, false},
        {TIMELINE_CHANGE_SAVED, std::nullopt, false},
        {TIMELINE_CHANGE_SAVE_FAILED, true, true},
        {TIMELINE_CHANGE_SAVED, false, false},
        {TIMELINE_CHANGE_SAVE_FAILED, std::nullopt, true},
        {TIMELINE_CHANGE_ENGINE, std::nullopt, false},  // a seed already on disk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.flag ? (*c.flag ? " true" : " false") : " none"));
        // Carries the timeline already shown, so these rows test the flag alone. Whether a carried
        // timeline gets installed is tested after the loop with a different one.
        emitTimelineChange(shown, c.source, std::string(DIR), c.flag);
        EXPECT_EQ(editor->state().dirty, c.dirty);
        EXPECT_EQ(editor->state().timeline, shown);
    }
    // A persistence change never installs what it carries.
    emitTimelineChange(clips(3), TIMELINE_CHANGE_SAVED, std::string(DIR), false);
    EXPECT_EQ(editor->state().timeline, shown);

    // Re-bound to another project, the old folder's changes reach it no more.
    EXPECT_EQ(runUntilDone(editor->load("other")), LoadOutcome::Loaded);
    // Taken after the second load, from the same editor object: it was created for demo and now
    // holds other, so the binding and not the object's first id must filter changes.
    const TimelinePtr other = editor->state().timeline;
    emitTimelineChange(clips(3), TIMELINE_CHANGE_ENGINE, std::string(DIR), true);
    EXPECT_EQ(editor->state().timeline, other);
}

// While a gesture is active the shown timeline stays frozen under the user's drag, but dirty still
// follows the edits. The end of the gesture installs what waited.
TEST_F(EditorStoreTest, AgentEditsDuringAGestureWaitAndLandOnceAtItsEnd) {
    const EditorStorePtr editor = activate();
    const TimelinePtr before = editor->state().timeline;
    std::vector<TimelinePtr> seen;
    const Subscription watching =
        useEditor<TimelinePtr>([](const EditorState& s) { return s.timeline; },
                               [&](const TimelinePtr& t) { seen.push_back(t); });
    // Subscribing delivers the present value at once. Dropping it leaves just what the edits
    // cause.
    seen.clear();

    editor->beginGesture();
    ASSERT_EQ(runUntilDone(applyOp(store, "move", moveTo(0, 5)))["ok"], true);
    ASSERT_EQ(runUntilDone(applyOp(store, "move", moveTo(0, 6)))["ok"], true);
    EXPECT_EQ(editor->state().timeline, before);
    EXPECT_TRUE(editor->state().dirty);
    EXPECT_TRUE(seen.empty());

    editor->endGesture();
    EXPECT_FALSE(editor->state().gestureActive);
    // Two edits waited, to starts 5 and 6, and one delivery comes: the engine's latest snapshot.
    // The intermediate one with start 5 is never shown.
    EXPECT_EQ(seen, std::vector<TimelinePtr>{document->timeline()->current()});
    EXPECT_EQ(clipStart(editor->state().timeline, 0), 6);
    editor->endGesture();  // nothing pending any more
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(EditorStoreTest, ViewStateIsClampedAndNormalised) {
    const EditorStorePtr editor = activate();
    struct Case {
        const char* name;
        std::function<void(EditorStore&)> act;
        std::function<bool(const EditorState&)> holds;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The cases share one editor and build on each other, so their order matters. Audio scale 5 is
    // cut to 3 and must still be 3 when video 0.1 is raised to 0.5; the infinite playhead must
    // leave the 2.5 set just before it.
    const Case cases[] = {
        {"zoom above the bound", [](EditorStore& e) { e.setZoom(1000); },
         [](const EditorState& s) { return s.zoom == MAX_ZOOM; }},
        {"zoom below the bound", [](EditorStore& e) { e.setZoom(1); },
         [](const EditorState& s) { return s.zoom == MIN_ZOOM; }},
        {"audio rows too tall", [](EditorStore& e) { e.setTrackScale("audio", 5); },
         [](const EditorState& s) {
             return s.trackScale == TrackScale{1, 3};
         }},
        {"video rows too short", [](EditorStore& e) { e.setTrackScale("video", 0.1); },
         [](const EditorState& s) {
             return s.trackScale == TrackScale{0.5, 3};
         }},
        {"a range drawn backwards",
         [](EditorStore& e) {
             // The ends are put in order and rounded to whole frames: 30.6 and 10.2 become 10 and
             // 31.
             e.setSelectedRange(FrameRange{30.6, 10.2});
         },
         [](const EditorState& s) {
             return s.selectedRange == FrameRange{10, 31};
         }},
        {"a range of no whole frame",
         [](EditorStore& e) {
             // Both ends round to 10, which leaves no frame between them, so the range is cleared
             // instead of being kept with zero length.
             e.setSelectedRange(FrameRange{10.2, 10.4});
         },
         [](const EditorState& s) { return !s.selectedRange; }},
        {"a playhead before zero", [](EditorStore& e) { e.setPlayhead(-3); },
         [](const EditorState& s) { return s.playhead == 0; }},
        {"a playhead", [](EditorStore& e) { e.setPlayhead(2.5); },
         [](const EditorState& s) { return s.playhead == 2.5; }},
        {"an endless playhead is ignored", [inf](EditorStore& e) { e.setPlayhead(inf); },
         [](const EditorState& s) { return s.playhead == 2.5; }},
    };
    for (const Case& c : cases) {
        c.act(*editor);
        EXPECT_TRUE(c.holds(editor->state())) << c.name;
    }
    // The agent reads the playhead in frames and the very selection list the editor holds.
    editor->selectAll();
    const EditorContextSnapshot context = getEditorContextSnapshot();
    EXPECT_EQ(context.projectId, ID);
    // The editor holds the playhead in seconds: 2.5 s at 30 frames per second is frame 75.
    EXPECT_EQ(context.playheadFrame, 75);
    EXPECT_EQ(context.selectedClipIds, editor->state().selectedIds);
}

// One sequence in which each step starts from the selection the last one left. selectedIds is the
// whole set, while selection is the single clip that further commands take as their anchor.
TEST_F(EditorStoreTest, SelectionFollowsLinkGroupsAndNeverStandsBesideAGap) {
    // Replaces the fixture's document and has to come before activate(), whose load picks up the
    // timeline.
    open(linked());
    const EditorStorePtr editor = activate();
    editor->selectForward(ForwardScope::All);  // no anchor: nothing
    EXPECT_TRUE(idsOf(editor->state()).empty());
    EXPECT_FALSE(editor->state().selection);

    editor->selectGap("v1", 35);
    EXPECT_EQ(editor->state().selectedGap, (GapPoint{"v1", 35}));
    editor->select(std::string("c0"));
    // The linked partner joins the set, but the anchor stays on the clip that was asked for.
    EXPECT_EQ(idsOf(editor->state()), (Ids{"c0", "a0"}));
    EXPECT_EQ(editor->state().selection, "c0");
    EXPECT_FALSE(editor->state().selectedGap);

    // The true flag toggles instead of replacing: c1 was not selected, so it is appended and
    // becomes the anchor.
    editor->select(std::string("c1"), {true});
    EXPECT_EQ(idsOf(editor->state()), (Ids{"c0", "a0", "c1"}));
    EXPECT_EQ(editor->state().selection, "c1");
    // Taking a linked clip out takes its partner too.
    editor->select(std::string("a0"), {true});
    EXPECT_EQ(idsOf(editor->state()), (Ids{"c1"}));
    // The anchor must be a selected clip, so it rests on c1, the one that remains.
    EXPECT_EQ(editor->state().selection, "c1");

    editor->selectForward(ForwardScope::Track);
    // Forward from the anchor c1 on its own track: c1 itself is included, c0 before it is not, and
    // the anchor moves to the last clip taken.
    EXPECT_EQ(idsOf(editor->state()), (Ids{"c1", "c2"}));
    EXPECT_EQ(editor->state().selection, "c2");

    editor->selectMany({"c2", "a0"});
    // Requested order is kept, and a group is expanded in track order at the place of its member:
    // c2 stays first, then a0 brings c0 in ahead of itself. The anchor is the last id requested.
    EXPECT_EQ(idsOf(editor->state()), (Ids{"c2", "c0", "a0"}));
    EXPECT_EQ(editor->state().selection, "a0");
    editor->selectAll();
    EXPECT_EQ(idsOf(editor->state()), (Ids{"c0", "c1", "c2", "a0"}));
    EXPECT_EQ(editor->state().selection, "a0");

    editor->selectGap("v1", 35);  // in the gap before c1
    EXPECT_TRUE(idsOf(editor->state()).empty());
    EXPECT_FALSE(editor->state().selection);
    EXPECT_EQ(editor->state().selectedGap, (GapPoint{"v1", 35}));
    // Frame 50 lies inside c1, [40, 70), so there is no gap to select; the previous gap goes and
    // c1 is not selected in its place.
    editor->selectGap("v1", 50);  // on c1: a plain click deselects
    EXPECT_FALSE(editor->state().selectedGap);
    EXPECT_TRUE(idsOf(editor->state()).empty());
}

// Readers may use the state without asking whether a project is active: they get null pointers and
// an empty list that can be dereferenced.
TEST_F(EditorStoreTest, WithoutAnActiveProjectTheStateIsEmptyAndUndoDoesNothing) {
    deactivateEditorProject(std::nullopt);
    EXPECT_FALSE(getState().projectId);
    EXPECT_EQ(getState().store, nullptr);
    EXPECT_EQ(getState().timeline, nullptr);
    EXPECT_TRUE(getState().selectedIds->empty());
    // Made through the engine directly, so there is an edit that could be undone. Its start of 5
    // surviving below shows that undo on the empty editor did not reach the open document.
    ASSERT_EQ(runUntilDone(applyOp(store, "move", moveTo(0, 5)))["ok"], true);
    runUntilDone(activeEditorStore()->undo());
    EXPECT_EQ(clipStart(document->timeline()->current(), 0), 5);
    EXPECT_EQ(getEditorContextSnapshot().projectId, "");
}

// Subscribers follow whichever editor is active, and are called when the selected value differs
// from the last one they got, not on each state change.
TEST_F(EditorStoreTest, SubscribersHearAPointerSwitchOnceAndAnUnchangedValueNever) {
    addProject("other", serializeTimeline(*clips(1)));
    // Both projects are loaded beforehand and demo is activated last, so the later switch is
    // purely a pointer change with no load mixed in.
    activate("other");
    activate(ID);
    int selectionCalls = 0;
    int projectCalls = 0;
    std::optional<std::string> project;
    const Subscription selection =
        useEditor<SharedIds>([](const EditorState& s) { return s.selectedIds; },
                             [&](const SharedIds&) { ++selectionCalls; });
    const Subscription bound =
        useEditor<std::optional<std::string>>([](const EditorState& s) { return s.projectId; },
                                              [&](const std::optional<std::string>& id) {
                                                  ++projectCalls;
                                                  project = id;
                                              });
    EXPECT_EQ(selectionCalls, 1);  // at once
    EXPECT_EQ(project, ID);

    // Both calls change the state but not the selection list, so the count must stay at 1.
    getEditorStore(ID)->setZoom(80);
    getEditorStore(ID)->setPlayhead(1);
    EXPECT_EQ(selectionCalls, 1);
    // Besides being a change of its own, this makes the selection differ from the empty one in the
    // other project, so the switch below has a new value to deliver.
    getEditorStore(ID)->select(std::string("c1"));
    EXPECT_EQ(selectionCalls, 2);

    activeEditor().set(std::string("other"));
    EXPECT_EQ(selectionCalls, 3);
    // One call on subscribing and one for the switch, with no empty value in between.
    EXPECT_EQ(projectCalls, 2);
    EXPECT_EQ(project, "other");
    // The instance left behind is heard no more.
    getEditorStore(ID)->select(std::nullopt);
    EXPECT_EQ(selectionCalls, 3);
}

// Runs the indexer against fake programs, from the source file to a finished proxy, and checks
// that the timeline is published again with its contents untouched.
TEST_F(EditorStoreTest, ANewProxyRepublishesTheTimelineAroundTheOverlay) {
    memory->addFile(DIR + std::string("/m.mp4"), "media");
    auto fake = std::make_shared<FakeCommandRunner>();
    // The runner and its answers must be ready before activate(), because the load starts the
    // indexer, which asks the factory for them.
    runner = fake;
    FakeCommandRunner::Answer writes;
    writes.respond = [this](const FakeCommandRunner::Call& call) {
        // Stands in for the transcode by creating its output file. The last argument is that path
        // behind a "file:" prefix, so its first five characters are cut off.
        memory->addFile(call.args.back().substr(std::string("file:").size()), "out");
        return CommandResult{0, {}, {}};
    };
    fake->on("ffmpeg", std::move(writes));
    fake->on("ffprobe",
             FakeCommandRunner::succeed(Json{
                 {"format", {{"format_name", "matroska,webm"}}},
                 {"streams", Json::array({{{"codec_type", "video"}, {"codec_name", "mpeg4"}}})}}
                                            .dump()));
    std::vector<bool> importing;
    // Subscribed before the project is activated, so the first entry is the idle value. That is
    // why the wait below asks for more than two entries: idle, on, off.
    const Subscription overlay = useEditor<bool>([](const EditorState& s) { return s.importing; },
                                                 [&](const bool& on) { importing.push_back(on); });
    const EditorStorePtr editor = activate();
    const TimelinePtr loaded = editor->state().timeline;
    // Pointers are compared, and loaded keeps the old snapshot alive, so a difference means a
    // newly published timeline.
    ASSERT_TRUE(spinUntil([&] { return editor->state().timeline != loaded; }));
    EXPECT_EQ(editor->state().timeline->tracks(), loaded->tracks());  // every track shared
    // On for the transcode, off when the drain ends; subscribers hear each once.
    ASSERT_TRUE(
        spinUntil([&] { return !importing.empty() && importing.size() > 2 && !importing.back(); }));
    EXPECT_EQ(std::count(importing.begin(), importing.end(), true), 1);
    EXPECT_EQ(std::vector<bool>(importing.end() - 2, importing.end()),
              (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace reelmint::test
