// An audio output the test pulls by hand and a monotonic clock it moves, for tests of the
// preview's sound and of what plays in step with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "preview/audio/audio_output.h"

namespace reelmint::test {

// An output whose consumption is what the test has rendered through the engine; it can be
// made to stall (consume nothing) or fail.
class PulledOutput final : public AudioOutput {
public:
    struct Control {
        bool stalled = false;
        bool failed = false;
        std::int64_t frozenAt = 0;
        const Mixer* mixer = nullptr;
    };
    explicit PulledOutput(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    bool open(Mixer& mixer) override {
        control_->mixer = &mixer;
        return true;
    }
    void close() override { control_->mixer = nullptr; }
    std::optional<std::int64_t> consumedFrames() const override {
        if (control_->failed) return std::nullopt;
        if (control_->stalled) return control_->frozenAt;
        return control_->mixer ? control_->mixer->framesRendered() : 0;
    }

private:
    std::shared_ptr<Control> control_;
};

// Seconds the test moves by hand.
struct ManualClock {
    std::shared_ptr<double> now = std::make_shared<double>(100.0);
    std::function<double()> fn() const {
        return [now = now]() { return *now; };
    }
    void advance(double seconds) const { *now += seconds; }
};

}  // namespace reelmint::test
