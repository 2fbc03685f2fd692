/*
 * Checks how a timeline snapshot and a time in seconds become the layers the preview draws, and
 * how a clip's colour and effect settings become drawing numbers. The helpers build clips as JSON,
 * which track and doc wrap into a timeline; buildScene then resolves it through a SceneCache, and
 * the tests look up the resulting layers by source or position. Time is given in frames in many
 * cases and divided by the frame rate on the way in. Expected values are worked out by hand,
 * except for chroma keys, which are also compared with the export's filter text.
 */
#include "preview/scene.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "preview/chroma_key.h"
#include "support/timeline_builders.h"
#include "timeline/model/timeline_draft.h"
#include "timeline/render/effect_filters.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::track;

// With no entry for a source its picture size is unknown, and the layer simply fills its box.
// Tests that depend on the aspect ratio pass their own map.
const std::map<std::string, AssetDims, std::less<>> NO_DIMS;

// The extra fields are assigned last, so they replace defaults such as source_in 0 or the
// media_ref made from the id. The merge is shallow: an object given in extra replaces the whole
// earlier value.
Json video(const std::string& id, double in, double out, Json extra = Json::object()) {
    Json c = clip(id, in, out, {{"kind", "video"}, {"media_ref", id + ".mp4"}, {"source_in", 0}});
    for (auto& [key, value] : extra.items()) c[key] = value;
    return c;
}

// The extra fields land on the clip itself, next to its kind, and may overwrite it.
Json caption(double in, double out, Json extra) {
    Json c = clip("cap", in, out, {{"kind", "text"}});
    for (auto& [key, value] : extra.items()) c[key] = value;
    return c;
}

// A new cache on every call keeps one lookup from influencing another. The fps must be the
// timeline's own rate, or the time falls on a different frame: frame 75 at 60 fps is 1.25 s, but
// at 30 fps it is 2.5 s.
Scene sceneAt(const TimelinePtr& timeline, double frame, double fps = 30) {
    SceneCache cache;
    return buildScene(cache, timeline, frame / fps, NO_DIMS);
}

// The media layer drawn from `source`, or nullptr.
const Layer* layerOf(const Scene& scene, const std::string& source) {
    // The first match wins, and the pointer refers into scene.layers, so the scene must be kept in
    // a variable for as long as the pointer is used.
    for (const Layer& layer : scene.layers)
        if (layer.source == source) return &layer;
    return nullptr;
}

// The default tolerance suits expected values written to four decimals.
void expectRect(const Rect& got, const Rect& want, double tolerance = 1e-4) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.w, want.w, tolerance);
    EXPECT_NEAR(got.h, want.h, tolerance);
}

TEST(SceneBox, TransformBoxes) {
    // Two keys ten frames apart. At frame 5 the value is halfway between them, 0.2 + 0.5 * 0.2 =
    // 0.3.
    const std::vector<Json> keys = {{{"t", 0}, {"v", 0.2}}, {{"t", 10}, {"v", 0.4}}};
    struct Case {
        const char* name;
        Json fields;
        double at;
        // Centre x and y, width and height as fractions of the canvas, then rotation in radians.
        NormBox want;
    };
    const Case cases[] = {
        {"no transform: whole canvas", Json::object(), 0, {0.5, 0.5, 1, 1, 0}},
        {"transform without box keys", {{"transform", {{"anchor", 1}}}}, 0, {0.5, 0.5, 1, 1, 0}},
        {"position alone keeps scale 1",
         {{"transform", {{"position", {{"x", 0.25}, {"y", 0.75}}}}}},
         0,
         {0.25, 0.75, 1, 1, 0}},
        {"scale_x alone: height follows scale, 1 when unset",
         {{"transform", {{"scale_x", 0.3}}}},
         0,
         {0.5, 0.5, 0.3, 1, 0}},
        {"scale_x beside scale",
         {{"transform", {{"scale", 0.5}, {"scale_x", 0.3}}}},
         0,
         {0.5, 0.5, 0.3, 0.5, 0}},
        {"keyframed position sampled at the clip frame, rotation in radians",
         {{"transform", {{"position", {{"x", keys}}}}}, {"rotate", 90}},
         5,
         {0.3, 0.5, 1, 1, std::numbers::pi / 2}},
    };
    for (const Case& c : cases) {
        // The clip starts at 0, and the time passed is a frame counted from the clip's start,
        // fractions allowed by the type.
        const NormBox box = normBox(Clip(clip("c", 0, 30, c.fields)), c.at);
        EXPECT_NEAR(box.cx, c.want.cx, 1e-9) << c.name;
        EXPECT_NEAR(box.cy, c.want.cy, 1e-9) << c.name;
        EXPECT_NEAR(box.w, c.want.w, 1e-9) << c.name;
        EXPECT_NEAR(box.h, c.want.h, 1e-9) << c.name;
        EXPECT_NEAR(box.rotate, c.want.rotate, 1e-9) << c.name;
    }
}

TEST(SceneBox, FitCropAndFlip) {
    const Rect portrait{0, 0, 1080, 1920};
    struct Case {
        const char* name;
        std::string_view fit;
        CropEdges crop;
        bool flipH;
        bool flipV;
        Rect dst;
        Rect src;
    };
    // Contain scales the 726x612 picture to width 1080, so its height is 1080 * 612 / 726 =
    // 910.4132 and the top bar is (1920 - 910.4132) / 2 = 504.7934. Cover scales by height
    // instead, to a width of 2277.65, of which 1080 / 2277.65 = 0.4742 is visible. A flip starts
    // at the far edge and uses a negative size: a region from 0.25 to 1 becomes x 1, width -0.75.
    const Case cases[] = {
        {"contain letterboxes",
         "contain",
         {},
         false,
         false,
         {0, 504.7934, 1080, 910.4132},
         {0, 0, 1, 1}},
        {"cover centre-crops", "cover", {}, false, false, portrait, {0.2629, 0, 0.4742, 1}},
        {"crop beyond the whole width keeps 1 %",
         "contain",
         {0.6, 0.6, 0, 0},
         false,
         false,
         {528.6118, 0, 22.7765, 1920},
         {0.6, 0, 0.01, 1}},
        {"crop edges of 0 or 1 do not count",
         "contain",
         {1, 0, -0.2, 0},
         false,
         false,
         {0, 504.7934, 1080, 910.4132},
         {0, 0, 1, 1}},
        {"flips mirror the sampled region",
         "contain",
         {0.25, 0, 0.1, 0},
         true,
         true,
         {0, 413.7521, 1080, 1092.4959},
         {1, 1, -0.75, -0.9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The crop comes before the fit, so it changes the aspect ratio being fitted. Cropping
        // 0.25 of the width and 0.1 of the height leaves 544.5x550.8, which is 1080x1092.4959 once
        // fitted.
        const FitRects rects = clipRects(portrait, {726, 612}, c.fit, c.crop, c.flipH, c.flipV);
        expectRect(rects.dst, c.dst);
        expectRect(rects.src, c.src);
    }
}

// A 10-frame transition into clip b at frame 100, after clip a on the same track.
TimelinePtr cutAt100(const std::string& kind, double duration, Json bExtra = Json::object()) {
    // A source_in of 40 keeps b's source times apart from a's: at the cut b shows source frame 40
    // while a is at its frame 99.
    Json b = video("b", 100, 200, {{"source_in", 40}});
    b["transition_in"] = {{"kind", kind}, {"duration", duration}};
    // This runs after transition_in is set, so a test can replace the transition as well.
    for (auto& [key, value] : bExtra.items()) b[key] = value;
    return doc(Json::array({track("v1", "video", Json::array({video("a", 0, 100), b}))}));
}

TEST(SceneBuild, CrossfadeCentredOnTheCut) {
    const TimelinePtr timeline = cutAt100("crossfade", 10);
    struct Case {
        double frame;
        bool aDrawn;
        double aTime;  // source seconds of a
        bool bDrawn;
        double bOpacity;
        double bTime;
    };
    // The window runs from frame 95 to 105 and b's opacity is (frame - 95) / 10, so 0.4 at frame
    // 99. At 105 the window is over and a is gone. Before the cut b waits on source frame 40;
    // after it b moves on, reaching 44 at frame 104.
    const Case cases[] = {
        {94, true, 94 / 30.0, false, 0, 0},
        {95, true, 95 / 30.0, true, 0, 40 / 30.0},  // b's first frame, frozen
        {99, true, 99 / 30.0, true, 0.4, 40 / 30.0},
        {100, true, 99 / 30.0, true, 0.5, 40 / 30.0},  // a holds its last frame
        {104, true, 99 / 30.0, true, 0.9, 44 / 30.0},
        {105, false, 0, true, 1, 45 / 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const Scene scene = sceneAt(timeline, c.frame);
        const Layer* a = layerOf(scene, "a.mp4");
        const Layer* b = layerOf(scene, "b.mp4");
        // Presence is asserted first, so the checks below can depend on the pointer alone.
        ASSERT_EQ(a != nullptr, c.aDrawn);
        ASSERT_EQ(b != nullptr, c.bDrawn);
        if (a) {
            EXPECT_NEAR(a->sourceTime, c.aTime, 1e-9);
            // The outgoing clip stays opaque and only the incoming one fades in over it. Fading
            // both would let the background show through in the middle.
            EXPECT_EQ(a->opacity, 1);
        }
        if (b) {
            EXPECT_NEAR(b->opacity, c.bOpacity, 1e-9);
            EXPECT_NEAR(b->sourceTime, c.bTime, 1e-9);
            // A crossfade is carried by opacity alone; the transition field is for kinds that need
            // a mask.
            EXPECT_FALSE(b->transition);
        }
        if (a && b) {
            EXPECT_EQ(&scene.layers.front(), a);  // drawn in track order
        }
    }
}

TEST(SceneBuild, DipsAndWipes) {
    struct Case {
        const char* kind;
        double frame;  // 20-frame transition: p = (frame - 90) / 20
        std::optional<double> solidOpacity;
        double solidLevel;
        double clipOpacity;
        const char* mask;
    };
    // At frame 95 p is 0.25 and at 105 it is 0.75. A dip first raises the solid to full over the
    // first half, 2 * 0.25 = 0.5, then fades the clip in over it, 2 * (0.75 - 0.5) = 0.5. Wipes
    // and whip leave the clip opaque and hand p on with the kind. A kind that is not known falls
    // back to a crossfade, so its opacity is p, 0.75.
    const Case cases[] = {
        {"dip-to-black", 95, 0.5, 0, 0, nullptr},  {"dip-to-black", 105, 1, 0, 0.5, nullptr},
        {"dip-to-white", 95, 0.5, 1, 0, nullptr},  {"wipe-l", 95, std::nullopt, 0, 1, "wipe-l"},
        {"whip", 105, std::nullopt, 0, 1, "whip"}, {"custom", 105, std::nullopt, 0, 0.75, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " at " + std::to_string(c.frame));
        const Scene scene = sceneAt(cutAt100(c.kind, 20), c.frame);
        const Layer* b = layerOf(scene, "b.mp4");
        ASSERT_NE(b, nullptr);
        EXPECT_NEAR(b->opacity, c.clipOpacity, 1e-9);
        const Layer* solid = nullptr;
        for (const Layer& layer : scene.layers)
            if (layer.solid) solid = &layer;
        // The solid must be there for dips and must be absent for the other kinds.
        ASSERT_EQ(solid != nullptr, c.solidOpacity.has_value());
        if (solid) {
            EXPECT_NEAR(solid->opacity, *c.solidOpacity, 1e-9);
            EXPECT_EQ((*solid->solid)[0], c.solidLevel);
            expectRect(solid->dst, {0, 0, 1080, 1920});
            // These pointers refer to elements of the same vector, so comparing addresses compares
            // drawing order.
            EXPECT_LT(solid, b);  // under the incoming clip, over the outgoing one
            EXPECT_GT(solid, layerOf(scene, "a.mp4"));
        }
        if (c.mask) {
            ASSERT_TRUE(b->transition);
            EXPECT_EQ(b->transition->kind, c.mask);
            EXPECT_NEAR(b->transition->p, (c.frame - 90) / 20, 1e-9);
        } else {
            EXPECT_FALSE(b->transition);
        }
    }
}

TEST(SceneBuild, SourceTimeAcrossLeadInBodyAndHold) {
    struct Case {
        Json speed;
        double frame;
        double want;  // frames of source
    };
    // Inside the clip the source frame is 10 + (frame - 100) * speed, so speed 2 at frame 120
    // gives 50. In the lead-in it stays at 10. Past the end it holds the last frame, 10 + 99 =
    // 109, or 10 + 99 * 2 = 208 at speed 2. Speeds of 0 and of the wrong type count as 1.
    const Case cases[] = {
        {Json(), 96, 10}, {Json(), 120, 30}, {Json(), 199, 109}, {Json(), 202, 109},
        {1, 150, 60},     {2, 96, 10},       {2, 120, 50},       {2, 203, 208},
        {0, 120, 30},     {"fast", 120, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toJsonText(c.speed, 0) + " at " + std::to_string(c.frame));
        Json extra = {{"source_in", 10}};
        // A null speed leaves the key out altogether, which is a different input from a speed of
        // the wrong type.
        if (!c.speed.is_null()) extra["speed"] = c.speed;
        Json b = video("b", 100, 200, extra);
        b["transition_in"] = {{"kind", "crossfade"}, {"duration", 10}};
        // c follows with its own transition so that b holds past its end.
        Json next = video("c", 200, 260);
        // Eight frames centred on the cut at 200 run from 196 to 204, so frames 202 and 203 fall
        // where b has ended but is still drawn.
        next["transition_in"] = {{"kind", "crossfade"}, {"duration", 8}};
        const TimelinePtr timeline =
            doc(Json::array({track("v1", "video", Json::array({b, next}))}));
        const Scene scene = sceneAt(timeline, c.frame);
        const Layer* layer = layerOf(scene, "b.mp4");
        ASSERT_NE(layer, nullptr);
        EXPECT_NEAR(layer->sourceTime, c.want / 30, 1e-9);
    }
}

TEST(SceneBuild, LayerGeometryOpacityAndLook) {
    Json c = video("c", 0, 100,
                   {{"transform", {{"position", {{"x", 0.5}, {"y", 0.25}}}, {"scale", 0.5}}},
                    {"fit", "cover"},
                    {"flip", {{"h", true}}},
                    {"opacity", Json::array({{{"t", 0}, {"v", 0.2}}, {{"t", 10}, {"v", 2}}})},
                    {"rotate", 30},
                    {"fade", {{"in", 20}}},
                    {"blend", "screen"},
                    {"color", {{"exposure", 0.5}}}});
    // The layer takes its z from the track, since the clip sets none.
    const TimelinePtr timeline =
        doc(Json::array({track("v1", "video", Json::array({c}), {{"z", 3}})}));
    SceneCache cache;
    // Sizes are looked up by the clip's media_ref, not by its id.
    const std::map<std::string, AssetDims, std::less<>> dims{{"c.mp4", {1920, 1080}}};
    const Scene scene = buildScene(cache, timeline, 5 / 30.0, dims);
    EXPECT_EQ(scene.width, 1080);
    EXPECT_EQ(scene.height, 1920);
    ASSERT_EQ(scene.layers.size(), 1u);
    const Layer& layer = scene.layers[0];
    EXPECT_EQ(layer.kind, "video");
    EXPECT_EQ(layer.z, 3);
    // The centre is at 0.5 * 1080 = 540 and 0.25 * 1920 = 480, and scale 0.5 gives 540x960, so the
    // box starts at x 540 - 270 = 270 and y 480 - 480 = 0.
    expectRect(layer.clipBox, {270, 0, 540, 960});
    expectRect(layer.dst, layer.clipBox);
    // A 16:9 picture covering a 9:16 box keeps the middle 31.6 % of its width, mirrored.
    expectRect(layer.src, {0.6582, 0, -0.3164, 1});
    // Opacity curve at 5 frames (1.1), clamped to 1, times the fade-in (5 of 20).
    EXPECT_NEAR(layer.opacity, 0.25, 1e-9);
    EXPECT_NEAR(layer.rotate, std::numbers::pi / 6, 1e-9);
    EXPECT_EQ(layer.blend, "screen");
    EXPECT_EQ(layer.grade.exposure, 0.5);
    // Exposure belongs to the grade numbers and does not call for a tone ramp.
    EXPECT_FALSE(layer.curve);
    EXPECT_EQ(layer.fx, NEUTRAL_FX);

    // Unknown size: drawn filling its box.
    const Scene unknown = buildScene(cache, timeline, 5 / 30.0, NO_DIMS);
    // The cover crop cannot be computed without a size, so the whole picture is sampled, still
    // mirrored by the flip. The same cache is used with a different size map, so sizes must not
    // stick to the cached plan.
    expectRect(unknown.layers[0].dst, {270, 0, 540, 960});
    expectRect(unknown.layers[0].src, {1, 0, -1, 1});
}

TEST(SceneBuild, WhatIsNotDrawn) {
    // Built straight from JSON because the canvas itself is under test: a width of 640.9 is cut to
    // 640, and a height that is not a number becomes 1.
    const TimelinePtr timeline = Timeline::fromJson(
        {{"units", "frames"},
         {"canvas", {{"width", 640.9}, {"height", "tall"}}},
         {"tracks",
          Json::array(
              {track("v1", "video",
                     Json::array(
                         {video("on", 0, 30), video("off", 0, 30, {{"disabled", true}}),
                          clip("snd", 0, 30, {{"kind", "audio"}, {"media_ref", "s.wav"}}),
                          clip("later", 30, 60, {{"kind", "image"}, {"media_ref", "p.png"}})})),
               track("v2", "video", Json::array({video("hidden", 0, 30)}), {{"hidden", true}})})}});
    struct Case {
        double seconds;
        std::vector<std::string> sources;
    };
    // At 30 fps, 1.0 s is frame 30, where the first clip has already ended and the image begins:
    // out points are exclusive and in points inclusive. 2.5 s is frame 75, past the last clip.
    // Negative and non-finite times give no layers, but the scene keeps its canvas size.
    const Case cases[] = {
        {0.5, {"on.mp4"}},
        {1.0, {"p.png"}},  // at 30 fps: no fps in the canvas
        {2.5, {}},
        {-1, {}},
        {std::numeric_limits<double>::quiet_NaN(), {}},
        {std::numeric_limits<double>::infinity(), {}},
    };
    // One cache serves the whole table, so a case with an odd time must leave it usable for the
    // next.
    SceneCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const Scene scene = buildScene(cache, timeline, c.seconds, NO_DIMS);
        EXPECT_EQ(scene.width, 640);
        EXPECT_EQ(scene.height, 1);
        std::vector<std::string> sources;
        for (const Layer& layer : scene.layers) sources.push_back(layer.source);
        EXPECT_EQ(sources, c.sources);
        EXPECT_TRUE(scene.textLayers.empty());
    }
}

// Both clips carry the id "twin", so a look stored by id alone would give one clip the other's
// opacity, blend or grade.
TEST(SceneBuild, DuplicateIdsKeepTheirOwnLooks) {
    Json first = video("twin", 0, 50, {{"opacity", 0.3}, {"blend", "multiply"}});
    Json second = video("twin", 50, 100, {{"opacity", 0.8}, {"color", {{"contrast", 2}}}});
    // The helper derives media_ref from the id, which would give both clips the same source.
    second["media_ref"] = "second.mp4";
    second["transition_in"] = {{"kind", "wipe-r"}, {"duration", 4}};
    const TimelinePtr timeline =
        doc(Json::array({track("v1", "video", Json::array({first, second}))}));
    const Scene early = sceneAt(timeline, 10);
    ASSERT_EQ(early.layers.size(), 1u);
    EXPECT_NEAR(early.layers[0].opacity, 0.3, 1e-9);
    EXPECT_EQ(early.layers[0].blend, "multiply");
    EXPECT_EQ(early.layers[0].grade, Grade{});
    const Scene late = sceneAt(timeline, 60);
    ASSERT_EQ(late.layers.size(), 1u);
    EXPECT_NEAR(late.layers[0].opacity, 0.8, 1e-9);
    EXPECT_EQ(late.layers[0].blend, "normal");
    // Index 1 of eq is the contrast.
    EXPECT_EQ(late.layers[0].grade.eq[1], 2);
    // The four-frame wipe runs from 48 to 52, so both clips are drawn at frame 49. The outgoing
    // one comes first and carries no transition; the mask belongs to the incoming clip.
    const Scene cut = sceneAt(timeline, 49);
    ASSERT_EQ(cut.layers.size(), 2u);
    EXPECT_FALSE(cut.layers[0].transition);
    ASSERT_TRUE(cut.layers[1].transition);
    EXPECT_EQ(cut.layers[1].transition->kind, "wipe-r");
}

TEST(SceneBuild, PlanResolvedOncePerSnapshot) {
    const TimelinePtr timeline = cutAt100("crossfade", 10);
    SceneCache cache;
    // The loop also enters the transition window at frame 95, so moving into a transition must not
    // resolve the plan again.
    for (int frame = 0; frame < 100; ++frame) buildScene(cache, timeline, frame / 30.0, NO_DIMS);
    EXPECT_EQ(cache.planResolutions(), 1);

    // The draft builds a separate snapshot and leaves the original timeline as it was, which the
    // last step of this test relies on.
    TimelineDraft draft(timeline);
    draft.setClip(0, 0, timeline->tracks()[0]->clips()[0]->with("opacity", 0.5));
    const TimelinePtr edited = draft.build();
    const Scene scene = buildScene(cache, edited, 1, NO_DIMS);
    EXPECT_EQ(cache.planResolutions(), 2);
    ASSERT_EQ(scene.layers.size(), 1u);
    EXPECT_EQ(scene.layers[0].opacity, 0.5);
    // Going back to the first snapshot resolves it again, so the cache keeps the plan of just the
    // latest snapshot, not one for every snapshot it has met.
    buildScene(cache, timeline, 1, NO_DIMS);
    EXPECT_EQ(cache.planResolutions(), 3);
}

TEST(SceneCaption, ChunksKaraokeFadeAndMotion) {
    // Chunk times are in seconds from the start of the clip. Frame 6 is 0.2 s, inside the first
    // chunk; frame 20 is 0.67 s, after it ends at 0.5 and before the second begins at 1.
    const Json chunks = Json::array(
        {{{"text", "first"}, {"t_in", 0}, {"t_out", 0.5}}, {{"text", "second"}, {"t_in", 1}}});
    const Json words = Json::array({{{"text", "one"}}, {{"text", "two"}}, {{"text", "three"}}});
    struct Case {
        const char* name;
        Json clip;
        double frame;
        std::optional<std::string> text;
        double opacity;
        // The number of characters sung so far, including the spaces between words: 3 for "one"
        // and 7 for "one two".
        std::optional<std::size_t> sung;
        // Zero means the size is not checked.
        double fontPx;
        // How far the entrance has moved the box down from its resting place, in pixels.
        double y;
        double fps = 30;
    };
    const Json plain = {{"text", "Hello"}, {"style", {{"size", 100}}}};
    // Entrances are tested halfway. A fade at frame 75 of a 60 fps timeline is 15 frames, or 0.25
    // s, into its 500 ms, so opacity is 0.5. At that point pop draws size 100 at 80, and slide-up
    // is still 60 pixels below its resting place at full size.
    const Case cases[] = {
        {"plain caption inside its window", caption(30, 90, plain), 60, "Hello", 1, {}, 100, 0},
        {"before its window", caption(30, 90, plain), 29, std::nullopt, 0, {}, 0, 0},
        {"at its out point", caption(30, 90, plain), 90, std::nullopt, 0, {}, 0, 0},
        {"phrase chunk",
         caption(0, 60,
                 {{"content", chunks},
                  {"animation", {{"build", "phrase-chunks"}, {"timing", "explicit"}}}}),
         6,
         "first",
         1,
         {},
         0,
         0},
        {"between two chunks",
         caption(0, 60,
                 {{"content", chunks},
                  {"animation", {{"build", "phrase-chunks"}, {"timing", "explicit"}}}}),
         20,
         std::nullopt,
         0,
         {},
         0,
         0},
        {"karaoke at 0 s sings its first word",
         caption(30, 120, {{"content", words}, {"animation", {{"build", "word-highlight"}}}}), 30,
         "one two three", 1, 3, 0, 0},
        {"karaoke after the second word starts",
         caption(30, 120, {{"content", words}, {"animation", {{"build", "word-highlight"}}}}), 61,
         "one two three", 1, 7, 0, 0},
        {"fade-in of 500 ms, 0.25 s in",
         caption(60, 180,
                 {{"text", "Hi"}, {"animation", {{"entrance", "fade"}, {"entrance_ms", 500}}}}),
         75,
         "Hi",
         0.5,
         {},
         0,
         0,
         60},
        {"pop entrance halfway",
         caption(0, 90,
                 {{"text", "Hi"},
                  {"style", {{"size", 100}}},
                  {"animation", {{"entrance", "pop"}, {"entrance_ms", 1000}}}}),
         15,
         "Hi",
         1,
         {},
         80,
         0},
        {"slide-up entrance halfway",
         caption(0, 90,
                 {{"text", "Hi"},
                  {"style", {{"size", 100}}},
                  {"animation", {{"entrance", "slide-up"}, {"entrance_ms", 1000}}}}),
         15,
         "Hi",
         1,
         {},
         100,
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelinePtr timeline =
            doc(Json::array({track("t1", "text", Json::array({c.clip}), {{"z", 5}})}), c.fps);
        const Scene scene = sceneAt(timeline, c.frame, c.fps);
        EXPECT_TRUE(scene.layers.empty());
        // No expected text means no text layer at all, rather than a layer with an empty string.
        ASSERT_EQ(scene.textLayers.size(), c.text ? 1u : 0u);
        if (!c.text) continue;
        const TextLayer& layer = scene.textLayers[0];
        EXPECT_EQ(layer.text, *c.text);
        EXPECT_NEAR(layer.opacity, c.opacity, 1e-9);
        EXPECT_EQ(layer.z, 5);
        EXPECT_EQ(layer.karaoke.has_value(), c.sung.has_value());
        if (c.sung) {
            EXPECT_EQ(layer.karaoke->sungChars, *c.sung);
            // The secondary colour has to equal the caption's own colour.
            EXPECT_EQ(layer.karaoke->secondaryColor, layer.color);
        }
        if (c.fontPx > 0) {
            EXPECT_EQ(layer.fontPx, c.fontPx);
        }
        // The box is centred on the canvas (the plan's default centre) and moved by entrance.
        EXPECT_EQ(layer.box.x, 540 - std::round(layer.box.w / 2));
        // The canvas centre is at 960 and half the box's height is 960 as well, so the box rests
        // at 0 and only the entrance offset remains.
        EXPECT_EQ(layer.box.y, 960 - 960 + c.y);
    }
}

// A caption becomes an ordinary image layer under a source name chosen by the caller. Position, z
// and opacity carry over; the rest must be neutral, so that the text is not graded, blended or
// turned again.
TEST(SceneCaption, TextLayerAsImage) {
    TextLayer text;
    text.z = 4;
    text.opacity = 0.6;
    text.box = {10, 20, 300, 400};
    const Layer layer = textLayerToImageLayer(text, "caption:1");
    EXPECT_EQ(layer.source, "caption:1");
    EXPECT_EQ(layer.kind, "image");
    EXPECT_EQ(layer.z, 4);
    EXPECT_EQ(layer.opacity, 0.6);
    expectRect(layer.dst, text.box);
    expectRect(layer.clipBox, text.box);
    expectRect(layer.src, {0, 0, 1, 1});
    EXPECT_EQ(layer.rotate, 0);
    EXPECT_EQ(layer.blend, "normal");
    EXPECT_EQ(layer.grade, Grade{});
    EXPECT_EQ(layer.fx, NEUTRAL_FX);
}

TEST(SceneLook, GradeOfColour) {
    struct Case {
        const char* name;
        Json color;
        Grade want;
    };
    Grade warm;
    // The gains are rounded to four decimals, which is why wb is compared with a wider tolerance
    // than eq and levels.
    warm.wb = {1, 0.9965, 0.9806};
    Grade levels;
    // The order is input black, input white, output black, output white. Blacks of -0.4 raise
    // input black to 0.4 / 2 = 0.2, and whites of 0.6 lower input white to 1 - 0.6 / 2 = 0.7.
    levels.levels = {0.2, 0.7, 0, 1};
    Grade lifted;
    // The opposite signs act on the output side: blacks of 0.2 lift output black to 0.1, and
    // whites of -0.4 lower output white to 1 - 0.4 / 2 = 0.8.
    lifted.levels = {0, 1, 0.1, 0.8};
    lifted.tint = -0.3;
    // Highlights come first, then shadows.
    lifted.hs = {0.5, -0.25};
    Grade primaries;
    // Brightness, contrast, saturation and gamma, in that order.
    primaries.eq = {0.1, 1.2, 0.8, 2};
    primaries.exposure = -1;
    const Case cases[] = {
        {"not an object", "warm", Grade{}},
        {"no temperature: no gains", {{"tint", "x"}}, Grade{}},
        {"6500 K is not neutral", {{"temperature", 6500}}, warm},
        {"blacks down, whites up", {{"blacks", -0.4}, {"whites", 0.6}}, levels},
        {"blacks up, whites down, tint, highlights and shadows",
         {{"blacks", 0.2},
          {"whites", -0.4},
          {"tint", -0.3},
          {"highlights", 0.5},
          {"shadows", -0.25}},
         lifted},
        {"primaries",
         {{"brightness", 0.1},
          {"contrast", 1.2},
          {"saturation", 0.8},
          {"gamma", 2},
          {"exposure", -1}},
         primaries},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Grade got = gradeOf(c.color);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(got.eq[i], c.want.eq[i], 1e-9);
            EXPECT_NEAR(got.levels[i], c.want.levels[i], 1e-9);
        }
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got.wb[i], c.want.wb[i], 5e-5);
        // Exposure, tint, highlights and shadows are passed on unscaled, so they are compared
        // exactly.
        EXPECT_EQ(got.exposure, c.want.exposure);
        EXPECT_EQ(got.tint, c.want.tint);
        EXPECT_EQ(got.hs, c.want.hs);
    }
}

TEST(SceneLook, ToneRamp) {
    EXPECT_FALSE(bakeCurves("curves"));
    // An empty curve, a curve of the wrong type and settings unrelated to tone leave nothing to
    // bake, so no ramp is returned.
    EXPECT_FALSE(bakeCurves({{"masterCurve", Json::array()}, {"redCurve", "x"}, {"exposure", 1}}));

    // A straight master line is the identity; a red line to half lowers red only.
    const auto straight =
        bakeCurves({{"masterCurve", {{0, 0}, {1, 1}}}, {"redCurve", {{0, 0}, {1, 0.5}}}});
    ASSERT_TRUE(straight);
    for (std::size_t i : {0u, 64u, 128u, 255u}) {
        EXPECT_EQ((*straight)[i * 4 + 3], i);
        EXPECT_EQ((*straight)[i * 4 + 1], i);
        EXPECT_EQ((*straight)[i * 4 + 2], i);
        // Halving an odd code leaves a fraction, as 255 / 2 = 127.5 does, so a difference of one
        // code is allowed for rounding.
        EXPECT_NEAR((*straight)[i * 4], i / 2.0, 1);
    }
    // Highlights and shadows alone make a ramp; their lift reaches the colour channels, not
    // the master.
    const auto lift = bakeCurves({{"shadows", 1}});
    ASSERT_TRUE(lift);
    EXPECT_GT((*lift)[64 * 4], 64 + 20);
    EXPECT_EQ((*lift)[64 * 4], (*lift)[64 * 4 + 2]);
    EXPECT_EQ((*lift)[64 * 4 + 3], 64);
    // Lifting the shadows must leave white where it was.
    EXPECT_EQ((*lift)[255 * 4], 255);
}

TEST(SceneLook, EffectStack) {
    // Wraps the parameters in an effect list with a single chroma entry, the form that both
    // effectsOf and effectFilters take.
    const auto chroma = [](Json params) {
        return Json::array({{{"type", "chroma"}, {"params", std::move(params)}}});
    };
    Fx glowOnly;
    // The first two numbers of b are the glow's amount, divided by 100, and its opacity. A bare
    // clip glow of 50 gives 0.5 and 0.375.
    glowOnly.b = {0.5, 0.375, 0, 0};
    Fx clipGlowWins;
    clipGlowWins.b = {0.4, 0.9, 0, 0};
    Fx stack;
    // Of the two sharpen entries the later one counts, so the value is 2 and not 1 or their sum,
    // 3.
    stack.a = {8, 2, 0.15, 0.3};
    stack.b = {0, 0, 0.3, -0.5};
    // The third number of c is the key's similarity, and -1 there means that no key is set.
    stack.c = {4.5, 4, -1, 0};
    struct Case {
        const char* name;
        Json effects;
        Json glow;
        Fx want;
    };
    // A missing clip glow and a glow of 0 differ: without one the glow effect in the list would
    // apply, while 0 overrides it and leaves none. List entries that are not objects, such as the
    // 3, are skipped.
    const Case cases[] = {
        {"no list, no glow", Json(), Json(), NEUTRAL_FX},
        {"empty list", Json::array(), Json(), NEUTRAL_FX},
        {"clip glow only", Json::array(), 50, glowOnly},
        {"clip glow beats the glow effect",
         Json::array({{{"type", "glow"}, {"params", {{"intensity", 80}}}}}),
         {{"amount", 40}, {"opacity", 0.9}},
         clipGlowWins},
        {"clip glow 0 turns a glow effect off",
         Json::array({{{"type", "glow"}, {"params", {{"intensity", 80}}}}}), 0, NEUTRAL_FX},
        {"disabled entries and unknown types are ignored",
         Json::array({{{"type", "blur"}, {"enabled", false}}, {{"type", "custom"}}, 3}), Json(),
         NEUTRAL_FX},
        {"defaults and the later entry of a type",
         Json::array({{{"type", "blur"}},
                      {{"type", "sharpen"}, {"params", {{"sharpness", 1}}}},
                      {{"type", "sharpen"}, {"params", {{"sharpness", 2}}}},
                      {{"type", "grain"}},
                      {{"type", "vignette"}},
                      {{"type", "clarity"}, {"params", {{"dehaze", -0.5}}}},
                      {{"type", "motion"}},
                      {{"type", "denoise"}, {"params", {{"strength", 20}}}}}),
         Json(), stack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fx got = effectsOf(c.effects, c.glow);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(got.a[i], c.want.a[i], 1e-9) << i;
            EXPECT_NEAR(got.b[i], c.want.b[i], 1e-9) << i;
            EXPECT_NEAR(got.c[i], c.want.c[i], 1e-9) << i;
        }
        EXPECT_EQ(got.key, c.want.key);
        // Where clipGlow returns a glow, the preview's numbers must agree with it. Its amount is
        // in percent, so 40 matches 0.4.
        if (const auto glow = clipGlow(c.glow, c.effects)) {
            EXPECT_NEAR(got.b[0], glow->amount / 100, 1e-9);
            EXPECT_NEAR(got.b[1], glow->opacity, 1e-9);
        }
    }

    // Keys read as the export keys: the colour's chroma codes, the similarity and blend in
    // the filter's units.
    struct Key {
        Json params;
        // The middle of the expected chromakey filter. Its colour is written as three hex bytes,
        // Y, U and V, so 0xAD2A1A has U 0x2A = 42 and V 0x1A = 26, the pair in the chroma field.
        const char* filter;
        std::array<int, 2> chroma;
        double similarity;
        double blend;
    };
    // A colour that cannot be read, such as "#0f0x" or "#12345", falls back to the same key as no
    // colour at all. The limits show as well: similarity 0 is raised to 0.01, and oversized values
    // of 2 and 3 both end at 0.7399.
    const Key keys[] = {
        {Json::object(), "0xAD2A1A:similarity=0.2220:blend=0.0740", {42, 26}, 0.222, 0.074},
        {{{"color", "#0f0"}}, "0xAD2A1A:similarity=0.2220:blend=0.0740", {42, 26}, 0.222, 0.074},
        {{{"color", "#0f0x"}}, "0xAD2A1A:similarity=0.2220:blend=0.0740", {42, 26}, 0.222, 0.074},
        {{{"color", "FFA500"}, {"similarity", 0.5}, {"blend", 0}},
         "0xA42EAE:similarity=0.2607:blend=0.0000",
         {46, 174},
         0.2607,
         0},
        {{{"color", "#abcdef80"}, {"similarity", 0}},
         "0xBC9270:similarity=0.0100:blend=0.0134",
         {146, 112},
         0.01,
         0.0134},
        {{{"color", "#12345"}, {"similarity", 2}, {"blend", 3}},
         "0xAD2A1A:similarity=0.7399:blend=0.7399",
         {42, 26},
         0.7399,
         0.7399},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(toJsonText(k.params, 0));
        const Fx got = effectsOf(chroma(k.params), Json());
        EXPECT_EQ(got.key, keyChromaOfCodes(k.chroma[0], k.chroma[1]));
        // The tolerance is far finer than the four decimals in the filter text, so the preview
        // must hold the rounded number that the export prints, not the unrounded one.
        EXPECT_NEAR(got.c[2], k.similarity, 1e-12);
        EXPECT_NEAR(got.c[3], k.blend, 1e-12);
        std::vector<std::string> warnings;
        const std::vector<std::string> filters = effectFilters(chroma(k.params), "c", warnings);
        ASSERT_FALSE(filters.empty());
        // The same parameters go through the export's path, and the key must be the last filter it
        // produces.
        EXPECT_EQ(filters.back(), std::string("chromakey=color=") + k.filter + ":yuv=1");
    }
}

}  // namespace
}  // namespace reelmint
