/*
 * Draws the visible stretch of the timeline as a thumb on a horizontal bar and turns drags into
 * requests to pan or zoom. Presses on the bar itself arrive in the mouse handlers, and presses on
 * the two end handles, which are child widgets, arrive through eventFilter(). Both go through
 * begin(), which records the state at the press, and follow(), which computes a request from that
 * record. A drag does not change the view here: the thumb moves when setView() brings in a new
 * one.
 */
#include "ui/timeline/zoom_bar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "lib/numbers.h"
#include "store/editor/editor_store.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr int BAR_H = 12;
constexpr int HANDLE_W = 6;

class ZoomBarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ZoomBarAccessible(ZoomBar* bar)
        : QAccessibleWidget(bar, QAccessible::ScrollBar), bar_(bar) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(value());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return value(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 2; }
    QVariant minimumStepSize() const override { return 1; }

private:
    // The thumb's width as a percentage of the bar, not its position: a thumb a quarter as wide as
    // the bar reads as 25.
    double value() const { return jsRound(bar_->thumb().width * 100); }
    ZoomBar* bar_;
};

QAccessibleInterface* zoomBarAccessible(const QString&, QObject* object) {
    if (auto* bar = qobject_cast<ZoomBar*>(object)) return new ZoomBarAccessible(bar);
    return nullptr;
}

}  // namespace

ZoomBar::ZoomBar(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(&zoomBarAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("zoomBar"));
    setAccessibleName(QStringLiteral("timeline zoom"));
    setFixedHeight(BAR_H);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::OpenHandCursor);
    for (QWidget** handle : {&start_, &end_}) {
        *handle = new QWidget(this);
        (*handle)->setCursor(Qt::SizeHorCursor);
        (*handle)->installEventFilter(this);
        (*handle)->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    start_->setAccessibleName(QStringLiteral("zoom start"));
    end_->setAccessibleName(QStringLiteral("zoom end"));
    view_.zoom = DEFAULT_ZOOM;
}

void ZoomBar::setView(const ZoomView& view) {
    const ZoomThumb before = thumb();
    // Stored even when the thumb comes out the same, since begin() copies view_ as the base of the
    // next drag; the comparison below saves just the layout and the repaint.
    view_ = view;
    const ZoomThumb after = thumb();
    if (before.left != after.left || before.width != after.width) {
        placeHandles();
        update();
    }
}

QRectF ZoomBar::thumbRect() const {
    const ZoomThumb t = thumb();
    // The thumb's left and width are fractions of the bar. The floor of 12 px leaves room for both
    // handles side by side: on a 400 px bar a width of 0.01 would be 4 px and is drawn as 12.
    // Drags start from the fractions in thumb(), not from this widened rectangle.
    return {t.left * width(), 0, std::max(2.0 * HANDLE_W, t.width * width()), double(height())};
}

QSize ZoomBar::sizeHint() const {
    return {200, BAR_H};
}

void ZoomBar::placeHandles() {
    const QRectF t = thumbRect();
    // These must cover the same places that paintEvent() draws as handles, or the resize cursor
    // and the press area would drift from the picture.
    start_->setGeometry(QRectF(t.left(), 0, HANDLE_W, height()).toRect());
    end_->setGeometry(QRectF(t.right() - HANDLE_W, 0, HANDLE_W, height()).toRect());
}

void ZoomBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The thumb's fractions may be unchanged, but their pixel positions depend on the width.
    placeHandles();
}

void ZoomBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::GREY_900.toQColor());
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    const QRectF t = thumbRect();
    p.setBrush(theme::GREY_700.toQColor());
    p.drawRoundedRect(t, 3, 3);
    p.setBrush(theme::GREY_400.toQColor());
    // The grips are painted here, in the bar; the child widgets over them supply the cursor and
    // the press area.
    p.drawRoundedRect(QRectF(t.left(), 0, HANDLE_W, height()), 3, 3);
    p.drawRoundedRect(QRectF(t.right() - HANDLE_W, 0, HANDLE_W, height()), 3, 3);
}

// Records what a drag needs, with no edge meaning a pan. Positions are global because the handles
// move during a drag, which would shift coordinates measured inside them. The view is copied so
// that each move is worked out from the press and errors do not build up from one move to the
// next.
void ZoomBar::begin(std::optional<ZoomEdge> edge, double globalX) {
    Drag d;
    d.edge = edge;
    d.pressX = globalX;
    d.barLeft = mapToGlobal(QPoint(0, 0)).x();
    // At least 1, because follow() divides by it.
    d.barWidth = std::max(1, width());
    d.thumbLeft = thumb().left;
    d.view = view_;
    drag_ = d;
}

void ZoomBar::follow(double globalX) {
    if (!drag_) return;
    const Drag& d = *drag_;
    if (!d.edge) {
        // A pan keeps the distance between pointer and thumb: with the thumb at 0.25 on a 400 px
        // bar, 40 px to the right asks for 0.25 + 0.1 = 0.35.
        Q_EMIT panRequested(zoomPan(d.view, d.thumbLeft + (globalX - d.pressX) / d.barWidth));
        return;
    }
    // A resize uses the pointer's place on the bar and not the distance moved: with the bar's left
    // at 100 and a width of 400, a pointer at 300 gives 0.5. Zoom and scroll go out in one signal
    // because moving an edge can change both.
    const ZoomChange change =
        zoomResize(d.view, *d.edge, (globalX - d.barLeft) / d.barWidth, MIN_ZOOM, MAX_ZOOM);
    Q_EMIT resizeRequested(change.zoom, change.scrollLeft);
}

void ZoomBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // A press off the thumb pans from where the thumb is.
    begin(std::nullopt, event->globalPosition().x());
}

void ZoomBar::mouseMoveEvent(QMouseEvent* event) {
    // Tests buttons(), the set held down, because button() is NoButton for a move event.
    if (event->buttons() & Qt::LeftButton) follow(event->globalPosition().x());
}

void ZoomBar::mouseReleaseEvent(QMouseEvent* event) {
    // Without a record follow() returns at once, so later moves have no effect.
    if (event->button() == Qt::LeftButton) drag_.reset();
}

// Returning true stops an event before the handle sees it. A press let through would be ignored by
// the plain handle widget and passed up to the bar, whose mousePressEvent() would replace the edge
// drag with a pan.
bool ZoomBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != start_ && watched != end_) return QWidget::eventFilter(watched, event);
    const ZoomEdge edge = watched == start_ ? ZoomEdge::Left : ZoomEdge::Right;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) return false;
            begin(edge, e->globalPosition().x());
            return true;  // a handle press never also pans
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->buttons() & Qt::LeftButton) follow(e->globalPosition().x());
            return true;
        }
        case QEvent::MouseButtonRelease:
            drag_.reset();
            return true;
        default:
            return false;
    }
}

}  // namespace reelmint
