/*
 * Plain arithmetic that picks a window in seconds, limits a frame count and spreads times or frame
 * numbers over a range. The functions share no state and do not call each other.
 */
#include "tools/inspect/sampling.h"

#include <algorithm>
#include <cmath>

#include "lib/numbers.h"

namespace reelmint {

SampleWindow videoWindow(std::optional<double> start, std::optional<double> end,
                         std::optional<double> duration) {
    SampleWindow window;
    window.start = start.value_or(0);
    window.end = end ? *end : duration ? *duration : window.start + 1;
    // With start 5 and end 3, a 20-second file gives 5 to 20, and a 4-second file gives 5 to 6.
    if (window.end <= window.start)
        window.end = duration && *duration > window.start ? *duration : window.start + 1;
    return window;
}

double frameCount(std::optional<double> maxFrames, double fallback) {
    if (!maxFrames || !std::isfinite(*maxFrames)) return fallback;
    // So 0 becomes 1, 7.9 becomes 7 and 20 becomes 12.
    return std::clamp(std::trunc(*maxFrames), 1.0, MAX_INSPECT_FRAMES);
}

std::vector<double> sampleTimes(SampleWindow window, double count) {
    const double span = window.end - window.start;
    if (count <= 1 || span <= 0) return {(window.start + window.end) / 2};
    std::vector<double> times;
    // A window of 0 to 8 with four stills gives 1, 3, 5 and 7.
    for (double i = 0; i < count; ++i) times.push_back(window.start + span * (i + 0.5) / count);
    return times;
}

std::vector<double> frameSpread(double start, std::optional<double> end, double count) {
    if (!end || *end <= start) return {start};
    // Never more frames than the range holds, so rounding cannot repeat one: 10 to 13 with a count
    // of 5 gives 10, 11 and 12.
    const double k = std::max(1.0, std::min(count, *end - start));
    if (k <= 1) return {start};
    std::vector<double> frames;
    for (double i = 0; i < k; ++i)
        frames.push_back(start + jsRound((*end - start - 1) * i / (k - 1)));
    return frames;
}

}  // namespace reelmint
