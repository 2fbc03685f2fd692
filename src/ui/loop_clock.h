// The clock behind every looping effect (halo, shimmer, pulse, spinner): a phase that runs
// from 0 to 1 once per period, forever, reported to the owner. Created stopped.
#pragma once

#include <functional>

class QObject;
class QVariantAnimation;

namespace reelmint {

QVariantAnimation* makeLoopClock(QObject* owner, int periodMs, std::function<void(double)> onPhase);

}  // namespace reelmint
