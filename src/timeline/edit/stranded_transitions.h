// Transitions an edit left with nothing to cross from: after a move, an overwrite or a
// removal, the clip before a transition may be gone or shorter than the transition. The
// edit still lands; the transition goes, with a note saying so.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// Removes every `transition_in` on these tracks that the commit's validation would refuse:
// no clip precedes it, or it is longer than its clip or the clip before it beyond the
// tolerance. Clips are read in start order, as the commit orders them. Returns one note per
// removal: "removed the <kind> transition of '<id>' — <reason>".
std::vector<std::string> dropStrandedTransitions(TimelineDraft& draft,
                                                 const std::vector<std::size_t>& tracks);

// The tracks of `draft` that are not the very track held in `before` at the same place
// (tracks added since count as changed).
std::vector<std::size_t> changedTracks(const std::vector<TrackPtr>& before,
                                       const TimelineDraft& draft);

}  // namespace reelmint
