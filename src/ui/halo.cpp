/*
 * Draws a turning ring and a breathing glow around another widget, from a sibling widget laid
 * beneath it. Events of the target lead to follow(), which copies its geometry, visibility and
 * stacking and then starts or stops the loop clock. The clock moves a phase from 0 to 1 that
 * drives both the gradient's angle and the glow's opacity. The blurred shape of the glow depends
 * on size and not on phase, so it is cached between frames and coloured anew in each paint.
 */
#include "ui/halo.h"

#include <QConicalGradient>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>
#include <numbers>
#include <vector>

#include "ui/loop_clock.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

// A CSS conic gradient starts at 12 o'clock and runs clockwise; Qt's starts at 3 o'clock
// and runs counter-clockwise. `fromDeg` is the CSS starting angle.
QConicalGradient conic(QPointF centre, double fromDeg) {
    QConicalGradient g(centre, 90.0 - fromDeg);
    // Mirrors a clockwise angle into Qt's counter-clockwise position: 90° becomes 0.75, which is
    // 270° the other way round. The stops are therefore listed from the end of the sweep back to
    // its start.
    const auto at = [](double cssDeg) { return 1.0 - cssDeg / 360.0; };
    // The accent at zero alpha, so the fade keeps its hue.
    const QColor clear = theme::ACCENT.toQColor(0.0);
    g.setColorAt(0.0, clear);
    g.setColorAt(at(210), clear);
    g.setColorAt(at(150), theme::ACCENT.toQColor());
    g.setColorAt(at(105), theme::HIGHLIGHT.toQColor());
    g.setColorAt(at(55), theme::ACCENT.toQColor());
    g.setColorAt(1.0, clear);
    return g;
}

// The share of a Gaussian blur (standard deviation sigma) of [lo, hi] that lands at x.
double blurredSpan(double x, double lo, double hi, double sigma) {
    const double s = sigma * std::numbers::sqrt2;
    // Deep inside a wide span this is about 1, on its edge 0.5, and one sigma outside about 0.16.
    return 0.5 * (std::erf((hi - x) / s) - std::erf((lo - x) / s));
}

}  // namespace

Halo::Halo(QWidget* target, int radius)
    : QWidget(target->parentWidget()), target_(target), radius_(radius) {
    setObjectName(QStringLiteral("halo"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    clock_ = makeLoopClock(this, PERIOD_MS, [this](double phase) {
        phase_ = phase;
        update();
    });
    target_->installEventFilter(this);
    // The halo is the target's sibling, so Qt would not delete it along with the target.
    connect(target_, &QObject::destroyed, this, &QObject::deleteLater);
    hide();
    follow();
}

bool Halo::isAnimating() const {
    return clock_->state() == QAbstractAnimation::Running;
}

void Halo::setOn(bool on) {
    on_ = on;
    follow();
}

bool Halo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            // Restacking the target could leave the halo above it or under other siblings, so it
            // is put back directly beneath.
            case QEvent::ZOrderChange:
                follow();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Halo::follow() {
    const QRect box = target_->geometry().adjusted(-MARGIN, -MARGIN, MARGIN, MARGIN);
    // A move alone keeps the mask; a change of size drops it, to be made again at the next paint.
    // A target of 400 by 80 gives a halo of 464 by 144.
    if (box.size() != size()) mask_ = {};
    setGeometry(box);
    const bool shown = on_ && target_->isVisible();
    setVisible(shown);
    if (shown) stackUnder(target_);
    syncAnimation();
}

void Halo::syncAnimation() {
    const bool animate = on_ && target_->isVisible() && !theme::reducedMotion();
    if (animate && !isAnimating())
        clock_->start();
    else if (!animate && isAnimating())
        clock_->stop();
    // Back to the start, so the still picture has a fixed angle and the next run begins there.
    if (!animate) phase_ = 0;
}

const QImage& Halo::glowMask() {
    if (!mask_.isNull()) return mask_;
    // The glow is the target's box grown by the spread, blurred; a blurred rectangle is
    // the product of two blurred spans, and the rounded corners vanish in the blur.
    const QSize s = size() * devicePixelRatioF();
    const double dpr = devicePixelRatioF();
    mask_ = QImage(s, QImage::Format_ARGB32_Premultiplied);
    mask_.setDevicePixelRatio(dpr);
    // 32 - 5 = 27 px in from the halo's edge, so the blur has 2.7 sigma to fade out and isn't
    // visibly cut off.
    const double lo = MARGIN - GLOW_SPREAD_PX;
    const double hiX = width() - lo;
    const double hiY = height() - lo;
    // The two axes are computed apart and multiplied below, which needs the costly erf per column
    // and per row instead of per pixel. Adding 0.5 samples pixel centres, and dividing by the
    // ratio returns to logical units.
    std::vector<double> xs(s.width()), ys(s.height());
    for (int x = 0; x < s.width(); ++x) xs[x] = blurredSpan((x + 0.5) / dpr, lo, hiX, GLOW_BLUR_PX);
    for (int y = 0; y < s.height(); ++y)
        ys[y] = blurredSpan((y + 0.5) / dpr, lo, hiY, GLOW_BLUR_PX);
    for (int y = 0; y < s.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(mask_.scanLine(y));
        for (int x = 0; x < s.width(); ++x) {
            const int a = static_cast<int>(std::lround(255.0 * xs[x] * ys[y]));
            // Premultiplied white: the colour channels must equal the alpha, or the image format's
            // rule is broken.
            line[x] = qRgba(a, a, a, a);
        }
    }
    return mask_;
}

void Halo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF inner = QRectF(rect()).adjusted(MARGIN, MARGIN, -MARGIN, -MARGIN);
    const double turn = phase_ * 360.0;
    const QConicalGradient gradient = conic(inner.center(), turn);

    // Nothing is painted inside the target itself.
    QPainterPath outside;
    outside.addRect(rect());
    QPainterPath targetShape;
    targetShape.addRoundedRect(inner, radius_, radius_);
    p.setClipPath(outside.subtracted(targetShape));

    // Works on a copy, since the colouring below would overwrite the cached mask.
    QImage glow = glowMask().copy();
    {
        QPainter g(&glow);
        // Keeps the gradient's colour with the mask's alpha, which turns the white shape into a
        // coloured glow.
        g.setCompositionMode(QPainter::CompositionMode_SourceIn);
        g.fillRect(QRectF(QPointF(0, 0), QSizeF(size())), gradient);
    }
    const bool still = !isAnimating();
    // Breathes between 0.25 and 0.5, easing in and out; 0.4 when still.
    p.setOpacity(still ? 0.4 : 0.375 - 0.125 * std::cos(2 * std::numbers::pi * phase_));
    p.drawImage(QPointF(0, 0), glow);

    p.setOpacity(1.0);
    QPainterPath ring;
    // The outer radius grows by the ring's width, 8 to 9.5 by default, so the ring is equally
    // thick round the corners.
    ring.addRoundedRect(inner.adjusted(-RING_PX, -RING_PX, RING_PX, RING_PX), radius_ + RING_PX,
                        radius_ + RING_PX);
    p.fillPath(ring.subtracted(targetShape), gradient);
}

}  // namespace reelmint
