// The structural and timing checks every timeline passes before it goes live: after each
// edit, on undo and redo, on a checkpoint restore, at open and before an export. Any
// message refuses the whole timeline. The messages are read by the model, so they name the
// track and clip position and give every time in frames, although the checks run in
// seconds (on the values the seconds projection would hold).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint {

// Tolerance in seconds of every timing comparison: overlaps, source/timeline parity and
// transition length.
inline constexpr double TOL = 0.05;

// How a document's stored times become seconds: divided by `fps` in a frames document, as
// they are in a legacy seconds document. `fps` also turns seconds back into the frames
// that messages show.
struct TimeBase {
    double fps = 30;
    bool frames = true;
};

TimeBase timeBaseOf(const Timeline& timeline);

// Every message; empty when the timeline is valid. A null timeline (the file held no JSON
// object) gives "timeline must be an object". Never throws on malformed input.
std::vector<std::string> validateTimeline(const Timeline* timeline);
inline std::vector<std::string> validateTimeline(const TimelinePtr& timeline) {
    return validateTimeline(timeline.get());
}

// The document-level checks alone (the object, the canvas, the track list, each track's
// id, kind and z): cheap, in the track count. Clips are checked only when these pass.
std::vector<std::string> validateTimelineShape(const Timeline* timeline);

// The clip checks of one track, the one at `index` in the track list, for a document that
// passed validateTimelineShape. validateTimeline is the shape followed by this for every
// track, so a caller that knows which tracks changed can re-check only those.
std::vector<std::string> validateTrackClips(const Track& track, std::size_t index, TimeBase base);

}  // namespace reelmint
