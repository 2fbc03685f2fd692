#include "ui/pulse.h"

#include <QVariantAnimation>
#include <QWidget>
#include <cmath>
#include <numbers>

#include "ui/loop_clock.h"

namespace reelmint {

PulseEffect::PulseEffect(QWidget* target) : QGraphicsOpacityEffect(target) {
    clock_ = makeLoopClock(this, PERIOD_MS, [this](double phase) {
        // 1 at the ends, 0.5 at the middle, easing in and out.
        setOpacity(0.75 + 0.25 * std::cos(2 * std::numbers::pi * phase));
    });
    target->setGraphicsEffect(this);
    clock_->start();
}

}  // namespace reelmint
