/*
 * Maps a row-height factor to a thumb position and a pointer position back to a factor. The mouse
 * handlers feed applyPointer(), which turns y into a factor for choose(); choose() stores it
 * through setValue() and then emits valueChanged(). Values from outside enter at setValue()
 * directly. Painting and pointer reading both measure against barRect(), so a change to the bar's
 * geometry keeps them in agreement.
 */
#include "ui/timeline/vzoom.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <utility>

#include "lib/numbers.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int BAR_W = 12;
constexpr int THUMB_H = 20;
constexpr int CAP_H = 6;
constexpr int ICON_H = 14;  // a line of 10 px type
// Room above and below the bar for the half of the thumb that overhangs it at either end.
constexpr int OVERHANG = THUMB_H / 2;
constexpr int WIDTH = 18;  // two fit the timeline's 36 px height column

constexpr double SPAN = VZoom::MAX_VALUE - VZoom::MIN_VALUE;

// 0 at the bottom of the range and 1 at the top: a factor of 1 gives (1 - 0.5) / 2.5 = 0.2. The
// clamp matters because setValue() stores what it is given, and a value out of range would put the
// thumb off the bar.
double fractionOf(double value) {
    return std::clamp((value - VZoom::MIN_VALUE) / SPAN, 0.0, 1.0);
}

// Screen readers hear the factor in percent, as the value rounded from value x 100.
double percentOf(double value) {
    return jsRound(value * 100);
}

class VZoomAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit VZoomAccessible(VZoom* slider)
        : QAccessibleWidget(slider, QAccessible::Slider), slider_(slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast to the base comes before the conversion to void*: with two base classes the
        // value interface lies at another address than `this`, and Qt casts the pointer straight
        // back to that interface.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(percentOf(slider_->value()));
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return percentOf(slider_->value()); }
    // Requests from assistive tools to set the value are ignored; they can read it but not change
    // it.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return percentOf(VZoom::MAX_VALUE); }
    QVariant minimumValue() const override { return percentOf(VZoom::MIN_VALUE); }
    QVariant minimumStepSize() const override { return 1; }

private:
    VZoom* slider_;
};

QAccessibleInterface* vzoomAccessible(const QString&, QObject* object) {
    if (auto* slider = qobject_cast<VZoom*>(object)) return new VZoomAccessible(slider);
    // Null tells Qt that this factory does not handle the object, so it goes on to the others.
    return nullptr;
}

void installAccessible() {
    // A function-local static is initialised once, so the first slider installs the factory and
    // later ones skip it.
    static const bool installed = [] {
        QAccessible::installFactory(&vzoomAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace

VZoom::VZoom(QString icon, QString kind, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), kind_(std::move(kind)) {
    // Comes first so that the factory is in place before anything asks for this widget's
    // accessible interface.
    installAccessible();
    const QString name = kind_ + QStringLiteral(" track height");
    setAccessibleName(name);
    setToolTip((name + QStringLiteral(" (double-click to reset)")).toHtmlEscaped());
    setCursor(Qt::SizeVerCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void VZoom::setValue(double value) {
    // An equal value costs no repaint and no accessibility event; this also ends the round trip
    // when a listener of valueChanged() passes the same value back.
    if (value == value_) return;
    value_ = value;
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, percentOf(value_));
        QAccessible::updateAccessibility(&event);
    }
}

QRect VZoom::barRect() const {
    const int top = ICON_H + OVERHANG;
    // In a widget 154 px tall the bar starts at y = 24 and is 120 px high. Below 34 px the height
    // would turn negative, so it stops at 0.
    return {(width() - BAR_W) / 2, top, BAR_W, std::max(0, height() - top - OVERHANG)};
}

QSize VZoom::sizeHint() const {
    return {WIDTH, ICON_H + 2 * OVERHANG + 120};
}

QSize VZoom::minimumSizeHint() const {
    return {WIDTH, ICON_H + 2 * OVERHANG + THUMB_H};
}

void VZoom::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    p.setFont(theme::uiFont(theme::TEXT_MICRO));
    p.setPen(theme::INK_DIM.toQColor());
    p.drawText(QRect(0, 0, width(), ICON_H), Qt::AlignCenter, icon_);

    const QRect bar = barRect();
    p.setPen(theme::EDGE.toQColor());
    p.setBrush(theme::GREY_900.toQColor());
    p.drawRoundedRect(QRectF(bar).adjusted(0.5, 0.5, -0.5, -0.5), BAR_W / 2.0, BAR_W / 2.0);

    // The fraction is turned over because y grows downwards. On a 120 px bar from y = 24, a factor
    // of 1 puts the centre at 24 + 0.8 * 120 = 120, and a factor of 3 puts it at 24.
    const double centre = bar.top() + (1 - fractionOf(value_)) * bar.height();
    const QRectF thumb(bar.left(), centre - THUMB_H / 2.0, BAR_W, THUMB_H);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::GREY_600.toQColor());
    p.drawRoundedRect(thumb, theme::RADIUS_SMALL, theme::RADIUS_SMALL);
    // The light caps read as the thumb's grip.
    p.setBrush(theme::GREY_200.toQColor());
    p.drawRoundedRect(QRectF(thumb.left(), thumb.top(), BAR_W, CAP_H), 2, 2);
    p.drawRoundedRect(QRectF(thumb.left(), thumb.bottom() - CAP_H, BAR_W, CAP_H), 2, 2);
}

void VZoom::applyPointer(double y) {
    const QRect bar = barRect();
    // Keeps the division valid when the widget is too short to have a bar.
    const double height = bar.height() > 0 ? bar.height() : 1;
    // The reverse of the mapping in paintEvent(): on a 120 px bar from y = 24, y = 84 gives f =
    // 0.5 and a factor of 1.75. The clamp holds a pointer beyond either end at the limit. No grab
    // offset is kept, so the thumb's centre jumps to the pointer.
    const double f = 1 - std::clamp((y - bar.top()) / height, 0.0, 1.0);
    choose(MIN_VALUE + f * SPAN);
}

// The path for the user's changes. The value is stored before the signal goes out, so a listener
// that reads value() gets the new one.
void VZoom::choose(double value) {
    if (value == value_) return;
    setValue(value);
    Q_EMIT valueChanged(value_);
}

// Qt keeps sending moves to the widget that took the press until the button is released,
// even outside it, so a drag past either end of the bar keeps tracking.
void VZoom::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    applyPointer(event->position().y());
}

void VZoom::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    applyPointer(event->position().y());
}

void VZoom::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
}

void VZoom::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // Qt sends press, release, then this in place of a second press. The first press has already
    // applied the pointer's height, so valueChanged() may fire for that and again for the reset.
    // dragging_ stays false here, so small moves before the second release do not pull the value
    // away.
    choose(RESET_VALUE);
}

}  // namespace reelmint
