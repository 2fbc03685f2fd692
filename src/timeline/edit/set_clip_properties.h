// Writing clip properties with the source-window and link rules.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/edit/clip_properties.h"
#include "timeline/edit/magnification.h"
#include "timeline/edit/trim_clips.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// Each clip's source pixel size; absent or nullopt when unknown. Probed before the edit.
using SourceDims = std::map<std::string, std::optional<Dims>>;

// Writes the plan alike to every clip: its props (null removes a key), a magnification
// bound when a scale is set, the source window or a plain resize, a length that follows a
// new speed; partners follow speed and edges, audio partners the fade and volume.
// {updated, notes?}.
Json setClipProperties(TimelineDraft& draft, const std::vector<std::string>& clipIds,
                       const ClipPropertyPlan& plan, const SourceLengths& sourceLengths,
                       const SourceDims& sourceDims);

}  // namespace reelmint
