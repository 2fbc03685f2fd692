// Which instants the inspection tools look at: the window of a file, the times of the stills
// taken from it, and the frames of the timeline spread over a range. Pure.
#pragma once

#include <optional>
#include <vector>

namespace reelmint {

inline constexpr double MAX_INSPECT_FRAMES = 12;
inline constexpr double DEFAULT_MEDIA_FRAMES = 4;
inline constexpr double DEFAULT_TIMELINE_FRAMES = 5;

struct SampleWindow {
    double start = 0;
    double end = 0;
    bool operator==(const SampleWindow&) const = default;
};

// The seconds of a video to show: from `start` (0) to `end` (the duration, or a second after
// the start when the duration is unknown). An end not after the start becomes the duration
// when that lies later, else a second after the start. `duration` is set only when above 0.
SampleWindow videoWindow(std::optional<double> start, std::optional<double> end,
                         std::optional<double> duration);

// `maxFrames` truncated and held within 1..12; `fallback` when absent or not finite.
double frameCount(std::optional<double> maxFrames, double fallback);

// The still times over the window: one in the middle for a single still or an empty window,
// else the middles of `count` equal parts.
std::vector<double> sampleTimes(SampleWindow window, double count);

// Timeline frames to grab: `start` alone without an end, else up to `count` frames spread
// over the half-open range [start, end), both ends included.
std::vector<double> frameSpread(double start, std::optional<double> end, double count);

}  // namespace reelmint
