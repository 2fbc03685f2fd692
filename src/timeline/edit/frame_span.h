// Spans in project frames: a caller's entry turned into frames, and a range of a clip's
// source media mapped onto the timeline.
#pragma once

#include <optional>

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// A half-open span [in, out) in project frames.
struct FrameSpan {
    double in = 0;
    double out = 0;
    bool operator==(const FrameSpan&) const = default;
};

// An entry's [timeline_in, timeline_out) in frames: `timeline_out`, else `timeline_in` +
// `duration`, each through toFrames at `fps`. OpError when `timeline_in` is missing, when
// neither end nor duration is given, or when the span is empty.
FrameSpan spanFrames(const Json& entry, double fps);

// A range in SOURCE seconds of the clip's media as PROJECT frames, through the clip's
// trim, speed and position: timeline_in + (seconds x fps - source_in) / speed. Null when
// the range ends before the clip starts or starts after it ends; otherwise both ends are
// clamped to the clip's span and rounded.
std::optional<FrameSpan> clipSpanToFrames(const Clip& clip, double startSeconds, double endSeconds,
                                          double fps);

}  // namespace reelmint
