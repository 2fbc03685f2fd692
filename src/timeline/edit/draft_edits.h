// Internal to the edit helpers: changing a draft's clips only where the track allows it,
// finding link groups and free lanes, and drawing fresh ids for one helper call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "timeline/edit/clip_lookup.h"
#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint::detail {

// No clip of the track overlaps [in, out): a lane a new clip may take.
bool isFreeOver(const Track& track, double in, double out);

// Members of every link group, tracks in list order, clips in list order. Places hold
// until the draft's clip lists change shape.
class LinkIndex {
public:
    explicit LinkIndex(const std::vector<TrackPtr>& tracks);
    // Every member of the clip's group, itself included; empty when it has no group.
    const std::vector<ClipRef>& groupOf(const Clip& clip) const;

private:
    std::unordered_map<std::string, std::vector<ClipRef>> groups_;
};

// Ids drawn for one helper call never repeat an id of the document or of each other. Each
// random candidate is checked against the draft as it stands, so no set of every id is built.
class IdPool {
public:
    explicit IdPool(const TimelineDraft& draft) : draft_(draft) {}
    std::string next(std::string_view prefix);

private:
    const TimelineDraft& draft_;
    std::unordered_set<std::string> drawn_;
};

// Appends an empty track {id, kind, z: one above the highest, clips: []}; returns its index.
std::size_t appendTrack(TimelineDraft& draft, const std::string& id, std::string_view kind);

// The clip list of a track an edit changes. A locked track refuses: clips reached only
// indirectly (link partners) are never changed on a locked track either.
std::vector<ClipPtr>& changeClips(TimelineDraft& draft, std::size_t track);
void replaceClip(TimelineDraft& draft, const ClipRef& at, ClipPtr clip);

// Removes the clips at these places (any tracks) in one pass per track.
void removeClips(TimelineDraft& draft, const ClipRefSet& places);

// splitClipAt drawing the right half's id from `ids`, for helpers that cut several clips.
ClipPtr splitClipWithIds(TimelineDraft& draft, std::size_t track, std::size_t index, double at,
                         const std::optional<std::string>& newGroup, IdPool& ids);

}  // namespace reelmint::detail
