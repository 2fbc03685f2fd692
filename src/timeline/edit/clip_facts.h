// Internal to the edit helpers: reading a clip's timing and link fields the same way in
// every helper, and changing a draft's clips only where the track allows it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint::edit_detail {

// The track's `locked` is true.
bool isLocked(const Track& track);

// A clip's span; a time that is not a number reads as 0, as the commit's ordering does.
double startOf(const Clip& clip);
double endOf(const Clip& clip);
bool straddles(const Clip& clip, double at);

// No clip of the track overlaps [in, out): a lane a new clip may take.
bool isFreeOver(const Track& track, double in, double out);

// The clip's `link_group` when it is a non-empty string, else nullptr.
const std::string* linkGroupOf(const Clip& clip);

// The playback speed: absent, zero or not a number reads as 1.
double speedOf(const Clip& clip);

// A copy moved by `delta` frames (numeric times only).
ClipPtr shiftedBy(const Clip& clip, double delta);

// Where a clip sits in a draft.
struct ClipPos {
    std::size_t track = 0;
    std::size_t index = 0;
    bool operator==(const ClipPos&) const = default;
};

struct ClipPosHash {
    std::size_t operator()(const ClipPos& p) const { return p.track * 1000003u ^ p.index; }
};

using ClipPosSet = std::unordered_set<ClipPos, ClipPosHash>;

// Members of every link group, tracks in list order, clips in list order. Positions hold
// until the draft's clip lists change shape.
class LinkIndex {
public:
    explicit LinkIndex(const std::vector<TrackPtr>& tracks);
    // Every member of the clip's group, itself included; empty when it has no group.
    const std::vector<ClipPos>& groupOf(const Clip& clip) const;

private:
    std::unordered_map<std::string, std::vector<ClipPos>> groups_;
};

// Ids drawn for one helper call never repeat an id of the document or of each other.
class IdPool {
public:
    explicit IdPool(const TimelineDraft& draft) : draft_(draft) {}
    std::string next(std::string_view prefix);

private:
    const TimelineDraft& draft_;
    std::unordered_set<std::string> used_;
    bool loaded_ = false;
};

// Appends an empty track {id, kind, z: one above the highest, clips: []}; returns its index.
std::size_t appendTrack(TimelineDraft& draft, const std::string& id, std::string_view kind);

// The clip list of a track an edit changes. A locked track refuses: clips reached only
// indirectly (link partners) are never changed on a locked track either.
std::vector<ClipPtr>& changeClips(TimelineDraft& draft, std::size_t track);
void replaceClip(TimelineDraft& draft, ClipPos pos, ClipPtr clip);

// Removes the clips at `positions` (any tracks) in one pass per track.
void removeClips(TimelineDraft& draft, const ClipPosSet& positions);

// splitClipAt drawing its id from `ids`, for helpers that cut several clips.
ClipPtr splitClipAt(TimelineDraft& draft, std::size_t track, std::size_t index, double at,
                    const std::optional<std::string>& newGroup, IdPool& ids);

}  // namespace reelmint::edit_detail
