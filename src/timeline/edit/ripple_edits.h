// Edits that move a cut or a window: ripple trim, roll, slip and slide, and the ripple
// delete that cuts windows out of a track and closes the gaps.
#pragma once

#include <string>

#include "lib/json.h"
#include "timeline/edit/trim_clips.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// Moves one edge to frame `to` and closes or opens the gap it leaves, the sync-locked tracks
// travelling along; the clip's start never moves. An edge pulled outward stops where its
// footage ends. {rippled: frames the sequence got longer (negative: shorter), track, notes?}.
Json rippleTrim(TimelineDraft& draft, const std::string& clipId, ClipEdge edge, double to,
                const SourceLengths& sourceLengths);

// Moves the cut between `leftClipId` and the clip starting where it ends to `to`, bounded by
// the footage of the side that grows; nothing after the pair moves. {cut_moved_to, track}.
Json rollEdit(TimelineDraft& draft, const std::string& leftClipId, double to,
              const SourceLengths& sourceLengths);

// Shows different source inside the same footprint: the in-point moves by `delta` timeline
// frames at the clip's speed, its partners taking the same window. {slipped, notes?}.
Json slipClip(TimelineDraft& draft, const std::string& clipId, double delta,
              const SourceLengths& sourceLengths);

// Moves the clip and its partners by `delta` while its neighbours absorb the move, so the
// sequence keeps its length. A neighbour's growing edge stops where its footage ends.
// {slid, notes?}.
Json slideClip(TimelineDraft& draft, const std::string& clipId, double delta,
               const SourceLengths& sourceLengths);

// The ripple_delete arguments {track_id?, clip_id?, start?, end?, ranges?,
// ignore_sync_locked_tracks?}: cuts the merged windows latest first and closes each gap.
// {track, removed_span, ranges, notes?}.
Json rippleDelete(TimelineDraft& draft, const Json& args);

}  // namespace reelmint
