// Trimming: the one trim rule for both doors, the edge primitive that moves one edge and
// pins the other, and trimming to the playhead.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {

// Each clip's real source length in project frames; absent or nullopt when unknown or
// unbounded (stills, text, failed probes). Probed before the edit.
using SourceLengths = std::unordered_map<std::string, std::optional<double>>;

// One trim: each value is caller input (any time form toFrames reads); null keeps the
// clip's current value.
struct ClipTrim {
    std::string clipId;
    Json sourceIn = nullptr;
    Json sourceOut = nullptr;
    Json timelineIn = nullptr;
    Json timelineOut = nullptr;
};

// Trims each clip, its partners following its edges. A clip with a source window gets the
// window the placement rules resolve for the new in-point and length, bounded by the real
// footage: when it is too short the clip ends earlier, its start never moves. A clip that
// fills its slot (loop, stretch) or has no window takes the values as given.
// {trimmed, notes?}.
Json trimClips(TimelineDraft& draft, const std::vector<ClipTrim>& trims,
               const SourceLengths& sourceLengths);

enum class ClipEdge { Head, Tail };

// Moves one edge of the clip to frame `to` and pins the other; the source in-point (head)
// or out-point (tail) walks by exactly the span given up or gained. A head pulled out past
// the footage's first frame stops there, with a note. The trimClips result.
Json setEdge(TimelineDraft& draft, const std::string& clipId, ClipEdge edge, double to,
             const SourceLengths& sourceLengths);

// How far the edge may move outward before the clip's footage ends: a tail by its known
// source length, a head by source frame 0. nullopt when nothing bounds it (no window, a clip
// that fills its slot, an unknown length at a tail).
std::optional<double> footageRoom(const Clip& clip, ClipEdge edge,
                                  const SourceLengths& sourceLengths);

// setEdge to the playhead `at` (caller input), which must lie strictly inside the clip.
Json trimToPlayhead(TimelineDraft& draft, const std::string& clipId, ClipEdge edge, const Json& at,
                    const SourceLengths& sourceLengths);

}  // namespace reelmint
