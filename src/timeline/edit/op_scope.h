// Internal to the edit operations: what every operation does on its way out.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint::detail {

// Remembers the tracks as an operation found them; finish() runs the stranded-transition
// pass over the tracks it changed and adds its notes to the result.
class OpScope {
public:
    explicit OpScope(const TimelineDraft& draft) : before_(draft.tracks()) {}
    Json finish(TimelineDraft& draft, Json result, std::vector<std::string> notes = {}) const;

private:
    std::vector<TrackPtr> before_;
};

// `notes` without repeats, in first-seen order, after those already in `into`.
void addDistinct(std::vector<std::string>& into, const std::vector<std::string>& notes);

// The document's frame rate, for turning caller values into frames.
double draftFps(const TimelineDraft& draft);

}  // namespace reelmint::detail
