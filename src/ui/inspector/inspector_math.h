// The inspector's arithmetic, free of widgets: where the playhead sits on a clip's own axis,
// how a property reads as a number, the clip's title and kind, the speed patch, the clip a
// transition comes from and how long it may be, and where the keyframe lane puts keys and
// seeks.
#pragma once

#include <optional>
#include <string>

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint::inspector {

// The playhead (seconds) as a frame of the clip's own axis: clamp(round(playhead × fps) −
// in, 0, length), length = max(0, out − in); fps 30 when not > 0.
double relFrame(double playheadSeconds, double fps, double clipIn, double clipOut);

// A number as it is; a list whose first element has a numeric `v`: that value; anything
// else: `fallback`.
double asNum(const Json& value, double fallback);

// A text clip: its `text` when a string, else "text"; any other: the last path segment of
// `media_ref`, else of the id, else "clip".
std::string clipTitle(const Clip& clip, const std::string& kind);

// The kind the inspector shows a clip as: its track's kind, "video" when missing.
std::string kindFromTrack(const Track& track);

// With both `source_in` and `source_out`: {speed, source_in, source_out: source_in + max(1,
// round(length × speed))}, which keeps the clip's timeline length; else {speed} alone.
Json speedPatch(const Clip& clip, double speed);

// The clip just before `clip` in timeline_in order on its track; null when none.
ClipPtr previousClip(const Track& track, const Clip& clip);

// The longest inbound transition: max(1, min(this clip's length, the previous one's)).
double largestTransition(const Clip& clip, const Clip& previous);

// A key's place on a lane track, 0..1: clamp(t / length, 0, 1), 0 for a clip of no length.
double laneKeyX(double t, double length);

// The frame a press on a lane track seeks to: clipIn + clamp(round((x − left) / width ×
// length), 0, length). A track of no width (a narrow pane) seeks to the clip's in point.
double laneSeekFrame(double x, double trackLeft, double trackWidth, double clipIn, double length);

// A scrub drag's value: clamp(start + dx × step, min, max).
double scrubValue(double start, double dx, double step, std::optional<double> min,
                  std::optional<double> max);

// What a commit sends: `v` clamped, or `current` when `v` is not finite.
double committedValue(double v, double current, std::optional<double> min,
                      std::optional<double> max);

}  // namespace reelmint::inspector
