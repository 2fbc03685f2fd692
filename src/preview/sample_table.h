// A video track's samples in decode order, and the lookups the decoder's driver makes on
// them: which sample shows at a source time, and where decoding must start to reach it.
#pragma once

#include <cstdint>
#include <vector>

namespace reelmint {

struct Sample {
    std::int64_t cts = 0;       // composition time, in the track's time base
    std::int64_t dts = 0;       // decode time, in the track's time base
    std::int64_t duration = 0;  // in the track's time base
    std::int64_t offset = 0;    // byte position of its data in the file
    std::int32_t size = 0;      // bytes
    bool isSync = false;        // a key frame
    bool discard = false;       // decoded for its references but never shown (an edit cut)
};

// A presentation time in microseconds: units x num / den seconds, rounded to the nearest
// microsecond with halves upwards. Exact for every 64-bit input up to +-2^62 microseconds,
// where it stops.
std::int64_t unitsToMicros(std::int64_t units, std::int64_t num, std::int64_t den);

class SampleTable {
public:
    SampleTable() = default;
    // `num`/`den`: the time base in seconds per unit. `startCts`: the composition time that
    // source time 0 stands for.
    SampleTable(std::vector<Sample> samples, std::int64_t num, std::int64_t den,
                std::int64_t startCts);

    const std::vector<Sample>& samples() const { return samples_; }
    bool empty() const { return samples_.empty(); }
    int size() const { return static_cast<int>(samples_.size()); }
    int last() const { return size() - 1; }

    std::int64_t toMicros(std::int64_t units) const { return unitsToMicros(units, num_, den_); }
    // The microsecond timestamp of sample i, as decoded frames carry it.
    std::int64_t timestampUs(int i) const { return micros_[static_cast<std::size_t>(i)]; }

    // The shown sample with the greatest timestamp at or before source time `seconds` (the
    // first in decode order among equals); the earliest shown sample when none is. Source
    // time is compared in whole microseconds, as the timestamps are, so that a frame's own
    // time always finds that frame.
    int targetIndex(double seconds) const;
    // The nearest key frame at or before sample i; 0 when there is none.
    int keyFrameBefore(int i) const;
    // How many samples decoding runs ahead of presentation at most: frames a decoder must
    // hold back before it can output in order.
    int reorderDepth() const;

private:
    std::vector<Sample> samples_;
    std::int64_t num_ = 1;
    std::int64_t den_ = 1;
    std::int64_t startUs_ = 0;
    std::vector<std::int64_t> micros_;
    std::vector<int> shown_;  // shown samples sorted by (timestamp, decode index)
    std::vector<int> keyBefore_;
};

}  // namespace reelmint
