// Patching track flags. Not lock-checked: this is how a locked track is unlocked.
#pragma once

#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// `patch` {track_id, mute?, hidden?, sync_locked?, locked?, solo?, z?}: each flag given is
// stored as a boolean, `z` truncated to an integer. {track_id}.
Json setTrack(TimelineDraft& draft, const Json& patch);

// Every patch in one edit (one undo entry for a whole restack). {track_ids} in patch order.
Json setTracks(TimelineDraft& draft, const std::vector<Json>& patches);

}  // namespace reelmint
