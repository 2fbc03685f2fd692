// Cutting clips in two, pasting copies, and removing clips with their partners.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

struct ClipSplit {
    std::string clipId;
    Json at;  // caller input, any time form toFrames reads
};

// Cuts each clip at its frame, and every partner that straddles the same frame with it, the
// right halves under one new group. {new_clip_ids: the named clips' right halves}.
Json splitClips(TimelineDraft& draft, const std::vector<ClipSplit>& splits);

// Ripples standalone copies of `clips` (clip objects) in back to back from `at` (caller
// input; null is frame 0) on the track, the sync-locked tracks opening alongside.
// {new_clip_ids}.
Json pasteClips(TimelineDraft& draft, const Json& clips, const std::string& trackId,
                const Json& at);

// Removes the named clips and their partners; unknown ids are skipped. {removed}.
Json removeClips(TimelineDraft& draft, const std::vector<std::string>& clipIds);

}  // namespace reelmint
