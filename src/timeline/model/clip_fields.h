// A clip's timing and link fields read the same way by every edit and by the commit
// pipeline, so that the order a commit sorts by and the spans the edits measure agree.
#pragma once

#include <optional>
#include <string>

#include "timeline/model/timeline.h"

namespace reelmint {

// A clip's span; a time that is not a number reads as 0, as the commit's ordering does.
double clipStart(const Clip& clip);
double clipEnd(const Clip& clip);
// clipStart < at < clipEnd: a cut at `at` falls inside the clip.
bool clipStraddles(const Clip& clip, double at);

// The playback speed: absent, zero or not a number reads as 1.
double clipSpeed(const Clip& clip);

// `source_out` as a commit derives it, source_in + round(span x speed), for a clip that is
// neither `loop` nor `stretch` and whose source_in and times are numbers; nullopt where the
// stored value stands.
std::optional<double> derivedSourceOut(const Clip& clip);

// The clip's `link_group` when it is a non-empty string, else nullptr.
const std::string* clipLinkGroup(const Clip& clip);

// A copy moved by `delta` frames (numeric times only).
ClipPtr shiftedClip(const Clip& clip, double delta);

}  // namespace reelmint
