// The preview's audio graph: voices reading shared 48 kHz stereo 16-bit buffers, each with
// its rate, loop window, envelope and fades, summed into track buses and a master, with a
// peak tap on each. The main thread builds an immutable plan and publishes it; whichever
// thread pulls audio renders it. The render takes no lock and allocates nothing: the plan
// is handed over through atomics and freed on the main thread once the render has left it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "timeline/model/animation.h"

namespace reelmint {

inline constexpr int MIX_RATE = 48000;
// Frames of the latest window a peak tap reports on (about 43 ms at 48 kHz: longer than a
// 60 Hz frame, so consecutive reads overlap).
inline constexpr int TAP_WINDOW = 2048;

// Decoded audio: interleaved stereo signed 16-bit at MIX_RATE.
struct PcmBuffer {
    std::vector<std::int16_t> samples;
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / 2); }
    double seconds() const { return static_cast<double>(frames()) / MIX_RATE; }
};
using PcmPtr = std::shared_ptr<const PcmBuffer>;

// Largest absolute sample of each side over the latest TAP_WINDOW frames (to a grain of 32
// frames). Fed by the render, read from any thread.
class PeakTap {
public:
    void feed(const float* stereo, int frames);
    std::array<float, 2> peaks() const {
        return {left_.load(std::memory_order_relaxed), right_.load(std::memory_order_relaxed)};
    }

private:
    static constexpr int GRAIN = 32;
    static constexpr int GRAINS = TAP_WINDOW / GRAIN;
    std::array<float, GRAINS * 2> grains_{};
    int slot_ = 0;
    int filled_ = 0;
    std::atomic<float> left_{0};
    std::atomic<float> right_{0};
};
using PeakTapPtr = std::shared_ptr<PeakTap>;

// One playing clip, in context frames (frames rendered since the context began).
struct Voice {
    PcmPtr buffer;
    int bus = 0;
    std::int64_t startFrame = 0;  // first frame it sounds
    std::int64_t endFrame = 0;    // first frame it no longer sounds
    double offset = 0;            // buffer frame read at startFrame
    double rate = 1;              // buffer frames per output frame
    bool loop = false;
    double loopIn = 0;  // buffer frames; a loop wraps [loopIn, loopOut)
    double loopOut = 0;
    // Gains, on clip-relative timeline seconds: rel = (frame - clipOrigin) / MIX_RATE.
    double clipOrigin = 0;
    double volume = 1;
    std::shared_ptr<const Curve> envelope;  // null: the constant volume
    double fadeIn = 0;                      // ramp 0..1 over [0, fadeIn]; 0: none
    double fadeOut = 0;                     // ramp 1..0 over [fadeOutEnd - fadeOut, fadeOutEnd]
    double fadeOutEnd = 0;
};

struct MixPlan {
    std::vector<Voice> voices;
    // One tap per bus; bus i sums the voices whose `bus` is i.
    std::vector<PeakTapPtr> busTaps;
};

class Mixer {
public:
    // Frames rendered per inner block.
    static constexpr int BLOCK = 512;

    Mixer();
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Main thread: the plan the next render plays. Frees plans the render has left.
    void publish(MixPlan plan);

    // The thread that pulls audio (one at a time): fills `frames` interleaved stereo floats
    // and advances the context by as many frames.
    void render(float* out, int frames);

    std::int64_t framesRendered() const { return frames_.load(std::memory_order_acquire); }
    const PeakTap& masterTap() const { return master_; }

private:
    struct Published;
    Published* acquire();

    std::atomic<Published*> next_{nullptr};
    std::atomic<Published*> inUse_{nullptr};
    std::vector<std::unique_ptr<Published>> owned_;  // main thread
    std::atomic<std::int64_t> frames_{0};
    PeakTap master_;
    std::array<float, BLOCK * 2> masterScratch_{};
};

}  // namespace reelmint
