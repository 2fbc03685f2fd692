// The stage's picture with a scripted worker: its box for "fit" and numeric zooms, the
// error line, the thumbnail written a while after the last change, and frames painted
// from the mailbox.
#include "ui/stage/preview_canvas.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <chrono>
#include <memory>

#include "support/fake_preview_worker.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"
#include "ui/stage/canvas_geometry.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::spinUntil;

// Holds one empty video track, because a document with no tracks never schedules a thumbnail. A
// null `canvas` gives the default size, which the cases below show to be 1080 by 1920.
TimelinePtr sized(Json canvas) {
    return test::doc(Json::array({test::track("v1", "video", Json::array())}))
        ->with("canvas", std::move(canvas));
}

TEST(CanvasRectInView, LetterboxesAndCentres) {
    // Height limits here: 1000 / 1920 scales 1080 to 562.5, and half of the 437.5 left over is the
    // 218.75 margin.
    EXPECT_EQ(canvasRectInView(1000, 1000, 1080, 1920), QRectF(218.75, 0, 562.5, 1000));
    EXPECT_EQ(canvasRectInView(1000, 300, 1920, 1080),
              QRectF(233.3333333333333, 0, 533.3333333333334, 300));
    // A zero view side or a negative canvas side yields an empty rectangle instead of a division
    // by zero or a mirrored box.
    EXPECT_EQ(canvasRectInView(0, 300, 1920, 1080), QRectF());
    EXPECT_EQ(canvasRectInView(100, 300, 1920, -1), QRectF());
}

class PreviewCanvasTest : public ::testing::Test {
protected:
    // Sends "init" to the worker before returning, so a test must script failures and capture
    // answers first.
    std::unique_ptr<PreviewCanvas> make(std::chrono::milliseconds thumbnailDelay = 2s) {
        PreviewClientDeps deps;
        deps.createWorker = worker.factory();
        auto canvas = std::make_unique<PreviewCanvas>(std::move(deps), nullptr, thumbnailDelay);
        // In a 600 by 1000 view a 1080 by 1920 canvas is limited by height (562.5 rounds to 563),
        // a 1920 by 1080 one by width (337.5 rounds to 338).
        canvas->resize(600, 1000);
        canvas->show();
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(spinUntil([&] { return !worker.received().empty(); }));  // "init"
        return canvas;
    }

    // A fixture member, so it outlives the canvas each test body holds locally.
    test::FakePreviewWorker worker;
};

TEST_F(PreviewCanvasTest, TheBoxFitsOrFollowsTheZoomCentredOrScrollable) {
    struct Case {
        const char* name;
        Json canvas;
        // No value means "fit"; a number is view pixels per canvas pixel, so 0.25 turns 1080 by
        // 1920 into 270 by 480.
        std::optional<double> zoom;
        QSize box;
        bool scrolls;
    };
    const std::vector<Case> cases{
        {"fit, default canvas", Json(nullptr), std::nullopt, QSize(563, 1000), false},
        {"fit, bad numbers", Json{{"width", "wide"}, {"height", true}}, std::nullopt,
         QSize(563, 1000), false},
        {"fit, landscape", Json{{"width", 1920}, {"height", 1080}, {"fps", 30}}, std::nullopt,
         QSize(600, 338), false},
        {"25%", Json(nullptr), 0.25, QSize(270, 480), false},
        {"100%", Json{{"width", 1080}, {"height", 1920}, {"fps", 30}}, 1.0, QSize(1080, 1920),
         true},
    };
    // One canvas serves all the cases, so each also checks the change from the box before it.
    auto canvas = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas->setZoom(c.zoom);
        canvas->setTimeline(sized(c.canvas));
        EXPECT_EQ(canvas->pictureBox()->size(), c.box);
        // Read after the new box is laid out, since scroll bars can take room from the viewport.
        const QSize view = canvas->viewport()->size();
        if (!c.scrolls) {
            // Centred: equal margins on both sides (within the rounding of one pixel).
            const QRect at = canvas->pictureBox()->geometry();
            // QRect::right() is left + width - 1, hence the extra 1. A 563 wide box in 600 leaves
            // 37 pixels, split 18 and 19.
            EXPECT_LE(std::abs(at.left() - (view.width() - at.right() - 1)), 1);
            EXPECT_LE(std::abs(at.top() - (view.height() - at.bottom() - 1)), 1);
        } else {
            // Scrollable to every edge, not clipped at the top left.
            EXPECT_EQ(canvas->horizontalScrollBar()->maximum(), c.box.width() - view.width());
            EXPECT_EQ(canvas->verticalScrollBar()->maximum(), c.box.height() - view.height());
        }
    }
    // "fit" follows the view.
    canvas->setZoom(std::nullopt);
    canvas->setTimeline(sized(Json(nullptr)));
    canvas->resize(300, 1000);
    // At 300 wide the width becomes the limit, so the box must span the viewport without another
    // setZoom or setTimeline.
    EXPECT_EQ(canvas->pictureBox()->width(), canvas->viewport()->width());
}

TEST_F(PreviewCanvasTest, ErrorsShowAsPlainText) {
    // The markup in the message would turn bold if the label guessed its format, as QLabel does by
    // default.
    worker.failInit("<b>no GL</b>");
    auto canvas = make();
    ASSERT_TRUE(spinUntil([&] { return !canvas->errorText().isEmpty(); }));
    EXPECT_EQ(canvas->errorText(), "Preview unavailable: <b>no GL</b>");
    EXPECT_EQ(canvas->findChild<QLabel*>()->textFormat(), Qt::PlainText);

    // The real worker, when none is given; it cannot draw on the offscreen platform.
    PreviewCanvas real({}, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !real.errorText().isEmpty(); }));
    EXPECT_EQ(real.errorText(), "Preview unavailable: WebGL2 is not available in this environment");
}

TEST_F(PreviewCanvasTest, RapidEditsWriteOneThumbnailAfterTheLast) {
    auto memory = std::make_shared<test::MemoryFs>();
    memory->addDir("/p/internals");
    // The length is explicit: two bytes from the escapes plus five letters.
    const QByteArray jpeg("\xff\xd8thumb", 7);
    int asked = 0;
    worker.answerCaptures([&](const PreviewCapture& c) {
        ++asked;
        return PreviewCaptured{c.requestId, jpeg, {}};
    });
    auto canvas = make(150ms);
    canvas->setStore(ProjectStoreAccess::create("/p", memory));
    EXPECT_FALSE(canvas->thumbnailPending());  // no timeline yet
    canvas->setTimeline(test::doc(Json::array()));
    EXPECT_FALSE(canvas->thumbnailPending());  // no tracks: nothing worth a thumbnail
    for (int i = 0; i < 5; ++i) {
        // The changing "edit" value makes each document differ from the last.
        canvas->setTimeline(sized(Json(nullptr))->with("edit", i));
        // The condition never holds, so this just runs the event loop for 40 ms. Five rounds take
        // about 200 ms, longer than the 150 ms delay, so a capture would have been asked for
        // already if edits did not restart the wait.
        spinUntil([] { return false; }, 40ms);
    }
    EXPECT_EQ(asked, 0);
    // Waits for the file, not the request, because the write comes after the capture is answered.
    ASSERT_TRUE(
        spinUntil([&] { return memory->fileText("/p/internals/thumbnail.jpg").has_value(); }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(*memory->fileText("/p/internals/thumbnail.jpg"), jpeg.toStdString());
    EXPECT_EQ(worker.receivedOf<PreviewCapture>().at(0).maxEdge, std::nullopt);
}

TEST_F(PreviewCanvasTest, PaintsTheNewestFrameFromTheMailbox) {
    auto canvas = make();
    canvas->setZoom(0.25);
    canvas->setTimeline(sized(Json(nullptr)));
    worker.drawFrames(3, 1ms, QSize(1080, 1920));
    ASSERT_TRUE(spinUntil([&] { return worker.framesDrawn() == 3; }));
    // Drawn frames may still sit in the mailbox; it is empty only once the canvas has taken the
    // newest.
    ASSERT_TRUE(spinUntil([&] { return !canvas->client()->frames().holdsFrame(); }));
    const QImage shown = canvas->pictureBox()->grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(0x40, 0x40, 0x40));
    // Of the three frames drawn, the other two must have been released.
    EXPECT_EQ(worker.framesAlive(), 1);  // the painted one, kept for repaints
}

}  // namespace
}  // namespace reelmint
