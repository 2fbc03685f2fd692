// Holds the playback clock while the compositor has no decoded frame for a visible clip, for
// a bounded time per stall: otherwise the playhead and the sound run on through footage
// nobody sees, and the picture sticks and then jumps. A source that never decodes cannot
// freeze playback: after the ceiling the clock runs regardless. Pure.
#pragma once

namespace reelmint {

// The longest hold of the clock for one stall.
inline constexpr double MAX_STALL_MS = 2000;

class StallGate {
public:
    explicit StallGate(double ceilingMs = MAX_STALL_MS) : ceilingMs_(ceilingMs) {}

    // The worker's latest "stalled" word. A change restarts the wait budget, so a recovery
    // gives the next stall its own full wait.
    void setStarved(bool starved);
    // Called exactly once per frame with the milliseconds since the previous one: whether
    // the clock holds. It spends the budget: false once the waited time reached the ceiling.
    bool hold(double dtMs);
    // Restarts the budget without touching `starved`: the worker reports edges only, so a
    // Play pressed while the decoder is still cold must wait although no new word comes.
    void reset() { waitedMs_ = 0; }

    bool starved() const { return starved_; }
    double waitedMs() const { return waitedMs_; }

private:
    double ceilingMs_;
    bool starved_ = false;
    double waitedMs_ = 0;
};

}  // namespace reelmint
