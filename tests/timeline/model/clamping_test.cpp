/*
 * Checks how out-of-range clip settings are pulled back into bounds, first for one fade length,
 * then for a clip, then for a whole timeline. The clip and timeline functions return a node plus
 * text notes, and the tests tie the two together: no notes means the same pointer comes back,
 * while a change yields a new node and leaves the input as it was. Comparing JSON text pins key
 * order as well as values.
 */
#include "timeline/model/clamping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timeline/model/timeline_file.h"

namespace reelmint {
namespace {

using Notes = std::vector<std::string>;

// The result is held between 0 and the span, and a negative span acts as an empty range: 10 frames
// in a span of -5 give 0. A value already inside, such as 12.5 in 60, keeps its fraction.
TEST(ClampFadeFrames, StaysWithinTheClipWithoutRounding) {
    struct Case {
        double frames;
        double span;
        double clamped;
    };
    const Case cases[] = {
        {90, 60, 60}, {-3, 60, 0}, {12.5, 60, 12.5}, {0, 60, 0}, {60, 60, 60}, {10, -5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " in " + std::to_string(c.span));
        EXPECT_EQ(clampFadeFrames(c.frames, c.span), c.clamped);
    }
}

TEST(ClampClipValues, PullsKnobsToTheirBoundsAndSaysSo) {
    struct Case {
        const char* name;
        Json clip;
        Json clamped;
        Notes notes;
    };
    // Crop takes two passes. Each side is first held to 0..0.98, then an opposite pair that adds
    // up to too much is scaled by 0.98 / sum: left 2 and right 0.98 become 0.98 each, and their
    // sum of 1.96 scales both to 0.49. A lone left of 0.98 is not scaled. The top and bottom
    // expectations are spelled side * 0.98 / sum because printed text is compared, where another
    // order of arithmetic could change the last digit.
    const Case cases[] = {
        {"opacity above 1", {{"opacity", 1.4}}, {{"opacity", 1}}, {"opacity 1.4->1"}},
        {"opacity below 0", {{"opacity", -0.25}}, {{"opacity", 0}}, {"opacity -0.25->0"}},
        {"volume has no upper bound", {{"volume", 7.5}}, {{"volume", 7.5}}, {}},
        {"negative volume", {{"volume", -1}}, {{"volume", 0}}, {"volume -1->0"}},
        {"glow as a number", {{"glow", 150}}, {{"glow", 100}}, {"glow 150->100"}},
        {"glow as an object",
         {{"glow", {{"amount", -4}, {"opacity", 1.5}, {"tint", "#fff"}}}},
         {{"glow", {{"amount", 0}, {"opacity", 1}, {"tint", "#fff"}}}},
         {"glow.amount -4->0", "glow.opacity 1.5->1"}},
        {"an opposite crop pair is scaled to leave 2 % of the frame",
         {{"crop", {{"left", 0.6}, {"right", 0.6}, {"top", 0.1}}}},
         {{"crop", {{"left", 0.49}, {"right", 0.49}, {"top", 0.1}}}},
         {"crop.left+right scaled to <1"}},
        {"crop sides first",
         {{"crop", {{"left", 1.2}, {"top", -0.1}, {"bottom", 0.3}}}},
         {{"crop", {{"left", 0.98}, {"top", 0}, {"bottom", 0.3}}}},
         {"crop.left 1.2->0.98", "crop.top -0.1->0"}},
        {"crop sides then pairs",
         {{"crop", {{"left", 2}, {"right", 0.98}, {"top", 0.5}, {"bottom", 0.6}}}},
         {{"crop",
           {{"left", 0.49},
            {"right", 0.49},
            {"top", 0.5 * 0.98 / 1.1},
            {"bottom", 0.6 * 0.98 / 1.1}}}},
         {"crop.left 2->0.98", "crop.left+right scaled to <1", "crop.top+bottom scaled to <1"}},
        {"ducking",
         {{"duck", {{"against", "a1"}, {"ratio", 0.5}, {"threshold", 0}}}},
         {{"duck", {{"against", "a1"}, {"ratio", 1}, {"threshold", 0.001}}}},
         {"duck.ratio 0.5->1", "duck.threshold 0->0.001"}},
        {"ducking threshold above 1",
         {{"duck", {{"threshold", 2}}}},
         {{"duck", {{"threshold", 1}}}},
         {"duck.threshold 2->1"}},
        {"fades within the span",
         {{"timeline_in", 30}, {"timeline_out", 90}, {"fade", {{"in", 90}, {"out", -5}}}},
         {{"timeline_in", 30}, {"timeline_out", 90}, {"fade", {{"in", 60}, {"out", 0}}}},
         {"fade.in 90->60", "fade.out -5->0"}},
        {"a fractional fade is kept",
         {{"timeline_in", 0}, {"timeline_out", 60}, {"fade", {{"in", 12.5}}}},
         {{"timeline_in", 0}, {"timeline_out", 60}, {"fade", {{"in", 12.5}}}},
         {}},
        {"no fade clamp without a numeric span",
         {{"timeline_in", "0:01"}, {"timeline_out", 60}, {"fade", {{"in", 900}}}},
         {{"timeline_in", "0:01"}, {"timeline_out", 60}, {"fade", {{"in", 900}}}},
         {}},
        {"curves, text and other shapes are left alone",
         {{"opacity", {{{"t", 3}, {"v", 4}}}},
          {"volume", "-1"},
          {"glow", true},
          {"crop", 0.5},
          {"duck", {{"ratio", "low"}}}},
         {{"opacity", {{{"t", 3}, {"v", 4}}}},
          {"volume", "-1"},
          {"glow", true},
          {"crop", 0.5},
          {"duck", {{"ratio", "low"}}}},
         {}},
        {"notes follow the knob order, keys keep theirs",
         {{"x_tool", 1},
          {"fade", {{"out", 99}}},
          {"timeline_in", 0},
          {"timeline_out", 30},
          {"volume", -2},
          {"opacity", 3}},
         {{"x_tool", 1},
          {"fade", {{"out", 30}}},
          {"timeline_in", 0},
          {"timeline_out", 30},
          {"volume", 0},
          {"opacity", 1}},
         {"opacity 3->1", "volume -2->0", "fade.out 99->30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipPtr clip = Clip::make(c.clip);
        // The span uses the clip's typed times, so a timeline_in of "0:01" gives no span and the
        // fade of 900 stays. Times 30 and 90 give a span of 60, which is where a fade-in of 90
        // ends up.
        const std::optional<double> span =
            clip->timelineIn() && clip->timelineOut()
                ? std::optional<double>(*clip->timelineOut() - *clip->timelineIn())
                : std::nullopt;
        const ClipClamp result = clampClipValues(clip, span);
        EXPECT_EQ(result.notes, c.notes);
        EXPECT_EQ(toJsonText(result.clip->json(), 0), toJsonText(c.clamped, 0));
        // Identity and notes must agree in both directions: a needless copy fails here just as an
        // unreported change does.
        EXPECT_EQ(result.clip == clip, c.notes.empty());
        EXPECT_EQ(toJsonText(clip->json(), 0), toJsonText(c.clip, 0));  // never in place
    }
}

TEST(ClampClipValues, FadesNeedAKnownSpan) {
    const ClipPtr clip = Clip::make({{"fade", {{"in", 90}}}});
    EXPECT_EQ(clampClipValues(clip, std::nullopt).clip, clip);
    // The limit is the span passed in, since this clip has no times of its own, and a fractional
    // span of 45.5 is applied without rounding.
    EXPECT_EQ(clampClipValues(clip, 45.5).notes, Notes{"fade.in 90->45.5"});
    const ClipPtr notAClip = Clip::make(Json::array({1, 2}));
    EXPECT_EQ(clampClipValues(notAClip, 10).clip, notAClip);
}

// Two tracks, one of which needs no clamping; a track without id; odd tracks and clips.
TimelinePtr sample() {
    // Clip c1 breaks two bounds at once: opacity 1.4, and a fade-in of 45 in a span of 30 frames.
    // Volume 2 on m0 is legal because volume has no upper bound, so track a1 must come back
    // shared.
    const Json doc = {
        {"units", "frames"},
        {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
        {"tracks",
         {{{"id", "v1"},
           {"kind", "video"},
           {"z", 0},
           {"clips",
            {{{"id", "c0"}, {"timeline_in", 0}, {"timeline_out", 30}, {"opacity", 0.5}},
             {{"id", "c1"},
              {"timeline_in", 30},
              {"timeline_out", 60},
              {"opacity", 1.4},
              {"fade", {{"in", 45}}}},
             "not a clip"}}},
          {{"id", "a1"},
           {"kind", "audio"},
           {"z", 0},
           {"clips", {{{"id", "m0"}, {"timeline_in", 0}, {"timeline_out", 30}, {"volume", 2}}}}},
          {{"kind", "video"},
           {"z", 1},
           {"clips", {{{"timeline_in", 0}, {"timeline_out", 30}, {"glow", 300}}}}},
          "not a track",
          {{"id", "t1"}, {"kind", "text"}, {"z", 2}, {"clips", "none"}}}},
        {"failures", Json::array()}};
    return Timeline::fromJson(doc);
}

TEST(ClampTimelineValues, LocatesNotesAndSharesWhatItDidNotChange) {
    const TimelinePtr base = sample();
    const std::string baseText = serializeTimeline(*base);

    const TimelineClamp clamped = clampTimelineValues(base);
    // A note is located by track id and clip position, not clip id, and a track without an id
    // shows as "?".
    EXPECT_EQ(clamped.notes, (Notes{"v1.clips[1]: opacity 1.4->1", "v1.clips[1]: fade.in 45->30",
                                    "?.clips[0]: glow 300->100"}));
    ASSERT_NE(clamped.timeline, base);
    EXPECT_EQ(serializeTimeline(*base), baseText);

    const auto& before = base->tracks();
    const auto& after = clamped.timeline->tracks();
    // Replacing c1 forces a new track around it, but its siblings are reused by pointer, even the
    // string entry at index 2.
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[0]->clips()[0], before[0]->clips()[0]);
    EXPECT_EQ(after[0]->clips()[2], before[0]->clips()[2]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(after[3], before[3]);
    EXPECT_EQ(after[4], before[4]);

    Json expected = base->toJson();
    expected["tracks"][0]["clips"][1]["opacity"] = 1;
    expected["tracks"][0]["clips"][1]["fade"]["in"] = 30;
    expected["tracks"][2]["clips"][0]["glow"] = 100;
    EXPECT_EQ(serializeTimeline(*clamped.timeline), toJsonText(expected));
}

TEST(ClampTimelineValues, ClampingAClampedDocumentChangesNothing) {
    const TimelineClamp once = clampTimelineValues(sample());
    const TimelineClamp twice = clampTimelineValues(once.timeline);
    EXPECT_EQ(twice.timeline, once.timeline);
    EXPECT_TRUE(twice.notes.empty());

    // The scaled crop pair is a fixed point too.
    const ClipClamp crop = clampClipValues(
        Clip::make({{"crop", {{"left", 0.98}, {"right", 0.98}, {"top", 0.7}, {"bottom", 0.4}}}}),
        std::nullopt);
    // Both pairs are too large (0.98 + 0.98 = 1.96 and 0.7 + 0.4 = 1.1) while no single side is,
    // so two scaling notes are due. The second pass matters because scaled sides add up to 0.98
    // only within floating-point rounding, and a sum a hair above it must not trigger another
    // scaling.
    ASSERT_EQ(crop.notes.size(), 2u);
    const ClipClamp again = clampClipValues(crop.clip, std::nullopt);
    EXPECT_EQ(again.clip, crop.clip);
    EXPECT_TRUE(again.notes.empty());

    EXPECT_EQ(clampTimelineValues(nullptr).timeline, nullptr);
}

}  // namespace
}  // namespace reelmint
