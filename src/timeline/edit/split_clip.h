// Cutting one clip in two at a timeline frame.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

struct ClipHalves {
    ClipPtr left;
    ClipPtr right;
};

// The two halves of `clip` cut at timeline frame `at` (in < at < out is the caller's
// promise). The right half is a full copy under `rightId`. With a source window, the cut
// point in the source is source_in + round((at - timeline_in) x speed). Keyframes keep
// their place in time: keys before the cut stay left, the rest go right, re-timed; a half
// left with no keys loses the curve. No fade or transition lands on the cut: the left
// half keeps fade.in and transition_in and drops fade.out, the right half the reverse.
// With `newGroup`, a linked clip's right half joins that group.
ClipHalves cutClip(const Clip& clip, double at, const std::string& rightId,
                   const std::optional<std::string>& newGroup);

// Cuts the clip at `index` on `track` at `at` and puts the right half (a new `clip_` id)
// directly after it. Returns the right half.
ClipPtr splitClipAt(TimelineDraft& draft, std::size_t track, std::size_t index, double at,
                    const std::optional<std::string>& newGroup);

}  // namespace reelmint
