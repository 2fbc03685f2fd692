// Setting or removing a clip's inbound transition: only a duration, it never moves a clip.
#pragma once

#include <string>

#include "lib/json.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// `transitionIn` {kind, duration, expr?}, or null to remove it. {clip_id, kind, duration}
// or {clip_id, removed: true}.
Json setTransition(TimelineDraft& draft, const std::string& clipId, const Json& transitionIn);

}  // namespace reelmint
