/*
 * Builds a looping QVariantAnimation that passes its value, 0.0 to 1.0, to a callback; the owner
 * is its parent and the connection's context, and the caller must start it.
 */
#include "ui/loop_clock.h"

#include <QVariantAnimation>

namespace reelmint {

QVariantAnimation* makeLoopClock(QObject* owner, int periodMs,
                                 std::function<void(double)> onPhase) {
    auto* clock = new QVariantAnimation(owner);
    clock->setStartValue(0.0);
    clock->setEndValue(1.0);
    clock->setDuration(periodMs);
    clock->setLoopCount(-1);
    QObject::connect(clock, &QVariantAnimation::valueChanged, owner,
                     [onPhase = std::move(onPhase)](const QVariant& v) { onPhase(v.toDouble()); });
    return clock;
}

}  // namespace reelmint
