// The empty space on a track: the one owner of "is this frame a gap", used by gap
// selection, ripple-deleting a gap and the chat's gap mentions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint {

// Half-open [start, end) in frames.
struct Gap {
    double start = 0;
    double end = 0;
    bool operator==(const Gap&) const = default;
};

struct TrackGap {
    double start = 0;
    double end = 0;
    std::string trackId;
    bool operator==(const TrackGap&) const = default;
};

// Every gap on the track, left to right, including the space before the first clip. The
// space after the last clip is unbounded and not a gap. Times that are not numbers read as
// 0, and spans that end at or before their start are ignored.
std::vector<Gap> gapsOn(const Track& track);

// The gap holding `frame` on the track whose id is `trackId`, or nullopt. A missing or
// locked track has none: the ripple that would close it refuses a locked track. A gap
// selection is kept as a point and resolved here at every use, so an edit that fills the
// space leaves it resolving to nothing rather than to a stale span.
std::optional<TrackGap> gapAt(const Timeline* timeline, std::string_view trackId, double frame);

}  // namespace reelmint
