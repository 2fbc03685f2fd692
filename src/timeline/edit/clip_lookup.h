// Finding tracks and clips, and the clips a link group ties together. Works on a
// snapshot's tracks and on a draft's alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint {

using TrackList = std::vector<TrackPtr>;

// Where a clip sits: its track's index in the list and its own in the track, with the clip
// found there when the place was taken (null when only the place is wanted). Places stay
// valid until the clip lists change shape; comparisons and sets go by place.
struct ClipRef {
    std::size_t track = 0;
    std::size_t index = 0;
    ClipPtr clip;

    bool samePlace(const ClipRef& other) const {
        return track == other.track && index == other.index;
    }
};

struct ClipPlaceHash {
    std::size_t operator()(const ClipRef& ref) const { return ref.track * 1000003u ^ ref.index; }
};
struct ClipPlaceEqual {
    bool operator()(const ClipRef& a, const ClipRef& b) const { return a.samePlace(b); }
};
using ClipRefSet = std::unordered_set<ClipRef, ClipPlaceHash, ClipPlaceEqual>;

// The first track with that id.
std::optional<std::size_t> findTrack(const TrackList& tracks, std::string_view id);

// The first clip with that id.
std::optional<ClipRef> findClip(const TrackList& tracks, std::string_view clipId);

// One above the largest numeric `z`, truncated; 0 when no track has one.
double nextZ(const TrackList& tracks);

// The other clips of `clip`'s link group, on any track; none without a group. `clip` is
// told apart by identity, so a copy that is not in the list has every member as partner.
std::vector<ClipRef> linkPartners(const TrackList& tracks, const Clip& clip);

// Ids of every clip of the clip's group, itself included; just `clipId` for a clip with
// no group or no such clip.
std::vector<std::string> linkGroupIds(const TrackList& tracks, std::string_view clipId);

}  // namespace reelmint
