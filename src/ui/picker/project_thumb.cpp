/*
 * Loads a project's thumbnail in the background and paints it in a rounded box. The constructor
 * copies the file path and the box's size in device pixels into a pool job, so the job never
 * touches the widget. deliverThumb() awaits the image and passes it to take(), which stores it,
 * marks the widget settled and asks for a repaint. Painting depends only on image_: while that is
 * null, the grey fill is all that shows.
 */
#include "ui/picker/project_thumb.h"

#include <qcoro/qcorotask.h>

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

#include "lib/async.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr qreal THUMB_RADIUS = 6;
constexpr int THUMB_ALLOCATION_LIMIT_MB = 64;

// `take` comes in as a function because ProjectThumb::take() is private: the lambda made in the
// constructor may call it, this free function may not.
QCoro::Task<void> deliverThumb(QPointer<ProjectThumb> thumb, QCoro::Task<QImage> decoding,
                               std::function<void(ProjectThumb*, QImage)> take) {
    QImage image = co_await std::move(decoding);
    // The widget may be deleted while the decode runs; the QPointer is then null and the image is
    // dropped.
    if (thumb) take(thumb.data(), std::move(image));
}

}  // namespace

QImage decodeThumbnail(const QString& file, QSize deviceBox) {
    QImageReader reader(file);
    // A header that lies about its size must not make the decoder allocate for it.
    reader.setAllocationLimit(THUMB_ALLOCATION_LIMIT_MB);
    const QSize source = reader.size();
    if (!source.isValid() || source.width() > MAX_THUMB_SOURCE_EDGE ||
        source.height() > MAX_THUMB_SOURCE_EDGE)
        return {};
    // The larger ratio makes both sides reach the box. A 400x200 source for a 50x50 box gives
    // max(0.125, 0.25) = 0.25, so it decodes to 100x50. At 1 or more the source keeps its own size
    // and painting enlarges it.
    const double scale = std::max(double(deviceBox.width()) / source.width(),
                                  double(deviceBox.height()) / source.height());
    if (scale < 1)
        reader.setScaledSize(QSize(std::max(1, int(std::ceil(source.width() * scale))),
                                   std::max(1, int(std::ceil(source.height() * scale)))));
    return reader.read();
}

ProjectThumb::ProjectThumb(const QString& projectDir, int size, QWidget* parent, QThreadPool* pool)
    : QWidget(parent), size_(size) {
    setObjectName(QStringLiteral("projectThumb"));
    setFixedSize(size, size);
    if (projectDir.isEmpty()) {
        // Settled from the start, and decoded() is never emitted on this path, so a caller must
        // check settled() before waiting for the signal.
        settled_ = true;
        return;
    }
    const QString file = projectDir + QStringLiteral("/internals/thumbnail.jpg");
    const qreal ratio = devicePixelRatioF();
    // Rounded up to whole device pixels: a size of 36 at a ratio of 1.5 decodes for 54x54.
    const QSize box(int(std::ceil(size * ratio)), int(std::ceil(size * ratio)));
    auto work = [file, box] { return decodeThumbnail(file, box); };
    QCoro::Task<QImage> decoding = runInPool(std::move(work), pool);
    auto take = [](ProjectThumb* thumb, QImage image) { thumb->take(std::move(image)); };
    fireAndForget(deliverThumb(QPointer<ProjectThumb>(this), std::move(decoding), take));
}

QSize ProjectThumb::sizeHint() const {
    return {size_, size_};
}

void ProjectThumb::take(QImage image) {
    image_ = std::move(image);
    // Set before the signal, so slots already see the final state.
    settled_ = true;
    update();
    Q_EMIT decoded();
}

void ProjectThumb::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    QPainterPath clip;
    clip.addRoundedRect(box, THUMB_RADIUS, THUMB_RADIUS);
    painter.setClipPath(clip);
    painter.fillRect(box, theme::GREY_800.toQColor());
    if (image_.isNull()) return;
    // Cover: the picture fills the box, its overflow cut evenly on both sides.
    const QSizeF covered = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // A 100x50 image in a 36x36 box is covered at 72x36, so the target starts at x = 18 - 36 = -18
    // and the clip cuts 18 from each side.
    const QRectF target(box.center().x() - covered.width() / 2,
                        box.center().y() - covered.height() / 2, covered.width(), covered.height());
    painter.drawImage(target, image_);
}

}  // namespace reelmint
