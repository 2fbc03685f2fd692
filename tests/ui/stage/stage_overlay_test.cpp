// Direct manipulation on the stage with real mouse events on the overlay's own grips, over a
// preview canvas with a scripted worker and a real editor store, document and engine.
#include "ui/stage/stage_overlay.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <memory>
#include <numbers>

#include "preview/asset_dims.h"
#include "store/editor/editor_fixture.h"
#include "support/artifacts.h"
#include "support/fake_preview_worker.h"
#include "timeline/model/timeline_draft.h"
#include "ui/stage/preview_canvas.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;
using test::spinUntil;

// A picture clip of the whole 90 frames at the given box.
Json picture(const std::string& id, const std::string& kind, const std::string& ref, Json x,
             double y, double scale) {
    Json extra{{"kind", kind},
               {"media_ref", ref},
               {"transform", {{"position", {{"x", std::move(x)}, {"y", y}}}, {"scale", scale}}}};
    if (kind == "video") {
        extra["source_in"] = 0;
        extra["source_out"] = 90;
    }
    return test::clip(id, 0, 90, extra);
}

// v1: "a" at (0.3, 0.3); v2 above it: "b" at (0.4, 0.4); v3, hidden and topmost: "h" over
// the whole canvas. Each box is 0.4 of the canvas; the sources fill their boxes.
TimelinePtr stage(Json bX = 0.4, Json v2Extra = Json::object()) {
    Json v2 = {{"z", 1}};
    v2.update(v2Extra);
    return test::doc(Json::array({
        test::track("v1", "video",
                    Json::array({picture("a", "video", "stage-a.mp4", 0.3, 0.3, 0.4)}), {{"z", 0}}),
        test::track("v2", "video",
                    Json::array({picture("b", "image", "stage-b.png", std::move(bX), 0.4, 0.4)}),
                    v2),
        test::track("v3", "video", Json::array({picture("h", "video", "stage-h.mp4", 0.5, 0.5, 1)}),
                    {{"z", 5}, {"hidden", true}}),
    }));
}

class StageOverlayTest : public test::EditorStoreTest {
protected:
    void SetUp() override {
        setAssetDims("stage-a.mp4", {1080, 1920});
        setAssetDims("stage-b.png", {1080, 1920});
        setAssetDims("stage-h.mp4", {1080, 1920});
    }

    // Opens the project over `timeline` and lays the overlay over a half-size canvas: 540 by
    // 960 view pixels, so a normalised point (x, y) sits at (540 x, 960 y).
    void mount(const TimelinePtr& timeline) {
        open(timeline);
        editor = activate();
        PreviewClientDeps deps;
        deps.createWorker = worker.factory();
        canvas = std::make_unique<PreviewCanvas>(std::move(deps));
        canvas->resize(600, 1000);
        canvas->setZoom(0.5);
        canvas->setStore(editor->state().store);
        canvas->setTimeline(editor->state().timeline);
        overlay = new StageOverlay(canvas->pictureBox());
        canvas->show();
        ASSERT_TRUE(spinUntil([&] { return !worker.received().empty(); }));  // "init"
        ASSERT_EQ(canvas->pictureBox()->size(), QSize(540, 960));
        ASSERT_EQ(overlay->size(), QSize(540, 960));
    }

    QWidget* grip(const QString& name) const {
        for (QWidget* w : overlay->findChildren<QWidget*>())
            if (w->accessibleName() == name) return w;
        ADD_FAILURE() << "no grip " << name.toStdString();
        return nullptr;
    }

    static QPoint at(double x, double y) {
        return QPoint(int(std::lround(x * 540)), int(std::lround(y * 960)));
    }

    // A press on `target`, moves through the way and a release, all in overlay pixels.
    void drag(QWidget* target, QPoint from, QPoint to) {
        QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(overlay, from));
        QTest::mouseMove(target, target->mapFrom(overlay, (from + to) / 2));
        QTest::mouseMove(target, target->mapFrom(overlay, to));
        QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(overlay, to));
    }

    void clickCanvas(QPoint p) { QTest::mouseClick(overlay, Qt::LeftButton, {}, p); }

    // Lets the write of a release land and the gesture end.
    void settled() {
        EXPECT_TRUE(
            spinUntil([&] { return !editor->state().gestureActive && !overlay->hasGhost(); }));
        settle();
    }

    ClipPtr clipNamed(const std::string& id) const {
        for (const TrackPtr& t : editor->state().timeline->tracks())
            for (const ClipPtr& c : t->clips())
                if (c->id() == id) return c;
        return nullptr;
    }

    std::uint64_t revision() const {
        return document->timeline() ? document->timeline()->revision() : 0;
    }

    test::FakePreviewWorker worker;
    EditorStorePtr editor;
    std::unique_ptr<PreviewCanvas> canvas;
    StageOverlay* overlay = nullptr;
};

TEST_F(StageOverlayTest, ClicksSelectTheTopmostVisibleClipAndWriteNothing) {
    mount(stage());
    // a and b both lie under (0.3, 0.3): v2 is higher. The hidden v3 covers everything and
    // is never picked.
    clickCanvas(at(0.3, 0.3));
    EXPECT_EQ(editor->state().selection, "b");
    EXPECT_EQ(overlay->shownShape(), QRectF(108, 192, 216, 384));
    EXPECT_EQ(grip("selected clip")->property("clipId").toString(), "b");
    EXPECT_EQ(grip("selected clip")->property("angle").toString(), "0.00");
    clickCanvas(at(0.12, 0.12));
    EXPECT_EQ(editor->state().selection, "a");

    // A click on the box without movement: no write, no undo entry, the gesture over.
    QTest::mouseClick(grip("selected clip"), Qt::LeftButton);
    EXPECT_FALSE(editor->state().gestureActive);
    EXPECT_FALSE(overlay->hasGhost());
    EXPECT_EQ(revision(), 0u);
    EXPECT_FALSE(document->timeline() && document->timeline()->canUndo());

    // Empty canvas (only the hidden clip there) clears the selection.
    clickCanvas(at(0.9, 0.9));
    EXPECT_EQ(editor->state().selection, std::nullopt);
    EXPECT_TRUE(overlay->shownShape().isEmpty());
    EXPECT_FALSE(grip("selected clip")->isVisible());
}

TEST_F(StageOverlayTest, ATwoPixelDragWritesOneMove) {
    mount(stage());
    clickCanvas(at(0.4, 0.55));
    ASSERT_EQ(editor->state().selection, "b");
    drag(grip("selected clip"), at(0.4, 0.4), at(0.4, 0.4) + QPoint(2, 0));
    settled();
    EXPECT_EQ(revision(), 1u);
    const Json& transform = clipNamed("b")->json()["transform"];
    EXPECT_NEAR(transform["position"]["x"].get<double>(), 0.4 + 2.0 / 540, 1e-9);
    EXPECT_EQ(transform["position"]["y"], 0.4);
    EXPECT_EQ(transform["scale"], 0.4);  // a move writes no scale
    EXPECT_FALSE(transform.contains("scale_x"));
}

TEST_F(StageOverlayTest, DraggingAnAnimatedPositionStampsAKeyAtThePlayhead) {
    const Json keys = Json::array({{{"t", 0}, {"v", 0.4}}, {{"t", 60}, {"v", 0.6}}});
    mount(stage(keys));
    editor->setPlayhead(10.0 / 30);
    clickCanvas(at(0.41, 0.55));
    ASSERT_EQ(editor->state().selection, "b");
    const double liveX = 0.4 + 0.2 * 10 / 60;  // the curve at frame 10
    drag(grip("selected clip"), at(liveX, 0.4), at(liveX, 0.4) + QPoint(10, 0));
    settled();
    const Json& position = clipNamed("b")->json()["transform"]["position"];
    ASSERT_TRUE(position["x"].is_array());
    ASSERT_EQ(position["x"].size(), 3u);
    EXPECT_EQ(position["x"][0], keys[0]);
    EXPECT_EQ(position["x"][1]["t"], 10);
    EXPECT_NEAR(position["x"][1]["v"].get<double>(), liveX + 10.0 / 540, 1e-9);
    EXPECT_EQ(position["x"][2], keys[1]);
    EXPECT_EQ(position["y"], 0.4);  // a plain value stays plain
}

TEST_F(StageOverlayTest, TheKnobTurnedBy44DegreesWrites45) {
    mount(stage());
    clickCanvas(at(0.4, 0.55));
    QWidget* knob = grip("rotate");
    ASSERT_TRUE(knob->isVisible());
    EXPECT_EQ(knob->toolTip(), "Drag to rotate — snaps every 15°");
    const QPointF centre(216, 384);
    const QPoint grab = knob->geometry().center();
    const double radius = centre.y() - grab.y();
    const double turn = 44 * std::numbers::pi / 180;
    const QPoint to(int(std::lround(centre.x() + radius * std::sin(turn))),
                    int(std::lround(centre.y() - radius * std::cos(turn))));
    QTest::mousePress(knob, Qt::LeftButton, {}, knob->mapFrom(overlay, grab));
    QTest::mouseMove(knob, knob->mapFrom(overlay, to));
    EXPECT_DOUBLE_EQ(overlay->shownAngle(), 45);
    EXPECT_EQ(grip("selected clip")->property("angle").toString(), "45.00");
    QTest::mouseRelease(knob, Qt::LeftButton, {}, knob->mapFrom(overlay, to));
    settled();
    EXPECT_EQ(clipNamed("b")->json()["rotate"], 45);
    EXPECT_EQ(revision(), 1u);

    // Rotated: the outline is the turned polygon; the screenshot shows it.
    overlay->update();
    canvas->grab().save(test::artifactPath("stage-rotated.png"));
}

TEST_F(StageOverlayTest, ARefusedWriteClearsTheGhost) {
    mount(stage(0.4, {{"locked", true}}));
    clickCanvas(at(0.4, 0.55));
    ASSERT_EQ(editor->state().selection, "b");
    QWidget* corner = grip("scale br");
    const QPoint from = corner->geometry().center();
    QTest::mousePress(corner, Qt::LeftButton, {}, corner->mapFrom(overlay, from));
    QTest::mouseMove(corner, corner->mapFrom(overlay, from + QPoint(40, 40)));
    EXPECT_TRUE(overlay->hasGhost());
    EXPECT_TRUE(editor->state().gestureActive);
    QTest::mouseRelease(corner, Qt::LeftButton, {},
                        corner->mapFrom(overlay, from + QPoint(40, 40)));
    settled();
    EXPECT_EQ(revision(), 0u);
    EXPECT_EQ(clipNamed("b")->json()["transform"]["scale"], 0.4);
    EXPECT_EQ(overlay->shownShape(), QRectF(108, 192, 216, 384));  // back on the clip
}

TEST_F(StageOverlayTest, AnAgentEditDuringADragShowsAfterTheRelease) {
    mount(stage());
    clickCanvas(at(0.4, 0.55));
    const TimelinePtr before = editor->state().timeline;
    QWidget* box = grip("selected clip");
    QTest::mousePress(box, Qt::LeftButton, {}, box->mapFrom(overlay, at(0.4, 0.4)));
    QTest::mouseMove(box, box->mapFrom(overlay, at(0.4, 0.4) + QPoint(5, 0)));
    ASSERT_EQ(runUntilDone(applyOp(store, "agent move", test::moveTo(0, 100)))["ok"], true);
    settle();
    EXPECT_EQ(editor->state().timeline, before);  // held: the ghost is not pulled away
    EXPECT_TRUE(overlay->hasGhost());
    QTest::mouseRelease(box, Qt::LeftButton, {},
                        box->mapFrom(overlay, at(0.4, 0.4) + QPoint(5, 0)));
    settled();
    EXPECT_EQ(clipNamed("a")->timelineIn(), 100);
    EXPECT_NEAR(clipNamed("b")->json()["transform"]["position"]["x"].get<double>(), 0.4 + 5.0 / 540,
                1e-9);
    EXPECT_EQ(revision(), 2u);
}

TEST_F(StageOverlayTest, AGestureThatLosesItsPointerEndsWithoutAWrite) {
    const std::vector<std::pair<const char*, std::function<void(StageOverlay*, QWidget*)>>> ways{
        {"the overlay hidden", [](StageOverlay* o, QWidget*) { o->hide(); }},
        {"the grab lost", [](StageOverlay*, QWidget* grip) {
             QEvent lost(QEvent::UngrabMouse);
             QCoreApplication::sendEvent(grip, &lost);
         }}};
    for (const auto& [name, lose] : ways) {
        SCOPED_TRACE(name);
        mount(stage());
        clickCanvas(at(0.4, 0.55));
        QWidget* box = grip("selected clip");
        QTest::mousePress(box, Qt::LeftButton, {}, box->mapFrom(overlay, at(0.4, 0.4)));
        QTest::mouseMove(box, box->mapFrom(overlay, at(0.4, 0.4) + QPoint(30, 0)));
        ASSERT_TRUE(editor->state().gestureActive);
        lose(overlay, box);
        EXPECT_FALSE(editor->state().gestureActive);
        EXPECT_FALSE(overlay->gestureInProgress());
        EXPECT_FALSE(overlay->hasGhost());
        // A release that still arrives writes nothing.
        QTest::mouseRelease(box, Qt::LeftButton, {},
                            box->mapFrom(overlay, at(0.4, 0.4) + QPoint(30, 0)));
        settle();
        EXPECT_EQ(revision(), 0u);
        // The store no longer holds updates back: an agent edit shows at once.
        ASSERT_EQ(runUntilDone(applyOp(store, "agent move", test::moveTo(0, 100)))["ok"], true);
        EXPECT_EQ(clipNamed("a")->timelineIn(), 100);
        canvas.reset();
    }
}

TEST_F(StageOverlayTest, HandlesAndCropModeAsShown) {
    mount(stage());
    worker.drawFrames(1, 1ms, QSize(1080, 1920));
    ASSERT_TRUE(spinUntil([&] { return worker.framesDrawn() == 1; }));
    clickCanvas(at(0.4, 0.55));
    for (const char* name : {"scale tl", "scale tr", "scale bl", "scale br", "rotate"})
        EXPECT_TRUE(grip(name)->isVisible()) << name;
    EXPECT_EQ(grip("scale tl")->cursor().shape(), Qt::SizeFDiagCursor);
    EXPECT_EQ(grip("scale tr")->cursor().shape(), Qt::SizeBDiagCursor);
    EXPECT_EQ(grip("scale br")->geometry(), QRect(319, 571, 10, 10));
    canvas->grab().save(test::artifactPath("stage-selected.png"));

    overlay->setCropMode(true);
    for (const char* name : {"scale tl", "rotate"}) EXPECT_FALSE(grip(name)->isVisible()) << name;
    for (const char* name : {"crop left", "crop right", "crop top", "crop bottom"})
        EXPECT_TRUE(grip(name)->isVisible()) << name;
    EXPECT_EQ(grip("crop left")->cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(grip("crop top")->cursor().shape(), Qt::SizeVerCursor);
    // Half the box long, 6 px wide, reaching 3 px outside its edge.
    EXPECT_EQ(grip("crop left")->geometry(), QRect(105, 288, 6, 192));
    canvas->grab().save(test::artifactPath("stage-crop.png"));

    // Cropping the right edge in by a tenth of the canvas.
    QWidget* right = grip("crop right");
    const QPoint from = right->geometry().center();
    drag(right, from, from - QPoint(54, 0));
    settled();
    const Json& crop = clipNamed("b")->json()["crop"];
    EXPECT_NEAR(crop["right"].get<double>(), 0.1, 1e-9);
    EXPECT_EQ(crop["left"], 0);
}

}  // namespace
}  // namespace reelmint
