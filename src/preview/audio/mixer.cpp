/*
 * Renders the published plan into interleaved stereo floats and measures peaks on the way.
 * publish() prepares a plan with its scratch space and swaps it in; render() picks up the current
 * plan once per call and works through it in blocks. In each block mixVoice() adds the voices to
 * their bus, the bus taps are fed, and the buses are summed into the master. The frame counter
 * moves on after each block and is the time base that voices are placed on.
 */
#include "preview/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace reelmint {

namespace {

constexpr float SAMPLE_SCALE = 1.0f / 32768.0f;
// Frames between two evaluations of a volume curve; the gain is interpolated in between.
constexpr int ENVELOPE_STEP = 32;

double ramp(double x) {
    return x <= 0 ? 0 : (x >= 1 ? 1 : x);
}

// A curve replaces the constant volume; the two are not multiplied.
double envelopeAt(const Voice& voice, double rel) {
    return voice.envelope ? voice.envelope->sample(rel) : voice.volume;
}

// Adds frames [from, to) of `voice` (context frames inside the block that starts at
// `blockStart`) into `acc`. Positions and gains advance by addition inside a run and are
// computed afresh at the start of each, so no error builds up.
void mixVoice(const Voice& voice, std::int64_t blockStart, std::int64_t from, std::int64_t to,
              float* acc) {
    const std::int16_t* data = voice.buffer->samples.data();
    const std::int64_t length = voice.buffer->frames();
    const double span = voice.loopOut - voice.loopIn;
    // An empty or reversed loop window plays as if there were no loop, which also keeps the
    // division by span below from dividing by zero.
    const bool loop = voice.loop && span > 0;
    const double inverseIn = voice.fadeIn > 0 ? 1 / voice.fadeIn : 0;
    const double inverseOut = voice.fadeOut > 0 ? 1 / voice.fadeOut : 0;
    constexpr double SECONDS_PER_FRAME = 1.0 / MIX_RATE;
    for (std::int64_t run = from; run < to; run += ENVELOPE_STEP) {
        const std::int64_t runEnd = std::min<std::int64_t>(to, run + ENVELOPE_STEP);
        double rel = (static_cast<double>(run) - voice.clipOrigin) * SECONDS_PER_FRAME;
        const double relEnd = (static_cast<double>(runEnd) - voice.clipOrigin) * SECONDS_PER_FRAME;
        double envelope = envelopeAt(voice, rel);
        // The last run may be shorter than 32 frames, so the step divides by the real length and
        // still lands on the curve's value at runEnd.
        const double envelopeStep = voice.envelope ? (envelopeAt(voice, relEnd) - envelope) /
                                                         static_cast<double>(runEnd - run)
                                                   : 0.0;
        // With offset 1000 and rate 2, a run that begins 64 frames after startFrame reads from
        // buffer frame 1128.
        double pos = voice.offset + static_cast<double>(run - voice.startFrame) * voice.rate;
        if (loop) {
            const double into = pos - voice.loopIn;
            // Wraps any number of passes at once. With a loop of [100, 300) and pos 750, into is
            // 650, three spans of 200 come off, and reading starts at 150.
            pos = voice.loopIn + (into - span * std::floor(into / span));
        }
        float* out = acc + (run - blockStart) * 2;
        for (std::int64_t f = run; f < runEnd; ++f, out += 2) {
            // One subtraction per frame is enough as long as the rate is not larger than the span.
            if (loop && pos >= voice.loopOut) pos -= span;
            const double at = pos;
            pos += voice.rate;
            // With a fadeIn of 0.5 s, rel 0.25 gives a gain of 0.5. Both fades multiply, so
            // overlapping ones combine.
            const double fade =
                (inverseIn > 0 ? ramp(rel * inverseIn) : 1.0) *
                (inverseOut > 0 ? ramp((voice.fadeOutEnd - rel) * inverseOut) : 1.0);
            const double gain = envelope * fade;
            rel += SECONDS_PER_FRAME;
            envelope += envelopeStep;
            // Position, time and envelope have already advanced here, so a frame outside the
            // buffer is silent without putting later frames out of step.
            if (at < 0) continue;
            const auto index = static_cast<std::int64_t>(at);
            if (index >= length) continue;
            const auto frac = static_cast<float>(at - static_cast<double>(index));
            // The last frame has no successor and is blended with itself, which avoids reading
            // past the buffer.
            const std::int64_t nextIndex = index + 1 < length ? index + 1 : index;
            const std::int16_t* a = data + index * 2;
            const std::int16_t* b = data + nextIndex * 2;
            const auto g = static_cast<float>(gain) * SAMPLE_SCALE;
            out[0] += (static_cast<float>(a[0]) + static_cast<float>(b[0] - a[0]) * frac) * g;
            out[1] += (static_cast<float>(a[1]) + static_cast<float>(b[1] - a[1]) * frac) * g;
        }
    }
}

}  // namespace

// Keeps a ring of 64 grains, each holding the peak of 32 frames. When a grain fills, the next slot
// is cleared and reused, which drops the oldest. The reported peak therefore covers 63 full grains
// plus the one being filled, 2016 to 2047 frames.
void PeakTap::feed(const float* stereo, int frames) {
    for (int i = 0; i < frames; ++i) {
        float* grain = grains_.data() + slot_ * 2;
        grain[0] = std::max(grain[0], std::abs(stereo[i * 2]));
        grain[1] = std::max(grain[1], std::abs(stereo[i * 2 + 1]));
        if (++filled_ == GRAIN) {
            filled_ = 0;
            slot_ = (slot_ + 1) % GRAINS;
            grains_[slot_ * 2] = 0;
            grains_[slot_ * 2 + 1] = 0;
        }
    }
    float left = 0;
    float right = 0;
    for (int g = 0; g < GRAINS; ++g) {
        left = std::max(left, grains_[g * 2]);
        right = std::max(right, grains_[g * 2 + 1]);
    }
    left_.store(left, std::memory_order_relaxed);
    right_.store(right, std::memory_order_relaxed);
}

struct Mixer::Published {
    MixPlan plan;
    std::vector<float> scratch;  // BLOCK stereo frames per bus; touched by the render only
};

Mixer::Mixer() {
    // An empty plan is in place from the start, so acquire() never returns null.
    publish({});
}

Mixer::~Mixer() = default;

void Mixer::publish(MixPlan plan) {
    auto published = std::make_unique<Published>();
    // The bus scratch is allocated here, on the publishing side, so that render() only has to
    // clear it.
    published->scratch.assign(plan.busTaps.size() * BLOCK * 2, 0.0f);
    published->plan = std::move(plan);
    next_.store(published.get(), std::memory_order_seq_cst);
    owned_.push_back(std::move(published));
    // A render announces the plan it reads in inUse_ and then checks that it is still the
    // published one, so any plan that is neither is free to go.
    const Published* current = next_.load(std::memory_order_seq_cst);
    const Published* reading = inUse_.load(std::memory_order_seq_cst);
    std::erase_if(owned_, [&](const std::unique_ptr<Published>& p) {
        return p.get() != current && p.get() != reading;
    });
}

Mixer::Published* Mixer::acquire() {
    Published* plan = nullptr;
    // The second load closes the gap between reading next_ and announcing it. If publish() swapped
    // plans in between, the loop retries; otherwise publish() is bound to see the announcement.
    // This relies on the sequentially consistent order across both atomics.
    do {
        plan = next_.load(std::memory_order_seq_cst);
        inUse_.store(plan, std::memory_order_seq_cst);
    } while (next_.load(std::memory_order_seq_cst) != plan);
    return plan;
}

void Mixer::render(float* out, int frames) {
    // A plan published during this call is heard from the next call on. inUse_ is not cleared at
    // the end, so the last plan read stays alive until another is announced and publish() runs
    // again.
    Published& published = *acquire();
    const MixPlan& plan = published.plan;
    const std::size_t buses = plan.busTaps.size();
    std::int64_t position = frames_.load(std::memory_order_relaxed);
    for (int done = 0; done < frames;) {
        // A request for 1200 frames is rendered as 512, 512 and 176, because the scratch buffers
        // hold one block.
        const int n = std::min(BLOCK, frames - done);
        const std::int64_t blockEnd = position + n;
        std::fill(published.scratch.begin(), published.scratch.end(), 0.0f);
        for (const Voice& voice : plan.voices) {
            // A voice without audio, or with a bus that has no tap, is skipped; its scratch offset
            // would otherwise lie outside the buffer.
            if (!voice.buffer || voice.bus < 0 || static_cast<std::size_t>(voice.bus) >= buses)
                continue;
            const std::int64_t from = std::max(position, voice.startFrame);
            const std::int64_t to = std::min(blockEnd, voice.endFrame);
            if (from >= to) continue;
            mixVoice(voice, position, from, to,
                     published.scratch.data() + static_cast<std::size_t>(voice.bus) * BLOCK * 2);
        }
        std::fill(masterScratch_.begin(), masterScratch_.begin() + n * 2, 0.0f);
        for (std::size_t b = 0; b < buses; ++b) {
            const float* bus = published.scratch.data() + b * BLOCK * 2;
            // Silent buses are fed too, so their peaks fall back to zero once the voices end.
            plan.busTaps[b]->feed(bus, n);
            for (int i = 0; i < n * 2; ++i) masterScratch_[i] += bus[i];
        }
        master_.feed(masterScratch_.data(), n);
        std::memcpy(out + static_cast<std::ptrdiff_t>(done) * 2, masterScratch_.data(),
                    sizeof(float) * n * 2);
        done += n;
        position = blockEnd;
        frames_.store(position, std::memory_order_release);
    }
}

}  // namespace reelmint
