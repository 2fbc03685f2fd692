// What an edit changed, in the vocabulary of the agent's timeline read: the clips that
// changed, bulk slides folded into shift rules, removed clip ids and new tracks.
//
// Snapshots share every node an edit did not touch, so the diff compares identity first:
// tracks that are the very same node are skipped, and inside a changed track only the run
// of clips that differs from the old list is looked at. Ids found there are looked up
// across the whole document through the per-track index, so clips that moved between
// tracks, and ids that appear more than once, read exactly as a clip-by-clip comparison of
// the two documents would read them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// Receipts list at most this many changed clips.
inline constexpr std::size_t MAX_DELTA_CLIPS = 30;

// `count` clips on `track`, the earliest of which started at `fromFrame` before the edit,
// all moved by `by` frames.
struct ShiftRule {
    std::string track;
    double fromFrame = 0;
    double by = 0;
    std::size_t count = 0;
};

struct MutationDelta {
    // Compact clips plus `track`, by track id then timeline_in; at most MAX_DELTA_CLIPS.
    std::vector<Json> clips;
    // "showing 30 of <n> changed clips — re-read get_timeline for the rest"
    std::optional<std::string> clipsNote;
    std::vector<ShiftRule> shifted;
    std::vector<std::string> removedIds;
    std::vector<std::string> createdTracks;

    // Only the parts that are not empty: clips, clips_note, shifted, removed_ids,
    // created_tracks, in that order.
    Json toJson() const;
};

// A clip counts as changed when it is new, when its content differs (other than by a
// pure shift that is part of a group of three or more on its track), or when it now sits
// on another track. A null snapshot reads as a document without tracks.
MutationDelta diffTimeline(const TimelinePtr& before, const TimelinePtr& after);

}  // namespace reelmint
