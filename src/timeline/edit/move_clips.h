// Moving clips: to a new start or track, nudging a selection; and duplicating, by the
// Alt-drag that leaves the dragged clips in place and lands copies, or in place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// One clip to move: a new start (caller input, any time form toFrames reads; null keeps
// the start) and/or a destination track (created with the clip's kind when missing).
struct ClipMove {
    std::string clipId;
    Json toTimelineIn = nullptr;
    std::optional<std::string> toTrack{};
};

struct MoveOptions {
    // The Alt override: the named clips move without their link partners.
    bool ignoreLinks = false;
    // A group drag: landing on a clip that is not itself moving refuses instead of
    // overwriting it.
    bool refuseOverwrite = false;
};

// Moves each clip (and, unless ignoreLinks, its partners by the same delta on their own
// tracks, so a J or L offset survives). Every mover is lifted off first, then each landing
// span is cleared on its destination, then the movers land. {moved: number of moves}.
Json moveClips(TimelineDraft& draft, const std::vector<ClipMove>& moves,
               const MoveOptions& options = {});

// Copies of the named clips (with their partners unless ignoreLinks, under one fresh group)
// land where the moves say, by the rules of a move; the originals stay.
// {new_clip_ids: every copy, partners included}.
Json duplicateClipsToPositions(TimelineDraft& draft, const std::vector<ClipMove>& moves,
                               bool ignoreLinks = false);

// Duplicates in place: after each clip a gap of its length opens (on its track and the
// sync-locked tracks, partners carried) and a standalone copy fills it; the clip's
// partners are not copied. {new_clip_ids}.
Json duplicateClips(TimelineDraft& draft, const std::vector<std::string>& clipIds);

// Moves the selection by `delta` frames as one, partners along. A left nudge stops when the
// earliest clip of the moving set (selection and partners) reaches frame 0; a clip already
// before 0 never pulls the set rightward. {moved}.
Json nudgeClips(TimelineDraft& draft, const std::vector<std::string>& clipIds, const Json& delta,
                bool refuseOverwrite = false);

}  // namespace reelmint
