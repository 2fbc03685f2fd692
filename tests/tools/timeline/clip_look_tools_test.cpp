// The clip look tools committing through the timeline engine on an in-memory project, and
// their draft edits where a probed source size matters.
#include "tools/timeline/clip_look_tools.h"

#include <gtest/gtest.h>

#include <functional>

#include "project/engine_fixture.h"
#include "timeline/edit/set_clip_properties.h"
#include "timeline/model/timeline_draft.h"
#include "tools/timeline/clip_look_edits.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::runUntilDone;
using test::track;

using Tool = std::function<QCoro::Task<ToolResult>(Json, ClientToolContextPtr)>;

// v1: video "v" [0, 120) source 0..120 linked to audio "s" on a1; "t" a text clip; a locked
// track "lk" holding "l".
TimelinePtr lookSample() {
    const Json video = clip("v", 0, 120,
                            {{"kind", "video"},
                             {"media_ref", "m.mp4"},
                             {"source_in", 0},
                             {"source_out", 120},
                             {"link_group", "lg_1"}});
    const Json sound = clip("s", 0, 120,
                            {{"kind", "audio"},
                             {"media_ref", "m.mp4"},
                             {"source_in", 0},
                             {"source_out", 120},
                             {"link_group", "lg_1"}});
    const Json text = clip("t", 150, 200, {{"kind", "text"}, {"text", "hi"}});
    const Json locked = clip("l", 0, 30, {{"kind", "text"}, {"text", "no"}});
    return doc(Json::array({track("v1", "video", Json::array({video, text})),
                            track("a1", "audio", Json::array({sound})),
                            track("lk", "video", Json::array({locked}), {{"locked", true}})}));
}

// Runs a tool against the project in the base class's store and then reads the timeline back. A
// test that edits clips must call open() first, because the tools edit what the store holds and
// clipJson() searches the current timeline.
class ClipLookTools : public test::EngineTest {
protected:
    // Builds a fresh context for each call, then drives the coroutine to its end, so the edit is
    // already committed or refused when the result returns.
    ToolResult run(const Tool& tool, Json args) {
        auto ctx = std::make_shared<const ClientToolContext>(
            ClientToolContext{store, nullptr, nullptr, std::nullopt, ID, nullptr});
        return runUntilDone(tool(std::move(args), ctx));
    }
    TimelinePtr current() { return runUntilDone(loadTimeline(store)); }
    Json clipJson(const std::string& id) {
        for (const TrackPtr& t : current()->tracks())
            for (const ClipPtr& c : t->clips())
                if (c->id() == id) return c->json();
        return nullptr;
    }
};

TEST_F(ClipLookTools, EveryToolNeedsTheRuntime) {
    for (const Tool& tool : {Tool(setClipPropertiesTool), Tool(setKeyframesTool),
                             Tool(applyEffectsTool), Tool(applyColorTool)}) {
        // The null context is refused before the arguments are looked at: setKeyframesTool gives
        // the same reply although it takes "clip_id", not "clip_ids".
        EXPECT_EQ(runUntilDone(tool({{"clip_ids", {"v"}}}, nullptr)),
                  (Json{{"ok", false}, {"error", "client tool runtime not ready"}}));
    }
}

TEST_F(ClipLookTools, RefusalsComeInOrderAndChangeNothing) {
    struct Case {
        const char* name;
        Tool tool;
        Json args;
        std::string error;
    };
    // Begins with the closing quote because the cases put the refused property name in front of
    // it, as in "can't change 'id" plus this text.
    const std::string guarded =
        "' — move clips with move_clips, link them with link_clips, and place other media "
        "with add_clips";
    const std::string lockedTrack = "track 'lk' is locked — unlock it to edit its clips";
    // The early cases fix the order of the checks: with a property but no ids, the ids are
    // reported; with ids alone, the missing property is. A call is refused as a whole, so
    // "opacity" beside a raw "media_ref", or the unlocked "v" beside the locked "l", is not
    // applied either. Row numbers in keyframe errors count from zero, so the text "5" in the
    // second row is reported as keyframes[1].v and is not converted to a number.
    const Case cases[] = {
        {"ids first", setClipPropertiesTool, {{"opacity", 1}}, "clip_ids must be a list"},
        {"then a property",
         setClipPropertiesTool,
         {{"clip_ids", {"v"}}},
         "pass at least one property to set"},
        {"an empty window",
         setClipPropertiesTool,
         {{"clip_ids", {"v"}}, {"source_in", 30}, {"source_out", 10}},
         "source_out must be after source_in (got in=30, out=10 frames)"},
        {"raw media_ref",
         setClipPropertiesTool,
         {{"clip_ids", {"v"}}, {"properties", {{"opacity", 0.5}, {"media_ref", "/etc/passwd"}}}},
         "set_clip_properties can't change 'media_ref" + guarded},
        {"raw id",
         setClipPropertiesTool,
         {{"clip_ids", {"v"}}, {"properties", {{"id", "t"}}}},
         "set_clip_properties can't change 'id" + guarded},
        {"raw timeline_in",
         setClipPropertiesTool,
         {{"clip_ids", {"v"}}, {"properties", {{"timeline_in", 5}}}},
         "set_clip_properties can't change 'timeline_in" + guarded},
        {"a locked clip's properties",
         setClipPropertiesTool,
         {{"clip_ids", {"v", "l"}}, {"opacity", 0.5}},
         lockedTrack},
        {"an unknown property",
         setKeyframesTool,
         {{"clip_id", "v"}, {"property", "blur"}, {"keyframes", Json::array()}},
         R"(property must be one of ["opacity","rotate","volume","position","scale","scale_x","scale_y"])"},
        {"keyframes not a list",
         setKeyframesTool,
         {{"clip_id", "v"}, {"property", "opacity"}, {"keyframes", "0:1"}},
         "keyframes must be a list"},
        {"a value written as text",
         setKeyframesTool,
         {{"clip_id", "v"},
          {"property", "opacity"},
          {"keyframes", {{{"t", 0}, {"v", 1}}, {{"t", 9}, {"v", "5"}}}}},
         "keyframes[1].v must be a number"},
        {"a position row without y",
         setKeyframesTool,
         {{"clip_id", "v"},
          {"property", "position"},
          {"keyframes", {{{"t", 0}, {"x", 1}, {"y", nullptr}}}}},
         "keyframes[0].y must be a number"},
        {"keyframes on a locked clip",
         setKeyframesTool,
         {{"clip_id", "l"}, {"property", "opacity"}, {"keyframes", {{{"t", 0}, {"v", 1}}}}},
         lockedTrack},
        {"a missing clip",
         setKeyframesTool,
         {{"clip_id", "zz"}, {"property", "opacity"}, {"keyframes", Json::array()}},
         "clip 'zz' not found"},
        {"effects without ids",
         applyEffectsTool,
         {{"add", {{{"type", "blur"}}}}},
         "clip_ids must be a list"},
        {"effects without work",
         applyEffectsTool,
         {{"clip_ids", {"v"}}, {"add", Json::array()}, {"remove", "blur"}},
         "pass 'add' and/or 'remove'"},
        {"an effect without type",
         applyEffectsTool,
         {{"clip_ids", {"v"}}, {"add", {{{"params", {{"radius", 3}}}}}}},
         "each effect needs a 'type'"},
        {"sound on a picture",
         applyEffectsTool,
         {{"clip_ids", {"v"}}, {"add", {{{"type", "reverb"}}}}},
         "unknown video effect 'reverb'. Valid video effects: blur, chroma, clarity, custom, "
         "denoise, glow, grain, motion, sharpen, vignette"},
        {"effects on a locked clip",
         applyEffectsTool,
         {{"clip_ids", {"l"}}, {"add", {{{"type", "blur"}}}}},
         lockedTrack},
        {"grade without ids", applyColorTool, {{"exposure", 1}}, "clip_ids must be a list"},
        {"a system LUT",
         applyColorTool,
         {{"clip_ids", {"v"}}, {"lut", "../x.cube"}},
         "lut must be a library asset (media_... id or filename), not a system path: ../x.cube"},
        {"a grade on a locked clip",
         applyColorTool,
         {{"clip_ids", {"v", "l"}}, {"exposure", 1}},
         lockedTrack},
    };
    // The cases run one after another on this single project, so a change left behind by one of
    // them shows in the comparison with "before" at the end.
    open(lookSample());
    const Json before = current()->toJson();
    for (const Case& c : cases) {
        const Json result = run(c.tool, c.args);
        EXPECT_EQ(result["ok"], false) << c.name << result.dump();
        EXPECT_EQ(result.value("error", ""), c.error) << c.name;
    }
    EXPECT_EQ(current()->toJson(), before);
    // An unchanged timeline alone would not rule out an empty commit, so the undo history has to
    // be empty as well.
    EXPECT_EQ(runUntilDone(doUndo(store))["error"], "nothing to undo");
}

TEST_F(ClipLookTools, PositionRowsWriteTwoCurvesAndAnEmptyListClearsBoth) {
    open(lookSample());
    // The rows come out of order and two share frame 30. They are sorted by time and the later row
    // of the pair wins: x at 30 ends as 20, not 10, and y as 7, not -5.
    const Json written =
        run(setKeyframesTool, {{"clip_id", "v"},
                               {"property", "position"},
                               {"keyframes",
                                {{{"t", 30}, {"x", 10}, {"y", -5}},
                                 {{"t", 0}, {"x", 0}, {"y", 0}, {"ease", "ease-in"}},
                                 {{"t", 30}, {"x", 20}, {"y", 7}}}}});
    ASSERT_EQ(written["ok"], true) << written.dump();
    EXPECT_EQ(written["property"], "position");
    // The count is of the rows passed in, so it is 3 although each curve keeps two keys.
    EXPECT_EQ(written["n"], 3);
    const Json position = clipJson("v")["transform"]["position"];
    // Comparing the dumped text also pins the key order and keeps whole numbers whole. The ease of
    // the frame 0 row is copied to both curves.
    EXPECT_EQ(position["x"].dump(), R"([{"t":0,"v":0,"ease":"ease-in"},{"t":30,"v":20}])");
    EXPECT_EQ(position["y"].dump(), R"([{"t":0,"v":0,"ease":"ease-in"},{"t":30,"v":7}])");

    const Json cleared =
        run(setKeyframesTool,
            {{"clip_id", "v"}, {"property", "position"}, {"keyframes", Json::array()}});
    const Json expected = {{"ok", true}, {"property", "position"}, {"n", 0}, {"cleared", true}};
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(cleared[key], value) << key << cleared.dump();
    // Clearing removes the property itself; an empty list of keys left in the clip would fail
    // here.
    EXPECT_FALSE(clipJson("v")["transform"].contains("position")) << clipJson("v").dump();
}

TEST_F(ClipLookTools, ASpeedChangeCarriesTheLinkedSoundAlong) {
    open(lookSample());
    // Only "v" is named, and "updated" counts it alone. At speed 2 its 120 source frames fill 60
    // timeline frames, and the linked "s" has to shrink to the same length or picture and sound
    // would part.
    const Json result =
        run(setClipPropertiesTool, {{"clip_ids", {"v"}}, {"speed", 2}, {"fade", {{"in", 6}}}});
    ASSERT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["updated"], 1);
    for (const char* id : {"v", "s"}) {
        const Json c = clipJson(id);
        EXPECT_EQ(c["speed"], 2) << id;
        EXPECT_EQ(c["timeline_in"], 0) << id;
        EXPECT_EQ(c["timeline_out"], 60) << id;
        EXPECT_EQ(c["fade"]["in"], 6) << id;  // sound settings reach the linked audio
    }
    // One edit, one undo entry.
    EXPECT_EQ(runUntilDone(doUndo(store))["ok"], true);
    EXPECT_EQ(current()->toJson(), lookSample()->toJson());
}

TEST_F(ClipLookTools, EffectsAndGradeLandWhereTheClipKeepsThem) {
    open(lookSample());
    // The radius of 80 is lowered to 50 rather than refused, and the reply shows the stored value,
    // so a caller can see what was applied.
    const Json added =
        run(applyEffectsTool,
            {{"clip_ids", {"v"}}, {"add", {{{"type", "blur"}, {"params", {{"radius", 80}}}}}}});
    ASSERT_EQ(added["ok"], true) << added.dump();
    EXPECT_EQ(added["effects"]["v"].dump(), R"([{"type":"blur","params":{"radius":50}}])");
    EXPECT_EQ(clipJson("v")["effects"], added["effects"]["v"]);

    // Reverb, refused on a video clip, is accepted on an audio one. It lands under "audio_effects"
    // instead of "effects", and the room value not given here is filled in as 0.3.
    const Json sound =
        run(applyEffectsTool, {{"clip_ids", {"s"}}, {"add", {{{"type", "reverb"}}}}});
    ASSERT_EQ(sound["ok"], true) << sound.dump();
    EXPECT_EQ(clipJson("s")["audio_effects"].dump(),
              R"([{"type":"reverb","params":{"room":0.3}}])");

    const Json removed = run(applyEffectsTool, {{"clip_ids", {"v"}}, {"remove", {"blur"}}});
    EXPECT_EQ(removed["updated"], 1);
    EXPECT_FALSE(clipJson("v").contains("effects"));

    // One call grades a video and a text clip, and 90000 is lowered to 40000.
    const Json graded = run(applyColorTool, {{"clip_ids", {"v", "t"}}, {"temperature", 90000}});
    ASSERT_EQ(graded["ok"], true) << graded.dump();
    EXPECT_EQ(graded["updated"], 2);
    EXPECT_EQ(clipJson("t")["color"], (Json{{"temperature", 40000}}));
    // A reset replies with an empty object for "v" but leaves no "color" key in the clip; "t", not
    // named in the call, keeps its grade.
    const Json reset = run(applyColorTool, {{"clip_ids", {"v"}}, {"reset", true}});
    EXPECT_EQ(reset["color"]["v"], Json::object());
    EXPECT_FALSE(clipJson("v").contains("color"));
    EXPECT_TRUE(clipJson("t").contains("color"));
}

// Both doors to a clip's scale bound magnification the same way: a 480p source filling a
// 1080x1920 canvas at 3.45 is 13.8x, brought back to 6x.
TEST(ClipLookEdits, ThePropertyEditAndTheKeyframeEditClampAlike) {
    const TimelinePtr base = doc(Json::array(
        {track("v1", "video",
               Json::array({clip(
                   "v", 0, 60, {{"kind", "video"}, {"media_ref", "m.mp4"}, {"fit", "cover"}})}))}));
    // Source sizes are passed in by clip id, so no file has to be probed. To cover 1080x1920,
    // 854x480 is scaled by the larger of 1080/854 and 1920/480, which is 4. A clip scale of 3.45
    // then gives 13.8x, and 1080/13.8 by 1920/13.8 is the 78x139 in the note. The limit of 6x
    // divided by 4 leaves the scale of 1.5 expected below.
    const SourceDims dims{{"v", Dims{854, 480}}};
    const std::string note =
        "clip v: zoom reduced — 13.8x magnification of a 854x480 source shows only 78x139 source "
        "pixels across the canvas (max 6x, applied 6.0x). To fill a vertical frame from a wider "
        "source, put the zoomed+blurred copy BEHIND and leave the real shot near scale 1.";

    TimelineDraft byProperty(base);
    ClipPropertyPlan plan;
    plan.props = {{"transform", {{"scale", 3.45}}}};
    const Json props = setClipProperties(byProperty, {"v"}, plan, {}, dims);
    // This edit takes a list of clips and returns a list of notes; the keyframe edit below takes
    // one clip and returns its note as a string.
    EXPECT_EQ(props["notes"], Json::array({note}));
    const Json& scaled = byProperty.track(0).clips()[0]->json()["transform"]["scale"];
    EXPECT_NEAR(scaled.get<double>(), 1.5, 1e-9);

    TimelineDraft byKeys(base);
    const KeyframeRequest keys{"scale", {{{"t", 0}, {"v", 1}}, {{"t", 30}, {"v", 3.45}}}, true};
    const Json curve = setKeyframesEdit(byKeys, "v", keys, dims);
    EXPECT_EQ(curve["notes"], note);
    const Json& animated = byKeys.track(0).clips()[0]->json()["transform"]["scale"];
    ASSERT_EQ(animated.size(), 2u);
    // Both keys are multiplied by the same 1.5 / 3.45, or 1 / 2.3, so the key at 1 shrinks too
    // even though its 4x was within the limit. Capping just the last key would change the ratio
    // between them.
    EXPECT_NEAR(animated[0]["v"].get<double>(), 1 / 2.3, 1e-9);  // the shape is kept
    EXPECT_NEAR(animated[1]["v"].get<double>(), 1.5, 1e-9);

    // Without a known size nothing is bounded.
    TimelineDraft unknown(base);
    // With an empty size map the magnification can't be worked out, so 3.45 is stored as given and
    // the edit still goes through.
    setKeyframesEdit(unknown, "v", keys, {});
    EXPECT_EQ(unknown.track(0).clips()[0]->json()["transform"]["scale"][1]["v"], 3.45);
}

}  // namespace
}  // namespace reelmint
