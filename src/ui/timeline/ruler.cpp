/*
 * Paints the time ruler with its playhead and presents the playhead to screen readers as a slider.
 * The setters store a new scale, range or playhead and ask for a repaint, of the whole widget or,
 * for the playhead, of two narrow strips; paintEvent then draws from those fields. Time is kept in
 * seconds, and the frame rate serves only to place the range, which comes in frames. Mouse events
 * are passed on unread to one handler.
 */
#include "ui/timeline/ruler.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <array>
#include <cmath>

#include "timeline/view/view_math.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int DOT = 12;
// Labels stay at least this far apart.
constexpr double LABEL_GAP_PX = 72;

// The small addition absorbs the rounding left by adding up marks, so 2.9999999999 reads 0:03 and
// not 0:02. Hours appear only when needed: 65 gives 1:05 and 3725 gives 1:02:05.
QString timeText(double seconds) {
    const auto whole = static_cast<long long>(std::floor(seconds + 1e-9));
    const long long h = whole / 3600;
    const long long m = (whole / 60) % 60;
    const long long s = whole % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

class RulerAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit RulerAccessible(Ruler* ruler)
        : QAccessibleWidget(ruler, QAccessible::Slider), ruler_(ruler) {}
    // Qt reaches the value methods only through this cast; without it the slider would have a role
    // but no value interface.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(seconds());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return seconds(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return QVariant(); }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    long long seconds() const { return static_cast<long long>(std::floor(ruler_->playhead())); }
    Ruler* ruler_;
};

// Returning null for other objects lets Qt go on to its other factories.
QAccessibleInterface* rulerAccessible(const QString&, QObject* object) {
    if (auto* ruler = qobject_cast<Ruler*>(object)) return new RulerAccessible(ruler);
    return nullptr;
}

}  // namespace

Ruler::Ruler(QWidget* parent) : QWidget(parent) {
    // The static initialiser runs once, so a second ruler does not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&rulerAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("ruler"));
    setAccessibleName(QStringLiteral("timeline scrubber"));
    setCursor(Qt::OpenHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Ruler::setScale(double fps, double zoom, double scrollX) {
    if (fps == fps_ && zoom == zoom_ && scrollX == scrollX_) return;
    fps_ = fps;
    zoom_ = zoom;
    scrollX_ = scrollX;
    update();
}

// Covers the dot with room to spare on both sides: for x 100 it spans pixels 93 to 107, while the
// dot reaches from 94.5 to 106.5.
QRect Ruler::playheadRect(double seconds) const {
    const double x = secToX(seconds, zoom_, scrollX_);
    return QRect(static_cast<int>(std::floor(x)) - DOT / 2 - 1, 0, DOT + 3, height());
}

double Ruler::playheadX() const {
    return secToX(playhead_, zoom_, scrollX_);
}

void Ruler::setPlayhead(double seconds) {
    if (seconds == playhead_) return;
    // The old strip must be taken before playhead_ changes, or the old line would stay on screen.
    const QRect before = playheadRect(playhead_);
    playhead_ = seconds;
    update(before);
    update(playheadRect(playhead_));
}

void Ruler::setRange(std::optional<FrameRange> range) {
    if (range == range_) return;
    range_ = range;
    update();
}

void Ruler::setGrabbing(bool grabbing) {
    setCursor(grabbing ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
}

void Ruler::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setClipRect(event->rect());
    // The widget is marked opaque, so Qt clears nothing beforehand and this fill has to cover the
    // whole area.
    p.fillRect(rect(), theme::PANEL.toQColor());
    p.fillRect(QRect(0, height() - 1, width(), 1), theme::EDGE.toQColor());
    if (range_) {
        const double x0 = frameToX(range_->startFrame, fps_, zoom_, scrollX_);
        const double x1 = frameToX(range_->endFrame, fps_, zoom_, scrollX_);
        // A very short range still gets 2 px, so it stays visible when zoomed far out.
        const QRectF r(x0, 0, std::max(2.0, x1 - x0), height());
        p.fillRect(r, theme::ACCENT.toQColor(0.18));
        p.fillRect(QRectF(r.left(), 0, 1, height()), theme::ACCENT.toQColor(0.8));
        p.fillRect(QRectF(r.right() - 1, 0, 1, height()), theme::ACCENT.toQColor(0.8));
    }
    // A label step of whole seconds that keeps labels apart, with five minor marks each.
    static constexpr std::array<double, 13> STEPS{1,   2,   5,   10,  15,   30,  60,
                                                  120, 300, 600, 900, 1800, 3600};
    // Takes the first step that is wide enough. At 40 px/s a step of 1 s is 40 px, too narrow, and
    // 2 s is 80 px, so labels come every 2 s and marks every 0.4 s. If none fits, the step is one
    // hour.
    double step = STEPS.back();
    for (const double s : STEPS)
        if (s * zoom_ >= LABEL_GAP_PX) {
            step = s;
            break;
        }
    const double minor = step / 5;
    const double firstSec =
        std::floor(xToSec(event->rect().left(), zoom_, scrollX_) / minor) * minor;
    const double lastSec = xToSec(event->rect().right(), zoom_, scrollX_);
    p.setFont(theme::uiFont(theme::TEXT_MICRO));
    for (double sec = std::max(0.0, firstSec); sec <= lastSec + minor; sec += minor) {
        const double x = std::floor(secToX(sec, zoom_, scrollX_)) + 0.5;
        // sec is a running sum of fractions and may miss the exact multiple, so a mark counts as
        // major when it lies within half a minor step of one.
        const bool major = std::fabs(std::remainder(sec, step)) < minor / 2;
        p.setPen(theme::GREY_600.toQColor());
        p.drawLine(QPointF(x, height() - (major ? 8 : 4)), QPointF(x, height() - 1));
        if (major) {
            p.setPen(theme::INK_DIM.toQColor());
            p.drawText(QRectF(x + 3, 0, LABEL_GAP_PX, height() - 4),
                       Qt::AlignLeft | Qt::AlignVCenter, timeText(sec));
        }
    }
    // The playhead: a red line and a red dot on top.
    const double x = std::floor(secToX(playhead_, zoom_, scrollX_));
    p.fillRect(QRectF(x, 0, 1, height()), theme::RED.toQColor());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::RED.toQColor());
    p.drawEllipse(QRectF(x + 0.5 - DOT / 2.0, 0, DOT, DOT));
}

void Ruler::mousePressEvent(QMouseEvent* event) {
    if (onMouse_) onMouse_(*event);
}

void Ruler::mouseMoveEvent(QMouseEvent* event) {
    if (onMouse_) onMouse_(*event);
}

void Ruler::mouseReleaseEvent(QMouseEvent* event) {
    if (onMouse_) onMouse_(*event);
}

}  // namespace reelmint
