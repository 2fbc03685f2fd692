/*
 * Checks the ceiling of 6x on how far a source may be enlarged on the canvas. Magnification is
 * measured on the clip's box, the canvas times its transform scale, against the source size. When
 * it exceeds the ceiling, the transform values are multiplied by 6 divided by the magnification,
 * directly in the clip's JSON. clampClipMagnification takes the canvas and source size as
 * arguments, while clampMagnification takes a timeline, a table of sizes by clip id and a list to
 * which it adds a note for the user.
 */
#include "timeline/edit/magnification.h"

#include <gtest/gtest.h>

#include "support/timeline_builders.h"

namespace reelmint {
namespace {

const Dims VERTICAL{1080, 1920};
// Against VERTICAL the ratios are 1080/854, about 1.26, in width and 1920/480 = 4 in height, so
// cover gives 4 and contain 1.26.
const Dims SD{854, 480};

TEST(FitScale, CoverTakesTheLargerRatioAndBadSizesReadAsOne) {
    EXPECT_DOUBLE_EQ(fitScale(VERTICAL, SD, "cover"), 4.0);
    EXPECT_DOUBLE_EQ(fitScale(VERTICAL, SD, "contain"), 1080.0 / 854);
    EXPECT_DOUBLE_EQ(fitScale(VERTICAL, {0, 480}, "cover"), 1);
    EXPECT_DOUBLE_EQ(fitScale({-1, 1920}, SD, "cover"), 1);
    // The box is 3.45 times the canvas, and 6624 / 480 = 13.8, so it must shrink by 6 / 13.8. A
    // box already under the ceiling, like the 4x one next, gets 1 and is never enlarged.
    EXPECT_DOUBLE_EQ(boxShrinkFactor({3726, 6624}, SD, "cover"), 6 / 13.8);
    EXPECT_DOUBLE_EQ(boxShrinkFactor(VERTICAL, SD, "cover"), 1);
    EXPECT_DOUBLE_EQ(boxShrinkFactor({3726, 6624}, {0, 0}, "cover"), 1);
    // 1080 / 13.8 is about 78.3 and 1920 / 13.8 about 139.1, rounded to whole pixels. A
    // magnification of 0 cannot divide the canvas, so the canvas comes back unchanged.
    EXPECT_EQ(visibleSourcePx(VERTICAL, 13.8), (Dims{78, 139}));
    EXPECT_EQ(visibleSourcePx(VERTICAL, 0), VERTICAL);
}

TEST(ClampMagnification, ScalesBackTheZoomAndSaysSo) {
    // The timeline has no tracks and only supplies the canvas, which must be 1080 by 1920 for the
    // numbers below to hold.
    const TimelinePtr timeline = test::doc(Json::array());
    Json clip = test::clip("c1", 0, 60, {{"fit", "cover"}, {"transform", {{"scale", 3.45}}}});
    std::vector<std::string> notes;
    const auto clamp = clampMagnification(*timeline, clip, "c1", {{"c1", SD}}, notes);
    ASSERT_TRUE(clamp);
    EXPECT_TRUE(clamp->clamped);
    EXPECT_NEAR(clamp->requested, 13.8, 1e-9);
    EXPECT_NEAR(clamp->applied, 6.0, 1e-9);
    // Cover alone gives 4x, so the largest scale allowed is 6 / 4 = 1.5.
    EXPECT_NEAR(clip["transform"]["scale"].get<double>(), 1.5, 1e-12);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              "clip c1: zoom reduced — 13.8x magnification of a 854x480 source shows only "
              "78x139 source pixels across the canvas (max 6x, applied 6.0x). To fill a "
              "vertical frame from a wider source, put the zoomed+blurred copy BEHIND and leave "
              "the real shot near scale 1.");

    // Nothing to bound: no size known for the clip, or a zoom within the ceiling.
    for (const auto& dims : std::map<std::string, std::optional<Dims>>{{"c1", std::nullopt}}) {
        Json unknown = test::clip("c1", 0, 60, {{"transform", {{"scale", 9}}}});
        const Json before = unknown;
        std::vector<std::string> none;
        EXPECT_FALSE(clampMagnification(*timeline, unknown, "c1", {dims}, none));
        EXPECT_EQ(unknown, before);
        EXPECT_TRUE(none.empty());
    }
    Json modest = test::clip("c1", 0, 60, {{"transform", {{"scale", 1.2}}}});
    // Here 4 x 1.2 = 4.8 stays under 6. A result is still returned, with clamped false, whereas an
    // unknown size returns none. The notes list is the one from above, so its size of 1 shows that
    // nothing was added.
    const auto within = clampMagnification(*timeline, modest, "c1", {{"c1", SD}}, notes);
    ASSERT_TRUE(within);
    EXPECT_FALSE(within->clamped);
    EXPECT_EQ(modest["transform"]["scale"], 1.2);
    EXPECT_EQ(notes.size(), 1u);
}

TEST(ClampClipMagnification, KeepsTheShapeOfAZoomAndTheAspectOfTheBox) {
    // A curve peaking past the ceiling is scaled key by key.
    Json zoom = Json::parse(
        R"({"id":"z","transform":{"scale":[{"t":0,"v":1},{"t":30,"v":4,"ease":"ease-in"}]}})");
    // The peak key decides: 4 x 4 = 16, so both keys are multiplied by 6 / 16 = 0.375. The curve
    // keeps its proportions and its easing.
    const auto clamp = clampClipMagnification(zoom, VERTICAL, SD, "cover");
    ASSERT_TRUE(clamp && clamp->clamped);
    EXPECT_DOUBLE_EQ(clamp->requested, 16);
    EXPECT_NEAR(clamp->applied, 6, 1e-9);
    const Json& keys = zoom["transform"]["scale"];
    EXPECT_NEAR(keys[0]["v"].get<double>(), 0.375, 1e-12);
    EXPECT_NEAR(keys[1]["v"].get<double>(), 1.5, 1e-12);
    EXPECT_EQ(keys[1]["ease"], "ease-in");

    // Axes with values shrink with an unset scale left alone; an axis without a value reads
    // scale, which is then written.
    Json stretched = Json::parse(R"({"transform":{"scale_x":16,"scale_y":16,"rotate":1}})");
    // Contain takes the smaller ratio, 16 x 1080 / 1920 = 9, so both axes shrink by 6 / 9. The
    // size of 3 shows that no scale key was added.
    ASSERT_TRUE(clampClipMagnification(stretched, VERTICAL, Dims{1920, 1080}, "contain"));
    EXPECT_EQ(stretched["transform"].size(), 3u);
    EXPECT_NEAR(stretched["transform"]["scale_x"].get<double>(), 16 * 6 / 9.0, 1e-9);
    Json oneAxis = Json::parse(R"({"transform":{"scale_x":20}})");
    // The box is 20 canvases wide but one high, so width decides: 20 x 1080 / 854 is about 25.3.
    // Writing the shrunken scale as well keeps the height in proportion to scale_x.
    ASSERT_TRUE(clampClipMagnification(oneAxis, VERTICAL, SD, "cover"));
    EXPECT_NEAR(oneAxis["transform"]["scale_x"].get<double>(), 20 * 6 / (20 * 1080.0 / 854), 1e-9);
    EXPECT_NEAR(oneAxis["transform"]["scale"].get<double>(), 6 / (20 * 1080.0 / 854), 1e-9);

    Json plain = Json::parse(R"({"id":"p"})");
    // Without a usable canvas or source size there is no ratio to measure, so no result is given.
    EXPECT_FALSE(clampClipMagnification(plain, {0, 1920}, SD, "cover"));
    EXPECT_FALSE(clampClipMagnification(plain, VERTICAL, std::nullopt, "cover"));
}

}  // namespace
}  // namespace reelmint
