#include "preview/sample_table.h"

#include <algorithm>
#include <cmath>

#include "lib/numbers.h"

namespace reelmint {

namespace {
__extension__ typedef __int128 Int128;  // g++'s own; products of three 64-bit factors fit
}  // namespace

std::int64_t unitsToMicros(std::int64_t units, std::int64_t num, std::int64_t den) {
    if (den <= 0 || num <= 0) return 0;
    // floor((2 x units x num x 10^6 + den) / (2 x den)): round half up, in 128 bits.
    const Int128 twice = static_cast<Int128>(units) * num * 2000000 + den;
    const Int128 div = static_cast<Int128>(den) * 2;
    Int128 q = twice / div;
    if (twice % div != 0 && twice < 0) --q;
    // Held within +-2^62 (146,000 years), so sums with other times cannot overflow.
    constexpr std::int64_t LIMIT = std::int64_t{1} << 62;
    return static_cast<std::int64_t>(std::clamp<Int128>(q, -LIMIT, LIMIT));
}

SampleTable::SampleTable(std::vector<Sample> samples, std::int64_t num, std::int64_t den,
                         std::int64_t startCts)
    : samples_(std::move(samples)),
      num_(num),
      den_(den),
      startUs_(unitsToMicros(startCts, num, den)) {
    const std::size_t n = samples_.size();
    micros_.resize(n);
    keyBefore_.resize(n);
    int key = 0;
    for (std::size_t i = 0; i < n; ++i) {
        micros_[i] = toMicros(samples_[i].cts);
        if (samples_[i].isSync) key = static_cast<int>(i);
        keyBefore_[i] = key;
        if (!samples_[i].discard) shown_.push_back(static_cast<int>(i));
    }
    std::stable_sort(shown_.begin(), shown_.end(),
                     [this](int a, int b) { return micros_[a] < micros_[b]; });
}

int SampleTable::targetIndex(double seconds) const {
    if (shown_.empty()) return 0;
    // Far beyond any real source: keeps the rounding below in range.
    constexpr double MAX_SECONDS = 1e9;
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, MAX_SECONDS);
    const std::int64_t target = roundToInt(clamped * 1e6) + startUs_;
    auto after = std::upper_bound(shown_.begin(), shown_.end(), target,
                                  [this](std::int64_t t, int i) { return t < micros_[i]; });
    if (after == shown_.begin()) return shown_.front();
    const std::int64_t found = micros_[*(after - 1)];
    auto first = std::lower_bound(shown_.begin(), after, found,
                                  [this](int i, std::int64_t t) { return micros_[i] < t; });
    return *first;
}

int SampleTable::keyFrameBefore(int i) const {
    if (i < 0 || i >= size()) return 0;
    return keyBefore_[static_cast<std::size_t>(i)];
}

int SampleTable::reorderDepth() const {
    // Presentation rank of each sample; a sample decoded d places after the one shown just
    // before it must wait d frames.
    std::vector<int> byTime(samples_.size());
    for (std::size_t i = 0; i < byTime.size(); ++i) byTime[i] = static_cast<int>(i);
    std::stable_sort(byTime.begin(), byTime.end(),
                     [this](int a, int b) { return samples_[a].cts < samples_[b].cts; });
    int depth = 0;
    for (std::size_t rank = 0; rank < byTime.size(); ++rank)
        depth = std::max(depth, byTime[rank] - static_cast<int>(rank));
    return depth;
}

}  // namespace reelmint
