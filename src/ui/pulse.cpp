#include "ui/pulse.h"

#include <QVariantAnimation>
#include <QWidget>
#include <cmath>
#include <numbers>

namespace reelmint {

PulseEffect::PulseEffect(QWidget* target) : QGraphicsOpacityEffect(target) {
    clock_ = new QVariantAnimation(this);
    clock_->setStartValue(0.0);
    clock_->setEndValue(1.0);
    clock_->setDuration(PERIOD_MS);
    clock_->setLoopCount(-1);
    connect(clock_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // 1 at the ends, 0.5 at the middle, easing in and out.
        setOpacity(0.75 + 0.25 * std::cos(2 * std::numbers::pi * v.toDouble()));
    });
    target->setGraphicsEffect(this);
    clock_->start();
}

}  // namespace reelmint
