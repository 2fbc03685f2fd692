// The locked-track rule every edit goes through: a locked track refuses every change to its
// clips.
#pragma once

#include <cstddef>
#include <string_view>

#include "timeline/edit/clip_lookup.h"

namespace reelmint {

// The track's `locked` is truthy, as the gap finder and every other reader of the track's
// on/off keys reads it (trackFlag).
bool isTrackLocked(const Track& track);

// Refuses with OpError when the track is locked.
void assertEditable(const Track& track);

// The clip with that id and where it sits, on a track that may be edited; OpError
// otherwise.
ClipRef requireClip(const TrackList& tracks, std::string_view clipId);

// The index of the track with that id, when it may be edited; OpError otherwise.
std::size_t requireEditableTrack(const TrackList& tracks, std::string_view trackId);

}  // namespace reelmint
