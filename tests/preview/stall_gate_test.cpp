// The stall gate's budget: spent only while starved, restarted by every change of word and
// by a reset, and never spent past its ceiling.
#include "preview/stall_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace reelmint {
namespace {

struct GateStep {
    enum Kind { Hold, Starve, Recover, Reset } kind;
    double dtMs = 0;
    bool holds = false;  // for Hold
};

TEST(StallGate, SpendsItsBudgetOnlyWhileStarvedAndRestartsOnEveryEdge) {
    using S = GateStep;
    const std::vector<GateStep> steps{
        {S::Hold, 16, false},  // not starved
        {S::Starve},
        {S::Hold, 1500, true},
        {S::Hold, 499, true},  // 1999 waited: still below the ceiling
        {S::Hold, 16, true},   // reaches 2015
        {S::Hold, 16, false},  // spent
        {S::Reset},            // a new Play while starved
        {S::Hold, 1990, true},
        {S::Hold, -50, true},  // a clock step backwards spends nothing
        {S::Hold, 9, true},    // 1999
        {S::Recover},
        {S::Hold, 16, false},
        {S::Starve},  // a second stall: its own budget
        {S::Hold, 1999, true},
        {S::Hold, NAN, true},  // not a number spends nothing
        {S::Hold, 1, true},    // 2000
        {S::Hold, 16, false},
        {S::Starve},  // the same word again is no edge
        {S::Hold, 16, false},
    };
    StallGate gate;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const GateStep& step = steps[i];
        switch (step.kind) {
            case S::Hold:
                EXPECT_EQ(gate.hold(step.dtMs), step.holds) << "step " << i;
                break;
            case S::Starve:
                gate.setStarved(true);
                break;
            case S::Recover:
                gate.setStarved(false);
                break;
            case S::Reset:
                gate.reset();
                EXPECT_TRUE(gate.starved()) << "a reset keeps the word";
                break;
        }
    }
    EXPECT_EQ(MAX_STALL_MS, 2000);
    StallGate shortGate(100);
    shortGate.setStarved(true);
    EXPECT_TRUE(shortGate.hold(100));
    EXPECT_FALSE(shortGate.hold(0));
}

}  // namespace
}  // namespace reelmint
