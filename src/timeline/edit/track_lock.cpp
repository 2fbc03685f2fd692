/*
 * Looks up clips and tracks by id and refuses those that are locked, so callers get back only
 * something they may edit. Both require functions report an unknown id first and then pass the
 * track to assertEditable.
 */
#include "timeline/edit/track_lock.h"

#include <string>

#include "timeline/model/op_error.h"
#include "timeline/model/track_flags.h"

namespace reelmint {

bool isTrackLocked(const Track& track) {
    return trackFlag(track, "locked");
}

void assertEditable(const Track& track) {
    if (isTrackLocked(track))
        throw OpError("track '" + track.id() + "' is locked — unlock it to edit its clips");
}

ClipRef requireClip(const TrackList& tracks, std::string_view clipId) {
    // The returned reference describes the list as passed in; look the clip up again after an
    // edit.
    std::optional<ClipRef> found = findClip(tracks, clipId);
    if (!found) throw OpError("clip '" + std::string(clipId) + "' not found");
    assertEditable(*tracks[found->track]);
    return std::move(*found);
}

std::size_t requireEditableTrack(const TrackList& tracks, std::string_view trackId) {
    const std::optional<std::size_t> found = findTrack(tracks, trackId);
    if (!found) throw OpError("track '" + std::string(trackId) + "' not found");
    assertEditable(*tracks[*found]);
    return *found;
}

}  // namespace reelmint
