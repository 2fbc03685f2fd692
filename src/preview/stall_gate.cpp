/*
 * Counts held milliseconds per stall; hold tests the budget before adding the frame, so the last
 * one may overshoot the ceiling.
 */
#include "preview/stall_gate.h"

#include <algorithm>

namespace reelmint {

void StallGate::setStarved(bool starved) {
    if (starved == starved_) return;
    starved_ = starved;
    waitedMs_ = 0;
}

bool StallGate::hold(double dtMs) {
    if (!starved_ || waitedMs_ >= ceilingMs_) return false;
    waitedMs_ += std::max(0.0, dtMs);  // not a number counts as 0
    return true;
}

}  // namespace reelmint
