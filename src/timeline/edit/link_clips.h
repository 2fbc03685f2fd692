// Linking clips so they move and trim together, and dissolving such links.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// The named clips and everything already linked to them join one new group, so existing
// groups merge instead of fragmenting. {linked, link_group}.
Json linkClips(TimelineDraft& draft, const std::vector<std::string>& clipIds);

// The found clips' groups are dissolved whole; unknown ids are skipped. {unlinked}.
Json unlinkClips(TimelineDraft& draft, const std::vector<std::string>& clipIds);

}  // namespace reelmint
