// The edits behind the keyframe, effect and grade tools, on a draft. Each
// runs inside one commit with everything slow (source lengths and sizes) already probed;
// every clip it changes passes the locked-track rule, and a refusal is an OpError.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lib/json.h"
#include "timeline/edit/clip_properties.h"
#include "timeline/edit/magnification.h"
#include "timeline/edit/set_clip_properties.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// Writes the request's curve (two for position) on one clip; an empty list removes it. A
// scale curve passes the magnification guard. {property, n, notes?} or, for an emptied
// position, {property, n: 0, cleared: true}.
Json setKeyframesEdit(TimelineDraft& draft, const std::string& clipId,
                      const KeyframeRequest& request, const SourceDims& sourceDims);

// Adds and removes effect stack entries on every clip. {updated, effects: {id: stack}}.
Json applyEffectsEdit(TimelineDraft& draft, const Json& clipIds, const Json& add,
                      const Json& remove);

// Overlays a resolved grade patch on every clip, from nothing when `reset`.
// {updated, color: {id: grade}}.
Json applyColorEdit(TimelineDraft& draft, const Json& clipIds, const Json& patch, bool reset);

}  // namespace reelmint
