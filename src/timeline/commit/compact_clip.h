// The compact shape of a clip in commit receipts and timeline reads: fields that hold
// their default are left out, so the model reads only what sets a clip apart. Absent
// means the default; identity and timing keys are always kept.
#pragma once

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// A shallow copy without speed 1, volume 1, opacity 1, rotate 0, glow 0, loop false,
// stretch false and blend "normal"; without transform, crop, flip, color, style,
// animation, fade and duck when they are empty objects, and effects when it is an empty
// list. Anything that is not an object is returned as it is.
Json compactClip(const Json& clip);
inline Json compactClip(const Clip& clip) {
    return compactClip(clip.json());
}

}  // namespace reelmint
