// A generated, valid project-scale timeline for the benchmarks, and a heap meter.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint::bench {

inline constexpr int GENERATED_TRACKS = 20;

// `clips` clips over 20 tracks (12 video, 4 audio, 4 text) with the fields real clips
// carry: source windows, speeds, crossfades, curves, effects, fades, link and caption
// groups. Valid and already normalised, so a commit over it changes only what it edits.
// Built once per size.
const Json& generatedTimelineJson(int clips);
const std::string& generatedTimelineText(int clips);
const TimelinePtr& generatedTimeline(int clips);

// `frames` after one small edit: round `round` moves the out point of another clip by a
// frame, as a commit of one clip would.
TimelinePtr nudgedTimeline(const TimelinePtr& frames, std::size_t round);

// Bytes the heap holds right now (small allocations and large mapped blocks).
std::size_t heapInUse();

// The highest heap use above the baseline at construction, sampled every millisecond on a
// side thread and whenever sample() is called.
class HeapPeak {
public:
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;
    void sample();
    std::size_t peak() const { return peak_.load(); }

private:
    const std::size_t baseline_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> peak_{0};
    std::thread sampler_;
};

}  // namespace reelmint::bench
