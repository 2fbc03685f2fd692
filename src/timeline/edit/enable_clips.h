// Turning clips off and on, link partners with them: a picture off with its sound still
// playing would be a desync.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// Disabling sets `disabled` true on each clip and its partners; enabling removes the key.
// {updated: every clip touched (a clip reached twice counts twice), enabled}.
Json setClipEnabled(TimelineDraft& draft, const std::vector<std::string>& clipIds, bool enabled);

}  // namespace reelmint
