// The agent's timeline tools committing through the timeline engine on an in-memory project,
// with ffprobe answered by the scripted runner.
#include "tools/timeline/timeline_tools.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/random.h"
#include "project/engine_fixture.h"
#include "support/fake_command_runner.h"
#include "timeline/commit/timeline_transition.h"
#include "timeline/edit/cut_paste_clips.h"
#include "timeline/edit/link_clips.h"
#include "timeline/edit/move_clips.h"
#include "timeline/edit/place_clips.h"
#include "timeline/edit/ripple_edits.h"
#include "timeline/edit/set_clip_properties.h"
#include "timeline/edit/set_transition.h"
#include "timeline/edit/track_flags.h"
#include "tools/placement/source_probes.h"
#include "tools/timeline/clip_edit_tools.h"
#include "tools/timeline/clip_look_tools.h"
#include "tools/timeline/placement_tools.h"
#include "tools/timeline/track_tools.h"
#include "tools/tool_args.h"
#include "tools/tool_groups.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::FakeCommandRunner;
using test::runUntilDone;
using test::track;

using Tool = std::function<QCoro::Task<ToolResult>(Json, ClientToolContextPtr)>;

// The in-memory file behind library entry media_talk. Its tail has to match the path given for
// that entry in library.json, so change the two together.
constexpr const char* TALK = "/p/demo/library/media_talk.mp4";

// Builds a clip that plays its source from 0 for as long as it lasts on the timeline: "b" at [90,
// 150) gets source 0 to 60.
Json media(const std::string& id, double in, double out, Json extra = Json::object()) {
    Json fields = {
        {"kind", "video"}, {"media_ref", "media_talk"}, {"source_in", 0}, {"source_out", out - in}};
    // Merged last so that the caller's fields win over the defaults; this is how "as" becomes an
    // audio clip.
    fields.update(extra);
    return clip(id, in, out, fields);
}

// v1: "a" [0, 60) linked to "as" on a1, "b" [90, 150); captions: "c1", "c2" of caption
// group "g1"; titles: "t" [0, 30).
TimelinePtr toolSample() {
    // Tests rely on the order and the gaps here. Tracks are addressed by index (0 is v1, 1 is a1,
    // 2 is captions), v1 is empty over [60, 90), and the z of 2 on titles is the highest, so a new
    // track gets 3.
    return doc(Json::array(
        {track("v1", "video",
               Json::array({media("a", 0, 60, {{"link_group", "lg_1"}}), media("b", 90, 150)})),
         track("a1", "audio",
               Json::array({media("as", 0, 60, {{"kind", "audio"}, {"link_group", "lg_1"}})})),
         track(
             "captions", "text",
             Json::array({clip("c1", 0, 30,
                               {{"kind", "text"}, {"content", "one"}, {"caption_group", "g1"}}),
                          clip("c2", 30, 60,
                               {{"kind", "text"}, {"content", "two"}, {"caption_group", "g1"}})})),
         track("titles", "text",
               Json::array({clip("t", 0, 30, {{"kind", "text"}, {"content", "title"}})}),
               {{"z", 2}})}));
}

// Returns the first clip with this id, or nullptr. The pointer leads into the clip held by the
// timeline, so with a temporary such as current() it should be used within the same expression.
const Json* findClipJson(const TimelinePtr& t, const std::string& id) {
    for (const TrackPtr& tr : t->tracks())
        for (const ClipPtr& c : tr->clips())
            if (c->id() == id) return &c->json();
    return nullptr;
}

// Same contract as findClipJson: nullptr when the id is absent, and a pointer that is tied to the
// timeline passed in.
const Track* findTrackOf(const TimelinePtr& t, const std::string& id) {
    for (const TrackPtr& tr : t->tracks())
        if (tr->id() == id) return tr.get();
    return nullptr;
}

// Every key of `expected` is in `result` with that value.
void expectSubset(const Json& result, const Json& expected, const std::string& name) {
    // A key missing from the result reads as null and fails against any other expected value.
    // Extra keys in the result are ignored, so receipts may carry generated ids that a case does
    // not list.
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(result.value(key, Json()), value)
            << name << ": " << key << " in " << result.dump();
}

// Sets up one library file, talk.mp4, and scripted ffprobe answers for it. Tools reach the store
// and the runner through context(), and tests judge the outcome by the receipt, by current() and
// by revision().
class TimelineTools : public test::EngineTest {
protected:
    TimelineTools() {
        // The probe caches are shared beyond one fixture. They are cleared here and in the
        // destructor so that an answer cached by another test cannot hide an ffprobe call that
        // this one counts.
        resetSourceProbeCaches();
        // The bytes are no real video. That is enough because ffprobe is answered by the runner
        // and does not read them.
        memory->addFile(TALK, "0123456789");
        memory->addFile(std::string(DIR) + "/internals/library.json",
                        Json{{"version", 1},
                             {"clips",
                              {{{"id", "media_talk"},
                                {"filename", "talk.mp4"},
                                {"path", "library/media_talk.mp4"},
                                {"kind", "video"}}}},
                             {"folders", Json::array()}}
                            .dump());
        // 12 seconds of picture with sound.
        runner->on("ffprobe", FakeCommandRunner::argsContain({"V"}), slow("0"));
        runner->on("ffprobe", FakeCommandRunner::argsContain({"a"}), slow("1"));
        // Twelve seconds at 30 fps make 360 frames, the length a clip gets when an entry gives no
        // duration.
        runner->on("ffprobe", FakeCommandRunner::argsContain({"format=duration"}), slow("12"));
    }
    ~TimelineTools() override { resetSourceProbeCaches(); }

    // An answer that takes an event-loop turn, so concurrent asks overlap.
    static FakeCommandRunner::Answer slow(std::string out) {
        FakeCommandRunner::Answer answer = FakeCommandRunner::succeed(std::move(out));
        answer.stdoutChunks = {"\n"};
        return answer;
    }

    // With no arguments the call carries neither an abort signal nor an origin, so nothing marks
    // it as belonging to a turn. The same runner fills both runner slots, so processes started
    // through either one appear in a single call list.
    ClientToolContextPtr context(AbortSignalPtr signal = nullptr,
                                 std::optional<MutationOrigin> origin = std::nullopt) {
        return std::make_shared<const ClientToolContext>(
            ClientToolContext{store, runner, std::move(signal), std::move(origin), ID, runner});
    }
    // Blocks until the tool's task has finished. A null context is replaced by a fresh one, so a
    // test of the not-ready answer has to call the tool directly.
    ToolResult run(const Tool& tool, Json args, ClientToolContextPtr ctx = nullptr) {
        return runUntilDone(tool(std::move(args), ctx ? std::move(ctx) : context()));
    }
    TimelinePtr current() { return runUntilDone(loadTimeline(store)); }
    // Reads 0 both when no timeline is loaded and right after a project is opened; a committed
    // edit raises it by one. Tests use it to count commits.
    std::uint64_t revision() const {
        return document && document->timeline() ? document->timeline()->revision() : 0;
    }

    // Takes the document's lease and keeps it until `release` settles; edits queue behind.
    QCoro::Task<void> holdLease(Deferred<void> release) {
        // Shared rather than local, because the hold's coroutine keeps its copy after this
        // function has returned.
        auto held = std::make_shared<bool>(false);
        MutationAuthority& authority = *document;
        MutationRequest request{"hold", document->documentSessionId(), std::nullopt, nullptr};
        // The lease lasts as long as this coroutine is suspended, so resolving the deferred is
        // what lets the queued edits go on.
        auto hold = [release, held](MutationContextPtr) -> QCoro::Task<void> {
            *held = true;
            co_await release;
        };
        auto holding = authority.runMutation(std::move(request), std::move(hold));
        // Returning before the lease is taken would let a test's edit get in first, so this waits
        // for the hold to start. It is an EXPECT because the fatal ASSERT macros can only be used
        // in functions that return void.
        EXPECT_TRUE(test::spinUntil([&] { return *held; }));
        return holding;
    }

    // Initialised before the constructor body runs, which is where the ffprobe answers are
    // registered on it.
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
};

TEST_F(TimelineTools, EveryNameAnswersNotReadyWithoutAContext) {
    // The registry is given a function that supplies the context, and here it supplies null, as
    // when a tool is called before the client runtime exists.
    ClientToolRegistry registry = createToolRegistry([] { return ClientToolContextPtr(); });
    registerBuiltTimelineTools(registry);
    // The order is part of the check: these 24 names must follow one another in the registry,
    // starting at get_timeline. Other tools may be registered before or after the run.
    const std::vector<std::string> expected = {
        "get_timeline",  "add_track",      "remove_tracks", "set_track",
        "set_tracks",    "undo",           "redo",          "add_clips",
        "insert_clips",  "add_text_clips", "update_text",   "move_clips",
        "split_clips",   "remove_clips",   "ripple_delete", "set_clip_properties",
        "set_keyframes", "apply_effects",  "apply_color",   "set_transition",
        "link_clips",    "unlink_clips",   "export",        "manage_exports"};
    const std::vector<std::string> names = registry.names();
    const auto first = std::find(names.begin(), names.end(), "get_timeline");
    ASSERT_LE(first + expected.size(), names.end());
    EXPECT_EQ(std::vector<std::string>(first, first + expected.size()), expected);

    const Json notReady = {{"ok", false}, {"error", "client tool runtime not ready"}};
    // The arguments are empty, so the context has to be checked ahead of them. Otherwise
    // remove_tracks, for one, would complain that track_ids must be a list.
    for (const std::string& name : expected)
        EXPECT_EQ(runUntilDone(registry.run(name, Json::object())), notReady) << name;
    // These four are not among the names above, so they are called as functions with a null
    // context.
    for (const Tool& entry : {Tool(trimClipsTool), Tool(duplicateClipsTool), Tool(pasteClipsTool),
                              Tool(applyTransitionTool)})
        EXPECT_EQ(runUntilDone(entry(Json::object(), nullptr)), notReady);
}

TEST_F(TimelineTools, RefusalsChangeNothingAndStartNoProcess) {
    struct Case {
        const char* name;
        Tool tool;
        Json args;
        std::string error;
        // True only lifts the check that no process was started; it does not require one. The
        // entry without a start sets it as well as the trim.
        bool probes = false;  // the trim asks for its clip's footage first
    };
    // Brace depth decides the JSON type. Pairs that begin with a string form an object, so
    // {{"clip_id", "a"}} is an object and fails as "not a list", while one more level of braces
    // makes an array holding that object. Take care not to even out the braces when editing a
    // case.
    const Case cases[] = {
        {"a kind that is no track kind",
         addTrackTool,
         {{"kind", "Banana"}},
         "kind must be 'video', 'audio', or 'text'"},
        {"an id already taken", addTrackTool, {{"id", "v1"}}, "track 'v1' already exists"},
        {"track ids not a list",
         removeTracksTool,
         {{"track_ids", "v1"}},
         "track_ids must be a list"},
        {"track ids matching nothing",
         removeTracksTool,
         {{"track_ids", {"zz", 5}}},
         "no matching track ids"},
        {"a missing track",
         setTrackTool,
         {{"track_id", "zz"}, {"mute", true}},
         "track 'zz' not found"},
        {"tracks not a list",
         setTracksTool,
         {{"tracks", {{"track_id", "v1"}}}},
         "tracks must be a list"},
        {"nothing to undo", undoTool, Json::object(), "nothing to undo"},
        {"nothing to redo", redoTool, Json::object(), "nothing to redo"},
        {"no entries", addClipsTool, {{"entries", Json::array()}}, "entries[] must be non-empty"},
        {"a system path",
         addClipsTool,
         {{"entries", {{{"media_ref", "/etc/passwd"}, {"timeline_in", 0}}}}},
         "media_ref must be a library asset (media id / filename), not a system path: "
         "/etc/passwd"},
        {"an entry without a start",
         addClipsTool,
         {{"entries", {{{"media_ref", "talk.mp4"}}}}},
         "each entry needs 'timeline_in'",
         true},
        {"insert without entries", insertClipsTool, {{"at", 0}}, "entries[] must be non-empty"},
        {"insert before frame 0",
         insertClipsTool,
         {{"at", -5}, {"entries", {{{"media_ref", "talk.mp4"}}}}},
         "'at' must be >= 0 frames"},
        {"insert at no time",
         insertClipsTool,
         {{"at", "soon"}, {"entries", {{{"media_ref", "talk.mp4"}}}}},
         "time must be an integer frame count, got \"soon\". Times are PROJECT FRAMES at the "
         "canvas fps, not seconds — pass a whole number of frames (seconds x fps)."},
        {"text without entries",
         addTextClipsTool,
         {{"entries", "hi"}},
         "entries[] must be non-empty"},
        {"text without content",
         addTextClipsTool,
         {{"entries", {{{"timeline_in", 0}, {"duration", 10}, {"text", "hi"}}}}},
         "each entry needs 'content' (the text to show) — got 'text'"},
        {"update without targets",
         updateTextTool,
         {{"content", "x"}},
         "pass clip_ids[] or caption_group"},
        {"update without changes",
         updateTextTool,
         {{"clip_ids", {"c1"}}},
         "pass at least one of content, style, transform, animation, rotate to change"},
        {"an empty caption group",
         updateTextTool,
         {{"caption_group", "g9"}, {"content", "x"}},
         "no clips found for caption_group: g9"},
        {"update of a picture",
         updateTextTool,
         {{"clip_ids", {"a"}}, {"content", "x"}},
         "update_text only applies to text clips; 'a' is video"},
        {"moves not a list",
         moveClipsTool,
         {{"moves", {{"clip_id", "a"}}}},
         "moves must be a list"},
        {"a move going nowhere",
         moveClipsTool,
         {{"moves", {{{"clip_id", "b"}}}}},
         "move for 'b' needs to_timeline_in and/or to_track"},
        {"splits not a list", splitClipsTool, {{"splits", "a"}}, "splits must be a list"},
        {"a split on an edge",
         splitClipsTool,
         {{"splits", {{{"clip_id", "a"}, {"at", 0}}}}},
         "split 'at' (0f) must be strictly inside the clip (0..60f)"},
        {"removals not a list", removeClipsTool, {{"clip_ids", "a"}}, "clip_ids must be a list"},
        {"removals matching nothing",
         removeClipsTool,
         {{"clip_ids", {"zz"}}},
         "no matching clip ids"},
        {"ripple without a target",
         rippleDeleteTool,
         {{"start", 0}, {"end", 10}},
         "provide track_id or clip_id — track_id cuts across a whole track; clip_id cuts within "
         "one clip."},
        {"a transition without a clip before",
         setTransitionTool,
         {{"clip_id", "a"}, {"transition_in", {{"kind", "fade"}, {"duration", 10}}}},
         "a transition needs a preceding clip on the same track"},
        {"a link of one clip",
         linkClipsTool,
         {{"clip_ids", {"a"}}},
         "link needs at least 2 clip_ids"},
        {"an unlink of nothing",
         unlinkClipsTool,
         {{"clip_ids", Json::array()}},
         "clip_ids must be a non-empty list"},
        {"trims not a list", trimClipsTool, {{"trims", "a"}}, "trims must be a list"},
        {"a trim to nothing",
         trimClipsTool,
         {{"trims", {{{"clip_id", "b"}, {"timeline_out", 90}}}}},
         "timeline_out must be after timeline_in (got in=90, out=90 frames)",
         true},
        {"duplicates not a list",
         duplicateClipsTool,
         {{"clip_ids", "a"}},
         "clip_ids must be a list"},
        {"pastes not a list",
         pasteClipsTool,
         {{"clips", "a"}, {"track_id", "v1"}},
         "clips must be a list"},
    };
    // One project serves all the cases, which works because a refusal leaves it untouched. A case
    // that did write would also fail the revision check of those after it.
    open(toolSample());
    const Json before = current()->toJson();
    for (const Case& c : cases) {
        // The runner's call list grows over the whole test, so the count is taken anew before each
        // case.
        const std::size_t started = runner->calls().size();
        const Json result = run(c.tool, c.args);
        EXPECT_EQ(result.value("ok", Json()), false) << c.name << result.dump();
        // Messages are compared in full, since they tell the agent how to correct its call.
        // Rewording one in a tool means changing it here too.
        EXPECT_EQ(result.value("error", ""), c.error) << c.name;
        EXPECT_EQ(revision(), 0u) << c.name;
        if (!c.probes) {
            EXPECT_EQ(runner->calls().size(), started) << c.name;
        }
    }
    // Compares content as well, to catch a change that did not raise the revision.
    EXPECT_EQ(current()->toJson(), before);
}

TEST_F(TimelineTools, EachToolCommitsOneEditWithItsReceipt) {
    using Check = std::function<void(const TimelinePtr&)>;
    struct Case {
        const char* name;
        Tool tool;
        Json args;
        // The operation name the receipt must carry under "op".
        std::string op;
        Json expected;  // members of the receipt
        Check check;
    };
    // Gives null for a missing clip, so a clip that was lost fails the comparison instead of being
    // read through a null pointer.
    const auto span = [](const TimelinePtr& t, const std::string& id) {
        const Json* c = findClipJson(t, id);
        return c ? Json::array({(*c)["timeline_in"], (*c)["timeline_out"]}) : Json();
    };
    // Every case gets a freshly opened sample, so their order does not matter and the numbers can
    // be worked out from toolSample alone. A z is cut to a whole number: 4.7 is stored as 4.
    const Case cases[] = {
        {"a kind in capitals",
         addTrackTool,
         {{"kind", "Audio"}},
         "add_track",
         Json::object(),
         [](const TimelinePtr& t) {
             const Track& added = *t->tracks().back();
             EXPECT_EQ(added.kind(), "audio");
             EXPECT_EQ(added.id().rfind("track_", 0), 0u);
             // Six characters of "track_" and eight generated ones.
             EXPECT_EQ(added.id().size(), 14u);
             EXPECT_EQ(added.fields()["z"], 3);  // one above the highest
         }},
        {"an id and a z",
         addTrackTool,
         {{"id", "v9"}, {"kind", "text"}, {"z", 4.7}},
         "add_track",
         {{"track_id", "v9"}},
         [](const TimelinePtr& t) { EXPECT_EQ(findTrackOf(t, "v9")->fields()["z"], 4); }},
        {"tracks and their clips go",
         removeTracksTool,
         {{"track_ids", {"a1", "zz"}}},
         "remove_tracks",
         {{"removed", 1}},
         [](const TimelinePtr& t) {
             // The unknown id "zz" is passed over as long as another id matches, and it is not
             // counted in removed. When no id matches, the call is refused, as the test above
             // shows.
             EXPECT_EQ(findTrackOf(t, "a1"), nullptr);
             EXPECT_EQ(findClipJson(t, "as"), nullptr);
         }},
        {"a flag",
         setTrackTool,
         {{"track_id", "a1"}, {"mute", true}},
         "set_track",
         {{"track_id", "a1"}},
         [](const TimelinePtr& t) { EXPECT_EQ(findTrackOf(t, "a1")->fields()["mute"], true); }},
        {"a restack",
         setTracksTool,
         {{"tracks", {{{"track_id", "titles"}, {"z", 0}}, {{"track_id", "v1"}, {"z", 2}}}}},
         "set_tracks",
         {{"track_ids", {"titles", "v1"}}},
         [](const TimelinePtr& t) { EXPECT_EQ(findTrackOf(t, "v1")->fields()["z"], 2); }},
        {"library media, whole",
         addClipsTool,
         {{"entries", {{{"media_ref", "talk.mp4"}, {"timeline_in", 200}}}}},
         "add_clips",
         {{"count", 2}},
         [](const TimelinePtr& t) {
             // The count is 2 because the footage has sound, which becomes a clip of its own. With
             // no track named, the picture goes to v1, where it is the last clip.
             const Json& created = t->tracks()[0]->clips().back()->json();
             EXPECT_EQ(created["media_ref"], "media_talk");
             EXPECT_EQ(created["timeline_out"], 560);  // 12 s at 30 fps
         }},
        {"an insert at a time code",
         insertClipsTool,
         {{"at", "00:02"},
          {"track_id", "v1"},
          {"entries", {{{"media_ref", "talk.mp4"}, {"duration", 30}}}}},
         "insert_clips",
         {{"at", 60}, {"pushed_by", 30}, {"track_id", "v1"}, {"count", 2}},
         [&span](const TimelinePtr& t) {
             // The time code "00:02" is two seconds, frame 60 at 30 fps. The new clip takes [60,
             // 90), and "b" moves from 90 to 120 by the inserted 30 frames.
             EXPECT_EQ(span(t, "b"), Json::array({120, 180}));
         }},
        {"text",
         addTextClipsTool,
         {{"entries", {{{"timeline_in", 100}, {"duration", 20}, {"content", "hi"}}}}},
         "add_text_clips",
         {{"count", 1}},
         [](const TimelinePtr& t) { EXPECT_EQ(findTrackOf(t, "captions")->clips().size(), 3u); }},
        {"text by id",
         updateTextTool,
         {{"clip_ids", {"c1"}}, {"content", "yo"}},
         "update_text",
         {{"count", 1}},
         [](const TimelinePtr& t) {
             // New text is stored as a list of runs even when it is passed as a plain string. "c2"
             // keeps its string: naming "c1" by id does not reach the rest of its caption group.
             EXPECT_EQ((*findClipJson(t, "c1"))["content"], Json::parse(R"([{"text":"yo"}])"));
             EXPECT_EQ((*findClipJson(t, "c2"))["content"], "two");
         }},
        {"a move with the partner along",
         moveClipsTool,
         {{"moves", {{{"clip_id", "a"}, {"to_timeline_in", 300}}}}},
         "move_clips",
         {{"moved", 1}},
         [&span](const TimelinePtr& t) {
             // moved counts the one move that was asked for, although the linked "as" shifts with
             // it. The removal further down does count the partner and reports 2.
             EXPECT_EQ(span(t, "a"), Json::array({300, 360}));
             EXPECT_EQ(span(t, "as"), Json::array({300, 360}));
         }},
        {"a split of a pair",
         splitClipsTool,
         {{"splits", {{{"clip_id", "a"}, {"at", 45}}}}},
         "split_clips",
         Json::object(),
         [&span](const TimelinePtr& t) {
             // The part before the cut keeps the old id on both tracks. The rest of the sound
             // becomes a second clip on a1, which is why that track ends up with two.
             EXPECT_EQ(span(t, "a"), Json::array({0, 45}));
             EXPECT_EQ(span(t, "as"), Json::array({0, 45}));
             EXPECT_EQ(t->tracks()[1]->clips().size(), 2u);
         }},
        {"a removal with the partner",
         removeClipsTool,
         {{"clip_ids", {"a", "zz"}}},
         "remove_clips",
         {{"removed", 2}},
         [](const TimelinePtr& t) { EXPECT_EQ(findClipJson(t, "as"), nullptr); }},
        {"a ripple delete",
         rippleDeleteTool,
         {{"track_id", "v1"}, {"start", 60}, {"end", 90}},
         "ripple_delete",
         {{"track", "v1"}, {"removed_span", 30}, {"ranges", 1}},
         [&span](const TimelinePtr& t) {
             // Frames 60 to 90 of v1 hold no clip, so nothing is cut; the gap closes and "b" moves
             // 30 frames to the left.
             EXPECT_EQ(span(t, "b"), Json::array({60, 120}));
         }},
        {"a transition",
         setTransitionTool,
         {{"clip_id", "c2"}, {"transition_in", {{"kind", "fade"}, {"duration", 10.4}}}},
         "set_transition",
         {{"clip_id", "c2"}, {"kind", "fade"}, {"duration", 10}},
         [](const TimelinePtr& t) {
             // The requested 10.4 becomes 10 whole frames in the clip and in the receipt alike.
             // "c2" is a valid target because "c1" comes before it on the same track.
             EXPECT_EQ((*findClipJson(t, "c2"))["transition_in"]["duration"], 10);
         }},
        {"a link merging a group",
         linkClipsTool,
         {{"clip_ids", {"b", "as"}}},
         "link_clips",
         {{"linked", 3}},
         [](const TimelinePtr& t) {
             // Only "b" and "as" are named, but "as" already shares a group with "a", so all three
             // end up linked and are counted.
             EXPECT_EQ((*findClipJson(t, "a"))["link_group"],
                       (*findClipJson(t, "b"))["link_group"]);
         }},
        {"an unlink of a whole group",
         unlinkClipsTool,
         {{"clip_ids", {"a"}}},
         "unlink_clips",
         {{"unlinked", 2}},
         [](const TimelinePtr& t) { EXPECT_FALSE(findClipJson(t, "as")->contains("link_group")); }},
        {"a length for three clips",
         setClipPropertiesTool,
         {{"clip_ids", {"a", "b", "t"}}, {"duration", 90}},
         "set_clip_properties",
         {{"updated", 3}},
         [&span](const TimelinePtr& t) {
             // The new end of "a" at 90 just meets the start of "b", so neither has to give way.
             // updated counts the three named clips and leaves out the partner "as".
             EXPECT_EQ(span(t, "a"), Json::array({0, 90}));
             EXPECT_EQ(span(t, "b"), Json::array({90, 180}));
             EXPECT_EQ(span(t, "t"), Json::array({0, 90}));
             EXPECT_EQ(span(t, "as"), Json::array({0, 90}));  // the partner follows
         }},
        {"an editor trim",
         trimClipsTool,
         {{"trims", {{{"clip_id", "b"}, {"timeline_out", 120}}}}},
         "trim_clips",
         {{"trimmed", 1}},
         [&span](const TimelinePtr& t) {
             // Only the end was given, so the start stays at 90.
             EXPECT_EQ(span(t, "b"), Json::array({90, 120}));
         }},
        {"an editor duplicate",
         duplicateClipsTool,
         {{"clip_ids", {"t"}}},
         "duplicate_clips",
         Json::object(),
         [](const TimelinePtr& t) { EXPECT_EQ(findTrackOf(t, "titles")->clips().size(), 2u); }},
        {"an editor paste",
         pasteClipsTool,
         {{"clips", {clip("x", 0, 10, {{"kind", "text"}, {"content", "p"}})}},
          {"track_id", "titles"},
          {"at", 0}},
         "paste_clips",
         Json::object(),
         [&span](const TimelinePtr& t) {
             // The pasted clip takes [0, 10) and pushes "t" on by its length, from [0, 30) to [10,
             // 40).
             EXPECT_EQ(span(t, "t"), Json::array({10, 40}));  // rippled along
         }},
        {"the inspector's transition",
         applyTransitionTool,
         {{"clip_id", "b"}, {"transition_in", {{"kind", "wipe"}, {"duration", 5}}}},
         "apply_transition",
         {{"kind", "wipe"}},
         [](const TimelinePtr&) {}},
    };
    for (const Case& c : cases) {
        // The check functions do not print the case name themselves; the trace adds it to their
        // failures.
        SCOPED_TRACE(c.name);
        settle();  // the last case's save lands before the file is replaced
        open(toolSample());
        const Json result = run(c.tool, c.args);
        // Fatal, because the checks read clips and tracks that are there only if the edit went
        // through.
        ASSERT_EQ(result.value("ok", Json()), true) << result.dump();
        EXPECT_EQ(result.value("op", ""), c.op);
        expectSubset(result, c.expected, c.name);
        // Opening starts again from 0, so 1 means a single commit, even where a case touches
        // several clips or a linked partner.
        EXPECT_EQ(revision(), 1u);
        c.check(current());
    }
}

TEST_F(TimelineTools, UndoAndRedoRunWithoutTheTurnsFence) {
    // The predicate rejects origins whose execution id is 1, standing for a turn that a newer one
    // has replaced. The first move carries no origin and is written.
    open(toolSample(), [](const MutationOrigin& o) { return o.executionId != 1; });
    run(moveClipsTool, {{"moves", {{{"clip_id", "b"}, {"to_timeline_in", 300}}}}});
    ASSERT_EQ(revision(), 1u);
    // A stopped, superseded turn: its edits are refused, its undo and redo are not.
    AbortController stop;
    // Aborted before the context is built, so the tools below receive a signal that has already
    // fired as well as a rejected origin.
    stop.abort("stop");
    const ClientToolContextPtr stale = context(stop.signal(), MutationOrigin{"chat", 0, 1});
    // This refusal leaves no undo entry, so the undo that follows takes back the move and not a
    // removal.
    EXPECT_EQ(run(removeClipsTool, {{"clip_ids", {"b"}}}, stale)["error"],
              "remove_clips: not written — the project was closed");
    const Json undone = run(undoTool, Json::object(), stale);
    EXPECT_EQ(undone.value("undone", Json()), true) << undone.dump();
    // The sample uses fixed ids, so building it again gives the same JSON to compare with.
    EXPECT_EQ(current()->toJson(), toolSample()->toJson());
    const Json redone = run(redoTool, Json::object(), stale);
    EXPECT_EQ(redone.value("redone", Json()), true) << redone.dump();
    EXPECT_EQ(*findClipJson(current(), "b")->find("timeline_in"), 300);
}

TEST_F(TimelineTools, AnEditQueuedWhenItsTurnStopsIsNotWritten) {
    open(toolSample());
    Deferred<void> release;
    // Kept in a variable so that the task of the hold lives as long as the test.
    auto holding = holdLease(release);

    AbortController stop;
    // Shared with the collecting coroutine, which stores the tool's result in it once there is
    // one.
    auto pending = std::make_shared<test::Pending<ToolResult>>();
    auto moving =
        test::collect(moveClipsTool({{"moves", {{{"clip_id", "b"}, {"to_timeline_in", 300}}}}},
                                    context(stop.signal(), MutationOrigin{"chat", 0, 2})),
                      pending);
    // Lets the move run up to the point where it waits for the lease.
    QCoreApplication::processEvents();
    // The order matters: the turn stops while its edit is still queued, and only then is the lease
    // released. The other way round, the move could be written before the stop.
    stop.abort("stop");
    release.resolve();
    ASSERT_TRUE(test::spinUntil([&] { return pending->result.has_value(); }));
    // The refusal is worded as it is for a rejected origin, and comes back as an ordinary failed
    // result rather than an exception.
    EXPECT_EQ(*pending->result, toolFailure("move_clips: not written — the project was closed"));
    EXPECT_EQ(current()->toJson(), toolSample()->toJson());
    EXPECT_EQ(revision(), 0u);
}

// The group is read when the edit lands: a caption added while the restyle waited for the
// lease is restyled too.
TEST_F(TimelineTools, ACaptionGroupIsRestyledAsItStandsAtCommit) {
    open(toolSample());
    Deferred<void> release;
    auto holding = holdLease(release);

    // Index 2 is the captions track of the sample. "c3" joins group g1 at [60, 90), directly after
    // "c2".
    Mutate addCaption = [](TimelineDraft& draft) {
        std::vector<ClipPtr>& clips = draft.editClips(2);
        clips.push_back(Clip::make(
            clip("c3", 60, 90, {{"kind", "text"}, {"content", "three"}, {"caption_group", "g1"}})));
    };
    // Started before the restyle so that it is ahead in the queue. Both wait until the hold is
    // released, so "c3" does not exist yet when the restyle is called.
    auto adding = applyOp(store, "add_caption", std::move(addCaption));
    auto pending = std::make_shared<test::Pending<ToolResult>>();
    auto restyling = test::collect(
        updateTextTool({{"caption_group", "g1"}, {"style", {{"color", "#ff0000"}}}}, context()),
        pending);
    release.resolve();
    ASSERT_TRUE(test::spinUntil([&] { return pending->result.has_value(); }));
    const Json& result = *pending->result;
    ASSERT_EQ(result.value("ok", Json()), true) << result.dump();
    // Looking the group up at call time would have found only "c1" and "c2" and given 2.
    EXPECT_EQ(result["count"], 3);
    for (const char* id : {"c1", "c2", "c3"})
        EXPECT_EQ((*findClipJson(current(), id))["style"]["color"], "#ff0000") << id;
    // "t" is a text clip too but is in no caption group, so the restyle must pass it by.
    EXPECT_FALSE(findClipJson(current(), "t")->contains("style"));
    // One commit for the added caption and one for the restyle, however many clips the latter
    // touches.
    EXPECT_EQ(revision(), 2u);
}

// The tool and the operation it wraps leave the same document behind.
TEST_F(TimelineTools, AToolEditEqualsItsOperation) {
    struct Case {
        const char* name;
        Tool tool;
        Json args;
        std::string label;
        // The bare operation, applied below to a sample in memory without the store, the lease or
        // a tool context.
        Mutate op;
    };
    const Case cases[] = {
        {"move",
         moveClipsTool,
         {{"moves", {{{"clip_id", "a"}, {"to_timeline_in", 95}}}}},
         "move_clips",
         [](TimelineDraft& d) {
             // Frame 95 lies inside "b", which spans [90, 150), so the comparison also covers how
             // an overlap is settled.
             return moveClips(d, {{"a", 95, std::nullopt}});
         }},
        {"split",
         splitClipsTool,
         {{"splits", {{{"clip_id", "a"}, {"at", 20}}}}},
         "split_clips",
         [](TimelineDraft& d) {
             return splitClips(d, {{"a", 20}});
         }},
        {"text",
         addTextClipsTool,
         {{"entries", {{{"timeline_in", 60}, {"timeline_out", 80}, {"content", "x"}}}}},
         "add_text_clips",
         [](TimelineDraft& d) {
             return addTextClips(
                 d, Json::parse(R"([{"timeline_in":60,"timeline_out":80,"content":"x"}])"));
         }},
        {"ripple",
         rippleDeleteTool,
         {{"clip_id", "b"}, {"ranges", {{{"start", 100}, {"end", 110}}}}},
         "ripple_delete",
         [](TimelineDraft& d) {
             return rippleDelete(
                 d, Json::parse(R"({"clip_id":"b","ranges":[{"start":100,"end":110}]})"));
         }},
        {"link",
         linkClipsTool,
         {{"clip_ids", {"b", "t"}}},
         "link_clips",
         [](TimelineDraft& d) {
             return linkClips(d, {"b", "t"});
         }},
        {"transition",
         setTransitionTool,
         {{"clip_id", "b"}, {"transition_in", {{"kind", "fade"}, {"duration", 12}}}},
         "set_transition",
         [](TimelineDraft& d) {
             return setTransition(d, "b", Json::parse(R"({"kind":"fade","duration":12})"));
         }},
        {"track",
         setTrackTool,
         {{"track_id", "v1"}, {"hidden", true}},
         "set_track",
         [](TimelineDraft& d) {
             return setTrack(d, Json::parse(R"({"track_id":"v1","hidden":true})"));
         }},
        {"new track",
         addTrackTool,
         {{"kind", "video"}},
         "add_track",
         [](TimelineDraft& d) {
             // Neither an id nor a z is given, so both have to be worked out, and the id is a
             // random one. This case cannot match without the shared seed.
             return addTrack(d, {std::nullopt, "video", std::nullopt});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settle();  // the last case's save lands before the file is replaced
        // Opened outside the seeded scope, so that anything drawn while opening cannot shift the
        // sequence the tool sees.
        open(toolSample());
        Json byTool;
        {
            // Generated ids come from the random source. Both runs start from the same seed, and
            // the inner block ends the first scope so that the second begins at the start of the
            // sequence again.
            ScopedRandomSeed same{42};
            ASSERT_EQ(run(c.tool, c.args).value("ok", Json()), true);
            byTool = current()->toJson();
        }
        ScopedRandomSeed same{42};
        const TimelineTransitionResult direct =
            applyTimelineTransition(toolSample(), c.label, c.op);
        // Fatal, because the next timeline is read right after it.
        ASSERT_TRUE(direct.ok) << direct.error;
        EXPECT_EQ(byTool, direct.next->toJson());
    }
}

TEST_F(TimelineTools, ManyEntriesNamingOneFileProbeItOnce) {
    open(toolSample());
    std::vector<Json> entries;
    // The entries sit end to end, from [1000, 1030) to [6970, 7000), clear of the sample's clips
    // and of one another, so no overlap has to be settled.
    for (int i = 0; i < 200; ++i)
        entries.push_back(
            {{"media_ref", "talk.mp4"}, {"timeline_in", 1000 + i * 30}, {"duration", 30}});
    const Json result = run(addClipsTool, {{"entries", entries}});
    // The receipt covers 400 clips, so the failure message is cut to its first 300 characters.
    ASSERT_EQ(result.value("ok", Json()), true) << result.dump().substr(0, 300);
    EXPECT_EQ(result["count"], 400);                   // each with its sound
    // The entries bring their own duration, so the third scripted question, the length of the
    // file, is not asked.
    EXPECT_EQ(runner->callsTo("ffprobe").size(), 2u);  // pictures and sound, once each
    EXPECT_LE(runner->maxRunning(), MAX_PLACEMENT_PROBES);
    // The 200 entries land as one commit, which makes them a single step to undo.
    EXPECT_EQ(revision(), 1u);
}

}  // namespace
}  // namespace reelmint
