/*
 * Pins down the arithmetic behind a timeline view: converting between pixels, seconds and frames,
 * snapping, the volume band, the zoom bar, marquee selection, razor cuts, track stacking and
 * labels. Most tests walk a table of named rows through one function, with timelines put together
 * by the shared builders. Frame snapping is checked a second way, by comparing it with a plain
 * linear scan on thousands of pseudo-random candidates. The expected numbers also fix the edge
 * rules, such as which way halves round, who wins a tie and where values are clamped.
 */
#include "timeline/view/view_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/timeline_builders.h"

namespace reelmint {
namespace {

// Used as an input only. NaN compares unequal to itself, so as an expected value it would fail
// every EXPECT_EQ.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using test::clip;
using test::doc;
using test::track;

// Scrolling is subtracted after scaling: 2 s at 50 px/s scrolled by 30 px is 2 * 50 - 30 = 70. For
// frames, 45 at 30 fps is 1.5 s, and 1.5 * 100 - 20 = 130. Leaving out the last argument means no
// scroll.
TEST(ViewMapping, PixelsSecondsAndFramesMapBothWays) {
    EXPECT_DOUBLE_EQ(secToX(2, 50, 30), 70);
    EXPECT_DOUBLE_EQ(xToSec(70, 50, 30), 2);
    EXPECT_DOUBLE_EQ(frameToX(45, 30, 100, 20), 130);
    EXPECT_DOUBLE_EQ(xToFrame(130, 30, 100, 20), 45);
    // The nearest frame, halves upwards: x 5 at 10 px/s and 30 fps is frame 15, x 0.5 is 1.5.
    EXPECT_DOUBLE_EQ(xToFrame(0.5, 30, 10), 2);
    // x -0.5 is frame -1.5, and upwards means towards positive, so the result is -1. std::round
    // would go away from zero and give -2.
    EXPECT_DOUBLE_EQ(xToFrame(-0.5, 30, 10), -1);
    EXPECT_DOUBLE_EQ(xToFrame(0.4, 30, 10), 1);
}

// The longest track needn't be the first one: 120 comes from the audio track. The text clip's out
// point is the string "900", which isn't a number and must not count. Without any clips the length
// is 0.
TEST(ViewTotalFrames, IsTheLastNumericOutOfAnyTrack) {
    const auto timeline = doc(Json::array({
        track("v1", "video", Json::array({clip("a", 0, 40), clip("b", 40, 90)})),
        track("a1", "audio", Json::array({clip("c", 10, 120)})),
        track("t1", "text", Json::array({Json{{"id", "d"}, {"timeline_out", "900"}}})),
    }));
    EXPECT_EQ(totalFrames(*timeline), 120);
    EXPECT_EQ(totalFrames(*doc(Json::array({track("v1", "video", Json::array())}))), 0);
    EXPECT_EQ(totalFrames(*doc(Json::array())), 0);
}

// Frame 0 is a target even on an empty timeline, and a clip without in and out points adds none.
// Leaving out b (30 to 60) and d (30 to 75) removes 60 and 75, but 30 stays because it is also the
// end of a.
TEST(ViewSnapTargets, AreSortedUniqueAndLeaveOutTheTravellingSet) {
    const auto timeline = doc(Json::array({
        track("v1", "video",
              Json::array({clip("a", 0, 30), clip("b", 30, 60), clip("c", 90, 120)})),
        track("a1", "audio", Json::array({clip("d", 30, 75), Json{{"id", "e"}}})),
    }));
    struct Case {
        const char* name;
        std::vector<std::string> exclude;
        // Rounded to a whole frame before it joins the targets: 44.5 becomes 45, while 60.2
        // becomes 60 and merges with the edge already there.
        std::optional<double> playhead;
        std::vector<double> targets;
    };
    // Nine filler ids take the hash-set path.
    std::vector<std::string> many = {"b", "d"};
    for (int i = 0; i < 9; ++i) many.push_back("x" + std::to_string(i));
    const Case cases[] = {
        {"every edge", {}, std::nullopt, {0, 30, 60, 75, 90, 120}},
        {"a few excluded", {"b", "d"}, std::nullopt, {0, 30, 90, 120}},
        {"many excluded", many, std::nullopt, {0, 30, 90, 120}},
        {"playhead rounded", {"c"}, 44.5, {0, 30, 45, 60, 75}},
        {"playhead on an edge", {}, 60.2, {0, 30, 60, 75, 90, 120}},
        {"no playhead when not finite", {}, NaN, {0, 30, 60, 75, 90, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapTargets(*timeline, {c.exclude, c.playhead}), c.targets);
    }
    EXPECT_EQ(snapTargets(*doc(Json::array())), std::vector<double>{0});
}

// The rule as the panel states it, kept here as the reference the search must agree with.
double scanSnap(double candidate, const std::vector<double>& targets, double fps, double zoom,
                double thresholdPx) {
    // Starting from the candidate itself, with the threshold as the distance to beat, means that
    // the candidate comes back unchanged when no target is near enough.
    double best = candidate;
    double bestDistance = thresholdPx;
    for (const double t : targets) {
        // Both positions are converted to pixels before subtracting. Close neighbours can then
        // round to the same distance, and another arrangement of the formula could round
        // differently and change who wins a tie.
        const double d = std::abs(t / fps * zoom - candidate / fps * zoom);
        // The <= does two jobs: it accepts a target exactly at the threshold and, as the targets
        // ascend, lets the later of two equally near ones win.
        if (d <= bestDistance) {
            best = t;
            bestDistance = d;
        }
    }
    return best;
}

TEST(ViewSnapFrame, SnapsWithinThePixelThresholdAndPrefersTheLaterOfEquals) {
    // 30 fps at 30 px/s: one pixel per frame, unless the zoom says otherwise.
    const std::vector<double> targets = {0, 10, 20};
    struct Case {
        const char* name;
        double candidate;
        double zoom;
        double threshold;
        double snapped;
    };
    // At 30 px/s candidate 15 is 5 px from both 10 and 20, so the later one, 20, wins. At 60 px/s
    // a frame is 2 px wide: from 25 to 20 is 5 frames but 10 px, beyond the threshold of 8, so 25
    // stays.
    const Case cases[] = {
        {"between 10 and 20", 15, 30, 12, 20},
        {"nearer the lower", 14, 30, 12, 10},
        {"exactly at the threshold", 22, 30, 2, 20},
        {"past the threshold", 23, 30, 2, 23},
        {"on a target", 10, 30, 0, 10},
        {"pixels, not frames", 25, 60, 8, 25},
        {"below every target", -3, 30, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapFrame(c.candidate, targets, 30, c.zoom, c.threshold), c.snapped);
    }
    EXPECT_EQ(snapFrame(7, {}, 30, 30, 12), 7);
}

TEST(ViewSnapFrame, AgreesWithTheScanOnRandomCandidates) {
    // The fixed seed repeats the same draws on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 random(95);
    std::uniform_int_distribution<int> frame(-50, 2000);
    // Draws 0 to 3, so a test for 0 succeeds about one time in four.
    std::uniform_int_distribution<int> coin(0, 3);
    const double rates[] = {24, 29.97, 30, 60};
    const double zooms[] = {3, 17.5, 100, 1440};
    std::vector<double> targets;
    for (int i = 0; i < 400; ++i) {
        const double t = frame(random);
        targets.push_back(coin(random) == 0 ? t + 0.5 : t);
        // A neighbour so close that both may fall on the same pixel: the later must win.
        if (coin(random) == 0) targets.push_back(std::nextafter(targets.back(), 1e9));
    }
    // std::unique drops adjacent duplicates only, so sorting has to come first. The ascending
    // order is also what makes the scan prefer the later target.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    // The upper bound is inclusive, and stopping at size - 2 keeps k + 1 a valid index. This needs
    // at least two targets, since the unsigned subtraction would wrap below that.
    std::uniform_int_distribution<std::size_t> pair(0, targets.size() - 2);

    for (int i = 0; i < 10000; ++i) {
        const double fps = rates[i % 4];
        // Dividing by 4 first makes the zoom change once per round of frame rates, so 16
        // iterations cover all 16 pairs. Using i % 4 for both would tie each rate to a single
        // zoom.
        const double zoom = zooms[(i / 4) % 4];
        double candidate = frame(random) + (coin(random) == 0 ? 0.5 : 0);
        if (i % 7 == 0) {
            // Exactly between two neighbours: both are equally near.
            const std::size_t k = pair(random);
            candidate = (targets[k] + targets[k + 1]) / 2;
        }
        // Steps through 0, 3, 6, 9 and 12 px; at 0 a target has to fall on the candidate's own
        // pixel position to be taken.
        const double threshold = (i % 5) * 3.0;
        // Exact equality is meant: either function returns one of the targets or the untouched
        // candidate, so there is no rounding to allow for.
        EXPECT_EQ(snapFrame(candidate, targets, fps, zoom, threshold),
                  scanSnap(candidate, targets, fps, zoom, threshold))
            << candidate << " at " << fps << " fps, zoom " << zoom << ", threshold " << threshold;
    }
}

TEST(ViewSnapMoveIn, SnapsByEitherEdgeAndNeverBeforeZero) {
    struct Case {
        const char* name;
        std::vector<double> targets;
        double rawIn;
        double len;
        double threshold;
        double in;
    };
    // One frame is one pixel here, and the tail is rawIn + len. For rawIn 52 and len 30 the head
    // is 2 px from 50 and the tail, at 82, is 1 px from 83, so the tail wins and the clip starts
    // at 83 - 30 = 53. In the rejected row the tail at 13 reaches 9, but that would put the start
    // at -1, so 3 is kept.
    const Case cases[] = {
        {"a head on a target beats a tail 1 px away", {0, 30, 61}, 30, 30, 12, 30},
        {"the tail snaps alone", {0, 100}, 68, 30, 12, 70},
        {"both snap, the tail is nearer", {0, 50, 83}, 52, 30, 12, 53},
        {"both snap equally near: the head", {0, 50, 84}, 52, 30, 12, 50},
        {"neither", {0, 100}, 40, 10, 12, 40},
        {"never below 0", {0, 40}, -5, 10, 3, 0},
        {"a tail snap below 0 is rejected", {9}, 3, 10, 5, 3},
        {"a tail landing exactly on 0", {10}, 2, 10, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapMoveIn(c.rawIn, c.len, c.targets, 30, 30, c.threshold), c.in);
    }
}

// The band runs from gain 2 at fraction 0, the top, down to gain 0 at fraction 1, so gain 0.5 lies
// at 1 - 0.5 / 2 = 0.75. Values outside are clamped. NaN becomes a usable number both ways: as a
// gain it gives 0.5, the place of gain 1, and as a fraction it gives 2.
TEST(ViewVolumeBand, GainAndFractionMeetOnOneAxis) {
    struct Case {
        // A gain in the first loop and a fraction in the second; out is the other of the two.
        double in;
        double out;
    };
    for (const Case& c : std::vector<Case>{{1, 0.5}, {3, 0}, {-1, 1}, {0.5, 0.75}, {NaN, 0.5}}) {
        SCOPED_TRACE(c.in);
        EXPECT_DOUBLE_EQ(bandFrac(c.in), c.out);
    }
    for (const Case& c :
         std::vector<Case>{{0.25, 1.5}, {0, 2}, {1, 0}, {-2, 2}, {9, 0}, {NaN, 2}}) {
        SCOPED_TRACE(c.in);
        EXPECT_DOUBLE_EQ(bandGain(c.in), c.out);
    }
    EXPECT_DOUBLE_EQ(bandGain(bandFrac(1.3)), 1.3);
}

TEST(ViewZoomBar, TheThumbCoversTheVisibleShareOfTheContent) {
    struct Case {
        const char* name;
        ZoomView view;
        double left;
        double width;
    };
    // A view lists scroll and width in pixels, then px/s, then the length in seconds. With 10 px/s
    // and 100 s the content is 1000 px, so 250 and 500 px become 0.25 and 0.5. 100 px of 10,000
    // would be 1 % and is raised to 2 %. A length of 0 gives a full-width thumb.
    const Case cases[] = {
        {"an empty timeline", {0, 500, 10, 0}, 0, 1},
        {"half shown from a quarter", {250, 500, 10, 100}, 0.25, 0.5},
        {"never narrower than 2 %", {0, 100, 10, 1000}, 0, 0.02},
        {"scrolled past the end", {5000, 500, 10, 100}, 1, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZoomThumb thumb = zoomThumb(c.view);
        EXPECT_DOUBLE_EQ(thumb.left, c.left);
        EXPECT_DOUBLE_EQ(thumb.width, c.width);
    }
    const ZoomView view{250, 500, 10, 100};
    // The fraction is taken of the whole 1000 px of content and clamped to 0 and 1 first, so 1.7
    // gives 1000, not the content less the visible width.
    EXPECT_DOUBLE_EQ(zoomPan(view, 0.5), 500);
    EXPECT_DOUBLE_EQ(zoomPan(view, -0.3), 0);
    EXPECT_DOUBLE_EQ(zoomPan(view, 1.7), 1000);
}

// The dragged edge goes to fraction f of the timeline and the zoom follows from the span left:
// right edge to 50 s leaves 25 s in 500 px, so 20 px/s. When a zoom limit interferes, the dragged
// edge gives way: left edge to 74 s would need 500 px/s, the limit of 100 shows 5 s, and the view
// starts at 70 instead.
TEST(ViewZoomBar, AResizeKeepsTheFarEdgeAndAtLeast50Ms) {
    // 25 s to 75 s of a 100 s timeline are visible, 500 px wide.
    const ZoomView view{250, 500, 10, 100};
    struct Case {
        const char* name;
        ZoomEdge edge;
        double f;
        double minZoom;
        double maxZoom;
        double zoom;
        double startSec;  // the left edge of the view afterwards
        double endSec;    // and the right
    };
    const Case cases[] = {
        {"right edge in", ZoomEdge::Right, 0.5, 1, 1000, 20, 25, 50},
        {"left edge in", ZoomEdge::Left, 0.5, 1, 1000, 20, 50, 75},
        {"left edge past the right one", ZoomEdge::Left, 0.9, 1, 1e6, 10000, 74.95, 75},
        {"right edge past the left one", ZoomEdge::Right, 0.1, 1, 1e6, 10000, 25, 25.05},
        {"clamped in, right end kept", ZoomEdge::Left, 0.74, 1, 100, 100, 70, 75},
        {"clamped out, left end kept", ZoomEdge::Right, 1, 8, 100, 8, 25, 87.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZoomChange change = zoomResize(view, c.edge, c.f, c.minZoom, c.maxZoom);
        EXPECT_DOUBLE_EQ(change.zoom, c.zoom);
        // The scroll offset is in pixels at the new zoom, so dividing by that zoom gives seconds
        // on the timeline. The tolerance covers the rounding of that trip, for example with 74.95.
        EXPECT_NEAR(change.scrollLeft / change.zoom, c.startSec, 1e-9);
        EXPECT_NEAR((change.scrollLeft + view.clientWidth) / change.zoom, c.endSec, 1e-9);
    }
    // Never scrolled before the start.
    EXPECT_EQ(zoomResize({0, 500, 10, 100}, ZoomEdge::Left, 0, 1, 4).scrollLeft, 0);
}

TEST(ViewMarquee, TouchingCountsAndSmallBoxesAreClicks) {
    EXPECT_EQ(normalizeBox(30, 5, 10, 25), (Box{10, 5, 30, 25}));
    // A span gives both x values and then both y values after its id, while a Box gives x and y of
    // one corner and then of the other. Mixing up the two orders still compiles.
    const std::vector<Span> spans = {
        {"left", 0, 10, 0, 10},      // its right edge touches the box
        {"inside", 12, 18, 2, 8},    // wholly within
        {"wide", -500, 900, 0, 10},  // wider than the box both ways
        {"below", 12, 18, 21, 30},   // one pixel under it
        {"top", 15, 16, -10, 0},     // its bottom touches the box's top
    };
    // The ids come back in the order of the spans, not by position.
    EXPECT_EQ(idsInBox(spans, {10, 0, 20, 20}),
              (std::vector<std::string>{"left", "inside", "wide", "top"}));
    // Each axis is measured on its own against a default of 4 px: 3 by 3 is a click although its
    // diagonal exceeds 4, while 4 by 0 is already a drag.
    EXPECT_FALSE(isMarqueeDrag({0, 0, 3, 3}));
    EXPECT_TRUE(isMarqueeDrag({0, 0, 4, 0}));
    EXPECT_TRUE(isMarqueeDrag({7, 2, 7, 6}));
    EXPECT_FALSE(isMarqueeDrag({0, 0, 7, 7}, 8));
}

TEST(ViewRazor, CutsOnlyStrictlyInsideTheClip) {
    const Clip ten(clip("a", 10, 20));
    struct Case {
        double frame;
        std::optional<double> cut;
    };
    // The frame is rounded first and compared with the edges afterwards: 9.6 becomes 10 and 19.5
    // becomes 20, both edges, so neither cuts, while 10.5 becomes 11 and does. Checking before
    // rounding would let 19.5 through and leave an empty right half.
    const Case cases[] = {
        {9.6, std::nullopt},  {20.2, std::nullopt}, {12.4, 12},          {10.5, 11},
        {19.5, std::nullopt}, {19.4, 19},           {NaN, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(razorFrame(ten, c.frame), c.cut);
    }
    // Without an out point there is no inside to cut.
    EXPECT_EQ(razorFrame(Clip(Json{{"id", "b"}, {"timeline_in", 10}}), 12), std::nullopt);
}

// The group is listed from the top down. The moved track goes to the rounded, clamped slot, and
// the old z values are then dealt out again in the same descending order. Moving b to 1.6 means
// slot 2: the order a, c, b, d receives 5, 3, 1, 0, and only c (3) and b (1) differ from before.
// No new z value appears, so gaps in the scale survive.
TEST(ViewReorderZ, DealsTheGroupsOwnZValuesFromTheTop) {
    struct Case {
        const char* name;
        std::vector<TrackZ> group;
        const char* moved;
        double to;
        std::vector<TrackZ> changed;
    };
    const Case cases[] = {
        {"v2 to the top", {{"v1", 2}, {"v2", 1}}, "v2", 0, {{"v2", 2}, {"v1", 1}}},
        {"its own slot", {{"v1", 2}, {"v2", 1}}, "v1", 0.4, {}},
        {"absent", {{"v1", 2}, {"v2", 1}}, "v9", 0, {}},
        {"only the changed, in the new order",
         {{"a", 5}, {"b", 3}, {"c", 1}, {"d", 0}},
         "b",
         1.6,
         {{"c", 3}, {"b", 1}}},
        {"past the end", {{"a", 7}, {"b", 4}, {"c", 2}}, "a", 9, {{"b", 7}, {"c", 4}, {"a", 2}}},
        {"uneven scale kept", {{"t1", 9}, {"v1", 2}}, "v1", -3, {{"v1", 9}, {"t1", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reorderZ(c.group, c.moved, c.to), c.changed);
    }
}

TEST(ViewLabels, TracksAreNumberedPerKindInArrayOrder) {
    // The key is erased to tell a missing kind from an empty one. A missing kind counts as video
    // and continues that numbering as v3; an empty one is labelled x1.
    Json noKind = track("v3", "", Json::array());
    noKind.erase("kind");
    const auto timeline = doc(Json::array({
        track("v1", "video", Json::array()),
        track("a1", "audio", Json::array()),
        track("v2", "video", Json::array()),
        track("t1", "text", Json::array()),
        track("e1", "émoji", Json::array()),
        noKind,
        track("x1", "", Json::array()),
        track("f1", "🎬fx", Json::array()),
        Json{{"kind", "audio"}, {"clips", Json::array()}},
    }));
    // The prefix is the first whole character of the kind, not its first byte: é and 🎬 take
    // several bytes in UTF-8 and would be cut apart otherwise. The last track has no id but still
    // gets its number, a2.
    EXPECT_EQ(trackLabels(timeline->tracks()),
              (std::vector<std::string>{"v1", "a1", "v2", "t1", "é1", "v3", "x1", "🎬1", "a2"}));
    const auto byId = trackLabelById(timeline->tracks());
    EXPECT_EQ(byId.size(), 8u) << "the track without an id is left out";
    EXPECT_EQ(byId.at("v3"), "v3");
    EXPECT_EQ(byId.at("f1"), "🎬1");
}

TEST(ViewLabels, ClipsReadTheirTextOrTheirMediasName) {
    const MediaNames names = {{"media_ab12", "Beach take.mov"}};
    struct Case {
        const char* name;
        Json clip;
        const char* label;
    };
    // A text clip shows its words, looked up one level deeper when they sit in an object; a number
    // is no text, so the kind is shown. Other clips show the name stored for their media id, or
    // else the last part of the reference after a slash or backslash. With no reference the kind
    // is used, and "clip" when that is missing too.
    const Case cases[] = {
        {"text clip", {{"kind", "text"}, {"text", "Hello"}}, "Hello"},
        {"text clip with content", {{"kind", "text"}, {"content", "Hi"}}, "Hi"},
        {"object content", {{"kind", "text"}, {"content", {{"content", "Inner"}}}}, "Inner"},
        {"object text", {{"kind", "text"}, {"text", {{"text", "Deep"}}}}, "Deep"},
        {"text clip without words", {{"kind", "text"}, {"text", 5}}, "text"},
        {"library id with a name",
         {{"kind", "video"}, {"media_ref", "media_ab12"}},
         "Beach take.mov"},
        {"library id without one", {{"kind", "video"}, {"media_ref", "media_ff00"}}, "media_ff00"},
        {"Windows path",
         {{"kind", "audio"}, {"media_ref", R"(C:\Users\me\Music\song.wav)"}},
         "song.wav"},
        {"project path", {{"kind", "video"}, {"media_ref", "library/a/clip.mp4"}}, "clip.mp4"},
        {"no reference", {{"kind", "video"}, {"media_ref", ""}}, "video"},
        {"nothing at all", Json::object(), "clip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipLabel(Clip(c.clip), &names), c.label);
    }
    // Without a name table even a known id is shown as it stands.
    EXPECT_EQ(clipLabel(Clip(Json{{"media_ref", "media_ab12"}})), "media_ab12");

    // The second argument is the fallback for a clip without an id. A numeric id is turned into
    // text, 7 into "7", rather than treated as missing.
    EXPECT_EQ(clipId(Clip(Json{{"id", "c7"}}), "v1:0"), "c7");
    EXPECT_EQ(clipId(Clip(Json{{"id", 7}}), "v1:0"), "7");
    EXPECT_EQ(clipId(Clip(Json::object()), "v1:0"), "v1:0");
}

TEST(ViewLabels, FindsAClipWithItsTrack) {
    const auto timeline = doc(Json::array({
        track("v1", "video", Json::array({clip("a", 0, 10)})),
        track("a1", "audio", Json::array({clip("b", 0, 10), clip("a", 20, 30)})),
    }));
    const auto found = findClipWithTrack(timeline->tracks(), "b");
    // Fatal, because the next lines dereference the result.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->trackId, "a1");
    EXPECT_EQ(found->clip, timeline->tracks()[1]->clips()[0]);
    EXPECT_EQ(findClipWithTrack(timeline->tracks(), "a")->trackId, "v1") << "the first match";
    EXPECT_FALSE(findClipWithTrack(timeline->tracks(), "zz"));
    // An empty id is a lookup that finds nothing, not a wildcard for the first clip.
    EXPECT_FALSE(findClipWithTrack(timeline->tracks(), ""));
}

}  // namespace
}  // namespace reelmint
