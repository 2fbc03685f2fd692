// The stage's manipulation numbers: pictures inside their boxes, handles kept on the canvas,
// snapping, the magnification rail, rotation snaps, crop limits, hit-testing and what a
// finished drag writes.
#include "preview/stage_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "support/timeline_builders.h"
#include "timeline/edit/magnification.h"

namespace reelmint {
namespace {

constexpr Rect CANVAS{0, 0, 1080, 1920};

ClipPtr makeClip(Json extra) {
    return Clip::make(test::clip("c", 0, 30, std::move(extra)));
}

TEST(StageGeometry, AZeroRotationLeavesThePointBitForBit) {
    const StagePoint p{0.1 + 0.2, 1.0 / 3};
    const StagePoint same = rotatePoint(p, {7.25, -3.5}, 0);
    EXPECT_EQ(std::memcmp(&same, &p, sizeof p), 0);
    const Rect r{10.1, 20.3, 30.7, 40.9};
    const auto corners = rotatedCorners(r, 0);
    EXPECT_EQ(corners[0], (StagePoint{r.x, r.y}));
    EXPECT_EQ(corners[3], (StagePoint{r.x + r.w, r.y + r.h}));
    // A quarter turn clockwise (y down): straight up becomes straight right.
    const StagePoint turned = rotatePoint({0, -1}, {0, 0}, std::numbers::pi / 2);
    EXPECT_NEAR(turned.x, 1, 1e-12);
    EXPECT_NEAR(turned.y, 0, 1e-12);
}

TEST(StageGeometry, AnglesAndRotationSnaps) {
    EXPECT_DOUBLE_EQ(angleFromCentre({0, 0}, {0, -5}), 0);
    EXPECT_DOUBLE_EQ(angleFromCentre({0, 0}, {5, 0}), 90);
    EXPECT_DOUBLE_EQ(angleFromCentre({0, 0}, {0, 5}), 180);
    EXPECT_DOUBLE_EQ(angleFromCentre({0, 0}, {-5, 0}), -90);

    struct Case {
        double deg;
        double want;
    };
    for (const Case& c : std::vector<Case>{{44, 45},
                                           {40, 40},
                                           {41, 45},
                                           {-44, -45},
                                           {3.9, 0},
                                           {-4, 0},
                                           {97.5, 97.5},
                                           {181, 180}}) {
        SCOPED_TRACE(c.deg);
        EXPECT_DOUBLE_EQ(snapDegrees(c.deg, 15, 4), c.want);
    }
    EXPECT_DOUBLE_EQ(snapDegrees(44, 0, 4), 44);
    EXPECT_DOUBLE_EQ(snapDegrees(44, 15, 0), 44);

    // The knob grabbed 10 degrees off straight up: the pointer carried 44 degrees further
    // round snaps to 45, 40 further stays at 40, and the grab itself turns nothing.
    const StagePoint centre{100, 100};
    const auto at = [&](double deg) {
        const double r = deg * std::numbers::pi / 180;
        return StagePoint{centre.x + 50 * std::sin(r), centre.y - 50 * std::cos(r)};
    };
    EXPECT_NEAR(rotationFor(0, 10, centre, at(54)), 45, 1e-9);
    EXPECT_NEAR(rotationFor(0, 10, centre, at(50)), 40, 1e-9);
    EXPECT_NEAR(rotationFor(30, 10, centre, at(10)), 30, 1e-9);  // no jump on the grab
}

TEST(StageGeometry, CropEdgesNeverMeet) {
    struct Case {
        const char* name;
        CropEdges start;
        CropEdge edge;
        double d;
        CropEdges want;
    };
    const std::vector<Case> cases{
        {"right grows inward on a leftward drag, up to 1 - left - 0.01",
         {0.49, 0.2, 0, 0},
         CropEdge::Right,
         -0.9,
         {0.49, 0.5, 0, 0}},
        {"left moves with the pointer", {0.1, 0, 0, 0}, CropEdge::Left, 0.15, {0.25, 0, 0, 0}},
        {"left never below 0", {0.1, 0, 0, 0}, CropEdge::Left, -0.5, {0, 0, 0, 0}},
        {"bottom grows on an upward drag",
         {0, 0, 0.3, 0},
         CropEdge::Bottom,
         -0.2,
         {0, 0, 0.3, 0.2}},
        {"top capped at 0.99 alone", {0, 0, 0, 0}, CropEdge::Top, 5, {0, 0, 0.99, 0}},
        {"edges outside (0, 1) count as 0", {-0.5, 1.5, 1, 0}, CropEdge::Top, 0.1, {0, 0, 0.1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CropEdges got = croppedFractions(c.start, c.edge, c.d);
        EXPECT_NEAR(got.left, c.want.left, 1e-12);
        EXPECT_NEAR(got.right, c.want.right, 1e-12);
        EXPECT_NEAR(got.top, c.want.top, 1e-12);
        EXPECT_NEAR(got.bottom, c.want.bottom, 1e-12);
    }
}

TEST(StageGeometry, ResizeFollowsTheCornerAndNeverCollapses) {
    const NormBox start{0.5, 0.5, 0.4, 0.2, 0.3};
    // Past the opposite corner, however far: 0.05 a side, the opposite corner held.
    const NormBox collapsed = resizedBox(start, Corner::BottomRight, -3, -3);
    EXPECT_NEAR(collapsed.w, MIN_BOX, 1e-12);
    EXPECT_NEAR(collapsed.h, MIN_BOX, 1e-12);
    EXPECT_NEAR(collapsed.cx - collapsed.w / 2, 0.3, 1e-12);
    EXPECT_NEAR(collapsed.cy - collapsed.h / 2, 0.4, 1e-12);
    EXPECT_EQ(collapsed.rotate, 0.3);

    // Free: the dragged corner goes exactly where the pointer went.
    const NormBox free = resizedBox(start, Corner::TopLeft, -0.1, 0.05);
    EXPECT_NEAR(free.cx - free.w / 2, 0.2, 1e-12);
    EXPECT_NEAR(free.cy - free.h / 2, 0.45, 1e-12);
    EXPECT_NEAR(free.cx + free.w / 2, 0.7, 1e-12);

    // Aspect 2: a mostly horizontal pull sets the height from the width, moving the
    // dragged side's bottom; a mostly vertical one the width from the height.
    const NormBox wide = resizedBox(start, Corner::BottomRight, 0.2, 0, {2.0});
    EXPECT_NEAR(wide.w, 0.6, 1e-12);
    EXPECT_NEAR(wide.h, 0.3, 1e-12);
    EXPECT_NEAR(wide.cy - wide.h / 2, 0.4, 1e-12);
    const NormBox tall = resizedBox(start, Corner::TopLeft, 0, -0.2, {2.0});
    EXPECT_NEAR(tall.h, 0.4, 1e-12);
    EXPECT_NEAR(tall.w, 0.8, 1e-12);
    EXPECT_NEAR(tall.cx + tall.w / 2, 0.7, 1e-12);  // the right edge held
}

TEST(StageGeometry, MovesSnapToEdgesWithinEightViewPixelsAndTheCentreWins) {
    const double snap = SNAP_PX / CANVAS.w;
    const NormBox half{0.3, 0.5, 0.5, 0.5};
    struct Case {
        const char* name;
        double dxPx;
        double wantCx;
        bool guide;
    };
    // The half-width box's left edge starts 54 px from the canvas's left side.
    const std::vector<Case> cases{
        {"left edge 7 px off snaps to 0", -47, 0.25, false},
        {"left edge 9 px off stays", -45, 0.3 - 45 / 1080.0, false},
        {"centre 7.5 px off the middle snaps there", 216 - 7.5, 0.5, true},
        {"centre 8.5 px off stays", 216 - 8.5, 0.5 - 8.5 / 1080.0, false},
        {"right edge 7.5 px short of the side snaps to it", 486 - 7.5, 0.75, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MovedBox moved = movedBox(half, c.dxPx / CANVAS.w, 0.001, snap);
        EXPECT_NEAR(moved.box.cx, c.wantCx, 1e-12);
        EXPECT_EQ(moved.guideX, c.guide);
        EXPECT_TRUE(moved.guideY);  // the vertical centre stayed within the distance
    }
    // Without a distance nothing snaps.
    EXPECT_NEAR(movedBox(half, 0.2 - 1e-9, 0, 0).box.cx, 0.5 - 1e-9, 1e-15);
}

TEST(StageGeometry, AStillInAFullCanvasBoxHasItsHandlesOnThePicture) {
    const ClipPtr still = makeClip({{"kind", "image"}, {"media_ref", "s.png"}});
    const PictureBox boxes = pictureBoxOf(*still, 0, 1080, 1920, AssetDims{726, 612});
    EXPECT_EQ(boxes.box, (NormBox{0.5, 0.5, 1, 1, 0}));
    const Rect view = normBoxToView(boxes.pic, CANVAS);
    EXPECT_NEAR(view.w, 1080, 1e-9);
    EXPECT_NEAR(view.h, 1080.0 * 612 / 726, 1e-9);  // 910.4
    const auto handles = handlePositions(clampedRect(view, CANVAS), CANVAS);
    EXPECT_NEAR(handles[0].y, (1920 - view.h) / 2, 1e-9);
    EXPECT_NEAR(handles[3].y, (1920 + view.h) / 2, 1e-9);
    // The box is drawn where the picture is, and grows back into the transform box.
    EXPECT_EQ(growBox(boxes.pic, boxes.shrink), boxes.box);
    // Without a known size the picture is the box.
    EXPECT_EQ(pictureBoxOf(*still, 0, 1080, 1920, std::nullopt).pic, boxes.box);
    // Cover fills the box; a crop narrows a contained picture.
    EXPECT_EQ(pictureShrink(boxes.box, 1080, 1920, AssetDims{726, 612}, "cover", {}), Shrink{});
    const Shrink cropped =
        pictureShrink(boxes.box, 1080, 1920, AssetDims{1080, 1920}, "contain", {0.25, 0.25, 0, 0});
    EXPECT_NEAR(cropped.x, 0.5, 1e-12);
    EXPECT_NEAR(cropped.y, 1, 1e-12);
}

TEST(StageGeometry, ABoxPastTheFrameKeepsItsHandlesOnTheCanvas) {
    const ClipPtr big = makeClip({{"transform", {{"scale", 2}}}});
    const PictureBox boxes = pictureBoxOf(*big, 0, 1080, 1920, std::nullopt);
    const Rect view = normBoxToView(boxes.pic, CANVAS);
    EXPECT_EQ(view, (Rect{-540, -960, 2160, 3840}));
    const Rect shape = clampedRect(view, CANVAS);
    EXPECT_EQ(shape, CANVAS);
    for (const StagePoint& p : handlePositions(shape, CANVAS, 0.4)) {
        const StagePoint at = handleOrigin(p, CANVAS, HANDLE_PX);
        EXPECT_GE(at.x, 0);
        EXPECT_LE(at.x + HANDLE_PX, 1080);
        EXPECT_GE(at.y, 0);
        EXPECT_LE(at.y + HANDLE_PX, 1920);
    }
    // The knob 22 px above a top edge at the canvas's top is pulled back inside.
    const StagePoint knob =
        handleOrigin(rotationHandlePoint(shape, 0, ROTATE_ARM_PX), CANVAS, HANDLE_PX);
    EXPECT_EQ(knob, (StagePoint{535, 0}));
    // A bound no larger than the handle centres it.
    EXPECT_EQ(handleOrigin({3, 3}, Rect{0, 0, 6, 40}, HANDLE_PX), (StagePoint{-2, 0}));
    // Resizing still follows the pointer, not the clamped outline.
    const NormBox resized = resizedBox(boxes.pic, Corner::BottomRight, -0.1, -0.1);
    EXPECT_NEAR(resized.cx + resized.w / 2, 1.4, 1e-12);
    EXPECT_NEAR(resized.cy + resized.h / 2, 1.4, 1e-12);
}

TEST(StageGeometry, ScalingA480pSourceRailsAtSixTimesAboutTheHeldCorner) {
    const AssetDims src{854, 480};
    const ClipPtr clip = makeClip({{"kind", "video"}, {"media_ref", "m.mp4"}});
    const PictureBox start = pictureBoxOf(*clip, 0, 1080, 1920, src);
    const double aspect = start.pic.w / start.pic.h;
    const NormBox dragged = resizedBox(start.pic, Corner::BottomRight, 8, 8, {aspect});
    const NormBox ghost =
        railedBox(dragged, Corner::BottomRight, start.shrink, 1080, 1920, src, "contain");
    // Railed: the top left corner held, magnification exactly at the ceiling.
    EXPECT_NEAR(ghost.cx - ghost.w / 2, start.pic.cx - start.pic.w / 2, 1e-9);
    EXPECT_NEAR(ghost.cy - ghost.h / 2, start.pic.cy - start.pic.h / 2, 1e-9);
    const NormBox box = growBox(ghost, start.shrink);
    EXPECT_NEAR(fitScale({box.w * 1080, box.h * 1920}, {src.w, src.h}, "contain"),
                MAX_MAGNIFICATION, 1e-9);
    // A smaller drag is left alone.
    const NormBox small = resizedBox(start.pic, Corner::BottomRight, 0.2, 0, {aspect});
    EXPECT_EQ(railedBox(small, Corner::BottomRight, start.shrink, 1080, 1920, src, "contain"),
              small);

    // What the release writes draws exactly the ghost.
    const Json props = transformProperties(*clip, box, 0, true);
    const ClipPtr written = clip->with("transform", props["transform"]);
    const PictureBox after = pictureBoxOf(*written, 0, 1080, 1920, src);
    EXPECT_NEAR(after.pic.cx, ghost.cx, 1e-12);
    EXPECT_NEAR(after.pic.cy, ghost.cy, 1e-12);
    EXPECT_NEAR(after.pic.w, ghost.w, 1e-12);
    EXPECT_NEAR(after.pic.h, ghost.h, 1e-12);
}

TEST(StageGeometry, WritesStampKeyframesAndKeepEverythingElse) {
    const Json curve =
        Json::array({{{"t", 0}, {"v", 0.2}}, {{"t", 20}, {"v", 0.8}, {"ease", "hold"}}});
    const ClipPtr animated = makeClip({{"transform",
                                        {{"anchor", "keep"},
                                         {"position", {{"x", curve}, {"y", 0.5}, {"z", 3}}},
                                         {"scale", 1.5}}}});
    const NormBox box{0.25, 0.75, 0.4, 0.6, 0};

    const Json moved = transformProperties(*animated, box, 10, false);
    const Json want = {{"anchor", "keep"},
                       {"position",
                        {{"x", Json::array({{{"t", 0}, {"v", 0.2}},
                                            {{"t", 10}, {"v", 0.25}},
                                            {{"t", 20}, {"v", 0.8}, {"ease", "hold"}}})},
                         {"y", 0.75},
                         {"z", 3}}},
                       {"scale", 1.5}};
    EXPECT_EQ(moved, (Json{{"transform", want}}));

    // A scale stamps onto scale_x where it exists, else onto scale.
    const ClipPtr scaled = makeClip({{"transform", {{"scale", curve}, {"scale_y", 2}}}});
    const Json sized = transformProperties(*scaled, box, 20, true)["transform"];
    EXPECT_EQ(sized["scale_x"],
              Json::array({{{"t", 0}, {"v", 0.2}}, {{"t", 20}, {"v", 0.4}, {"ease", "hold"}}}));
    EXPECT_EQ(sized["scale_y"], 0.6);
    EXPECT_EQ(sized["scale"], curve);

    // Without a transform: plain numbers.
    EXPECT_EQ(transformProperties(*makeClip({}), box, 5, false),
              (Json{{"transform", {{"position", {{"x", 0.25}, {"y", 0.75}}}}}}));
    EXPECT_EQ(stampValue(Json(7), 3, 45), Json(45));
    EXPECT_EQ(stampValue(Json(nullptr), 3, 45), Json(45));
}

TEST(StageGeometry, OnlyVisiblePictureClipsAreGrabbedAndTheHigherZWins) {
    const auto pic = [](const std::string& id, Json extra = Json::object()) {
        extra["kind"] = extra.value("kind", "video");
        extra["media_ref"] = id + ".mp4";
        return test::clip(id, 0, 30, extra);
    };
    const TimelinePtr t = test::doc(Json::array({
        test::track("v1", "video", Json::array({pic("low"), pic("off", {{"disabled", true}})}),
                    {{"z", 0}}),
        test::track(
            "v2", "video",
            Json::array({pic("high"),
                         test::clip("late", 30, 60, {{"kind", "image"}, {"media_ref", "s.png"}})}),
            {{"z", 2}}),
        test::track("v3", "video", Json::array({pic("hidden")}), {{"z", 9}, {"hidden", true}}),
        test::track("t1", "text", Json::array({pic("words", {{"kind", "text"}})}), {{"z", 5}}),
        test::track("a1", "audio", Json::array({pic("sound", {{"kind", "audio"}})})),
    }));
    const auto idsAt = [&](double frame) {
        std::vector<std::string> ids;
        for (const StageClip& c : stageClipsAt(*t, frame)) ids.push_back(c.clip->id());
        return ids;
    };
    EXPECT_EQ(idsAt(29), (std::vector<std::string>{"low", "high"}));
    EXPECT_EQ(idsAt(30), (std::vector<std::string>{"late"}));  // spans are half-open
    EXPECT_EQ(stageClipsAt(*t, 29)[1].z, 2);
    // Solo on v1 leaves v2's clip out too.
    const TimelinePtr solo = t->withTrack(0, t->tracks()[0]->with("solo", true));
    std::vector<std::string> soloIds;
    for (const StageClip& c : stageClipsAt(*solo, 0)) soloIds.push_back(c.clip->id());
    EXPECT_EQ(soloIds, (std::vector<std::string>{"low"}));

    std::vector<HitEntry> entries{{"low", {0, 0, 100, 100}, 0},
                                  {"high", {50, 50, 100, 100}, 2},
                                  {"twin", {50, 50, 100, 100}, 2}};
    EXPECT_EQ(hitTest(entries, 60, 60), "high");  // higher z; of equal z the first
    EXPECT_EQ(hitTest(entries, 10, 10), "low");
    EXPECT_EQ(hitTest(entries, 150, 150), "high");  // edges count
    EXPECT_EQ(hitTest(entries, 151, 150), std::nullopt);
}

}  // namespace
}  // namespace reelmint
