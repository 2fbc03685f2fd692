/*
 * Shows the frames of a preview client in a box that is fitted to the view or zoomed, and saves a
 * thumbnail once changes settle. The setters store a value; relayout then sizes the box, push asks
 * the client for the timeline at the current time, and scheduleThumbnail restarts a delay. Frames
 * come back the other way: the client's callback requests a repaint, and the box takes the picture
 * from the mailbox as it paints. Without a client the widget still lays itself out and shows the
 * error line.
 */
#include "ui/stage/preview_canvas.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <cmath>
#include <exception>
#include <utility>

#include "lib/async.h"
#include "lib/paths.h"
#include "storage/project_lock.h"
#include "ui/stage/canvas_geometry.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int CORNER_PX = 8;

QCoro::Task<void> writeThumbnailBytes(ProjectStorePtr store, QByteArray bytes) {
    co_await store->writeBytesAtomic(joinPath(store->projectDir(), INTERNAL_DIR, "thumbnail.jpg"),
                                     std::move(bytes));
}

// Captures the picture and writes it as the project's thumbnail; any failure is ignored.
QCoro::Task<void> refreshThumbnail(QCoro::Task<std::optional<QByteArray>> capture,
                                   ProjectStorePtr store) {
    try {
        const std::optional<QByteArray> bytes = co_await std::move(capture);
        if (!bytes || bytes->isEmpty()) co_return;
        // The lambda is not a coroutine itself; it hands copies of its captures to one, which
        // therefore does not depend on the lambda staying alive.
        auto write = [store, data = *bytes] { return writeThumbnailBytes(store, data); };
        QCoro::Task<void> locked = withProjectLock(store->projectDir(), std::move(write));
        co_await std::move(locked);
    } catch (...) {
        // A thumbnail that cannot be written leaves the old one.
    }
}

}  // namespace

void paintPreviewFrame(QPainter& painter, const QRect& box, const QImage& frame) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(box), CORNER_PX, CORNER_PX);
    painter.setClipPath(corners);
    painter.fillRect(box, Qt::black);
    if (!frame.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(box), frame);
    }
    painter.restore();
}

// The picture: black with rounded corners, the newest frame scaled to fill it.
class PreviewCanvas::Box : public QWidget {
public:
    explicit Box(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

    FrameMailbox* mailbox = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        if (mailbox)
            if (std::optional<QImage> next = mailbox->take()) frame_ = std::move(*next);
        QPainter painter(this);
        // The attribute set in the constructor tells Qt not to clear the background, so the
        // corners outside the rounded clip must be filled here.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        paintPreviewFrame(painter, rect(), frame_);
    }

private:
    QImage frame_;  // kept for repaints until a newer one arrives
};

PreviewCanvas::PreviewCanvas(PreviewClientDeps deps, QWidget* parent,
                             std::chrono::milliseconds thumbnailDelay)
    : QScrollArea(parent) {
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);  // centred when it fits, scrollable from its edge when not
    setFrameShape(QFrame::NoFrame);
    box_ = new Box(this);
    setWidget(box_);

    error_ = new QLabel(box_);
    error_->setTextFormat(Qt::PlainText);
    error_->setAttribute(Qt::WA_TransparentForMouseEvents);
    error_->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; background: transparent;")
                              .arg(theme::AMBER.css()));
    error_->hide();

    thumbnailTimer_.setSingleShot(true);
    thumbnailTimer_.setInterval(thumbnailDelay);
    connect(&thumbnailTimer_, &QTimer::timeout, this, [this] { writeThumbnail(); });

    // A callback may still be called after the canvas is gone; the weak pointer expires with
    // alive_, and the callback then touches nothing.
    std::weak_ptr<bool> alive = alive_;
    deps.onError = [this, alive](std::string message) {
        if (alive.lock()) showError(message);
    };
    deps.onStalled = [this, alive](bool stalled) {
        if (alive.lock() && onStalled_) onStalled_(stalled);
    };
    deps.onRendered = [this, alive](double) {
        if (alive.lock()) box_->update();
    };
    try {
        client_ = createPreviewClient(std::move(deps));
        box_->mailbox = &client_->frames();
    } catch (const std::exception& e) {
        showError(e.what());
    }
    relayout();
}

PreviewCanvas::~PreviewCanvas() {
    thumbnailTimer_.stop();
    *alive_ = false;
    // Letting go of alive_ first silences the callbacks, including those that dispose might set
    // off.
    alive_.reset();
    if (client_) client_->dispose();
    // The box is destroyed with the base class, after client_, so it must not keep a pointer into
    // the client.
    box_->mailbox = nullptr;
}

void PreviewCanvas::showError(const std::string& message) {
    error_->setText(QStringLiteral("Preview unavailable: ") + QString::fromStdString(message));
    error_->adjustSize();
    error_->show();
    relayout();
}

QString PreviewCanvas::errorText() const {
    // isHidden asks about the label alone, so the text is given even while the whole stage is not
    // on screen.
    return error_->isHidden() ? QString() : error_->text();
}

QWidget* PreviewCanvas::pictureBox() const {
    return box_;
}

void PreviewCanvas::setStore(ProjectStorePtr store) {
    store_ = std::move(store);
    if (client_) client_->setStore(store_);
    scheduleThumbnail();
}

void PreviewCanvas::setTimeline(TimelinePtr timeline) {
    // Compared before the move below empties the argument. The same pointer still gets laid out
    // and pushed, but does not put off the thumbnail.
    const bool changed = timeline != timeline_;
    timeline_ = std::move(timeline);
    relayout();
    push();
    if (changed) scheduleThumbnail();
}

void PreviewCanvas::setTime(double seconds) {
    if (seconds == time_) return;
    time_ = seconds;
    push();
}

void PreviewCanvas::setZoom(std::optional<double> zoom) {
    zoom_ = zoom;
    relayout();
}

void PreviewCanvas::setOnStalled(std::function<void(bool)> fn) {
    onStalled_ = std::move(fn);
}

void PreviewCanvas::push() {
    if (client_ && timeline_) client_->render(timeline_, time_);
}

bool PreviewCanvas::viewportEvent(QEvent* event) {
    const bool handled = QScrollArea::viewportEvent(event);
    // "fit" is measured against the view, which scroll bars coming and going also resize.
    if (event->type() == QEvent::Resize) relayout();
    return handled;
}

void PreviewCanvas::relayout() {
    const QSizeF canvas = stageCanvasSize(timeline_);
    QSizeF size;
    // A zoom of 0.5 turns 1080 by 1920 into 540 by 960, whatever the view's size.
    if (zoom_) {
        size = canvas * *zoom_;
    } else {
        const QSize view = viewport()->size();
        size =
            canvasRectInView(view.width(), view.height(), canvas.width(), canvas.height()).size();
    }
    const QSize whole(std::max(0, int(std::lround(size.width()))),
                      std::max(0, int(std::lround(size.height()))));
    // A resize can make scroll bars come or go and lead back here through viewportEvent; a size
    // already reached is not set again.
    if (box_->size() != whole) box_->resize(whole);
    error_->move(8, std::max(0, whole.height() - error_->height() - 8));
}

void PreviewCanvas::scheduleThumbnail() {
    // Stopping first makes each change restart the delay, so a quick run of edits gives one write,
    // and it drops a pending write when there is nothing left to capture.
    thumbnailTimer_.stop();
    if (!store_ || !timeline_ || timeline_->tracks().empty() || !client_) return;
    thumbnailTimer_.start();
}

void PreviewCanvas::writeThumbnail() {
    if (!client_ || !store_) return;
    fireAndForget(refreshThumbnail(client_->capture(), store_));
}

}  // namespace reelmint
