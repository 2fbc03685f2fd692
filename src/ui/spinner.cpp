/*
 * Draws a rotating open arc whose angle a looping clock advances between the show and hide events.
 */
#include "ui/spinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include "ui/loop_clock.h"
#include "ui/theme.h"

namespace reelmint {

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(SPINNER_PX, SPINNER_PX);
    setAttribute(Qt::WA_TranslucentBackground);
    // Each tick only stores the angle and asks for a repaint: a phase of 0.25 gives 90 degrees.
    turn_ = makeLoopClock(this, PERIOD_MS, [this](double phase) {
        angle_ = 360.0 * phase;
        update();
    });
}

bool Spinner::isSpinning() const {
    return turn_->state() == QAbstractAnimation::Running;
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // QPainter rotates about its origin, so the centre is moved there and back; otherwise the arc
    // would swing round the widget's corner.
    p.translate(centre);
    p.rotate(angle_);
    p.translate(-centre);
    p.setPen(QPen(theme::GREY_500.toQColor(), 2.0, Qt::SolidLine, Qt::FlatCap));
    // Qt's arcs start at 3 o'clock and run counter-clockwise: leave 45°..135° open.
    p.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), 135 * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    turn_->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    turn_->stop();
    QWidget::hideEvent(event);
}

}  // namespace reelmint
