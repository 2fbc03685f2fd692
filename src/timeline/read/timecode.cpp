/*
 * Turns frame counts held as doubles into bounded integers, and those into timecodes by integer
 * division.
 */
#include "timeline/read/timecode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "lib/numbers.h"
#include "timeline/model/time_units.h"

namespace reelmint {

std::int64_t wholeFrame(double x) {
    // std::clamp would pass NaN through, and casting NaN to an integer is undefined.
    if (std::isnan(x)) return 0;
    const double limit = static_cast<double>(MAX_FRAME);
    return static_cast<std::int64_t>(std::clamp(jsRound(x), -limit, limit));
}

std::string formatTimecode(double frame, double fps) {
    // Frame 75 at 29.97 gives rate 30, 2 seconds and 15 frames: "00:00:02:15".
    const std::int64_t rate = std::max<std::int64_t>(1, wholeFrame(fps));
    const std::int64_t at = std::max<std::int64_t>(0, wholeFrame(frame));
    const std::int64_t seconds = at / rate;
    return fmt::format("{:02}:{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60,
                       at % rate);
}

}  // namespace reelmint
