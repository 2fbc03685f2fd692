/*
 * Draws one line of text, with a moving gradient as its pen while the clock runs. Showing the
 * widget starts a looping clock whose ticks store a phase and ask for a repaint; hiding it stops
 * the clock. paintEvent turns that phase into the gradient's position, or uses a flat colour when
 * the clock is stopped, which is how reduced motion gets its plain text.
 */
#include "ui/shimmer_label.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

#include "ui/loop_clock.h"
#include "ui/theme.h"

namespace reelmint {

ShimmerLabel::ShimmerLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    clock_ = makeLoopClock(this, PERIOD_MS, [this](double phase) {
        phase_ = phase;
        update();
    });
}

void ShimmerLabel::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

bool ShimmerLabel::isAnimating() const {
    return clock_->state() == QAbstractAnimation::Running;
}

QSize ShimmerLabel::sizeHint() const {
    // One spare pixel: the advance is rounded and elision must not cut fitting text.
    return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()};
}

// A zero minimum width lets a layout squeeze the label; paintEvent then elides the text.
QSize ShimmerLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void ShimmerLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
    if (!isAnimating()) {
        p.setPen(theme::INK_DIM.toQColor());
    } else {
        // The gradient is twice the label's width and repeats, so moving it by two widths
        // per sweep loops without a jump.
        const double w = width();
        // With w = 100 and phase 0.25 the gradient starts at -50, so its midpoint, the highlight,
        // sits at x = 50; phase 0 puts it at the right edge.
        const double start = -2.0 * w * phase_;
        QLinearGradient g(QPointF(start, 0), QPointF(start + 2.0 * w, 0));
        g.setSpread(QGradient::RepeatSpread);
        g.setColorAt(0.0, theme::INK_DIM.toQColor());
        g.setColorAt(0.4, theme::INK_DIM.toQColor());
        g.setColorAt(0.5, theme::HIGHLIGHT.toQColor());
        g.setColorAt(0.6, theme::INK_DIM.toQColor());
        g.setColorAt(1.0, theme::INK_DIM.toQColor());
        p.setPen(QPen(QBrush(g), 1));
    }
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void ShimmerLabel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!theme::reducedMotion()) clock_->start();
}

void ShimmerLabel::hideEvent(QHideEvent* event) {
    clock_->stop();
    phase_ = 0;
    QWidget::hideEvent(event);
}

}  // namespace reelmint
