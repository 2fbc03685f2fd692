// Frames, the one stored time unit: turning caller input into frames, and the seconds
// projection that validation, the render plan and the preview work in.
#pragma once

#include <cstdint>

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// Frame counts beyond this magnitude cannot be held exactly and are refused.
inline constexpr std::int64_t MAX_FRAME = std::int64_t{1} << 53;

// A number that is not NaN; booleans are not numbers.
bool isNum(const Json& value);
bool isNum(double value);

// The document's `canvas.fps` when it converts to a number > 0, else 30.
double canvasFps(const Timeline& timeline);
// The same rate read from a document's own keys (a draft's fields).
double canvasFps(const Json& documentFields);

// True when the document's `units` is the string "frames" in any case: its times are
// frames. Anything else is a legacy document whose times are already seconds.
bool countsFrames(const Timeline& timeline);

// True when the document carries a `units` that is not "frames": a legacy document whose
// times are seconds. A document without `units` counts frames (the loader fills it in).
bool countsSeconds(const Timeline& timeline);

// Seconds from a number (as is) or a string: a plain decimal ("12", "-3.5"), or two or
// three ":"-separated numbers folded as minutes/hours ("1:30" is 90, "1:02:03.5" is
// 3723.5). Anything else throws OpError "bad time code: <value>".
double parseTimestamp(const Json& value);

// Caller input as an integer project frame: a number is rounded (it is frames, never
// seconds), a time code is converted at `fps`, a string of digits is read as an integer.
// Throws OpError for anything else, and for a result that is not finite or beyond
// +-MAX_FRAME.
std::int64_t toFrames(const Json& value, double fps);

// The document in seconds: a copy in which every numeric source_in, source_out,
// timeline_in, timeline_out and duration, and every keyframe `t`, is divided by the fps,
// without `units`. A document that does not count frames is returned as it is, uncopied.
TimelinePtr toSecondsView(const TimelinePtr& timeline);

// toSecondsView(timeline) for a document derived from `previous`, whose seconds view is
// `previousView`: every track and clip node that `timeline` shares with `previous` shares
// its seconds node with `previousView`, so a one-clip edit converts one track's keys and
// one clip. Falls back to the whole conversion when the fps or the frames convention
// changed, or `previousView` is not the seconds view of `previous`.
TimelinePtr toSecondsView(const TimelinePtr& timeline, const TimelinePtr& previous,
                          const TimelinePtr& previousView);

// The same conversion for one JSON value (a clip, a track's keys) at `fps`.
Json toSecondsValue(const Json& value, double fps);

// A legacy seconds document as the frames document editing works on. Every value the
// seconds projection divides (source_in, source_out, timeline_in, timeline_out and
// duration at any depth, keyframe `t`) becomes round(seconds x fps) at the document's fps,
// whether stored as a number or as a time code; keyframes rounded onto one frame collapse
// to the last; a clip that derives its `source_out` gets it derived from the rounded
// times; `units` becomes "frames" where it stands. Everything else, fade lengths included,
// stays as it is. Any other document is returned as it is, uncopied.
TimelinePtr toFramesDocument(const TimelinePtr& timeline);

}  // namespace reelmint
