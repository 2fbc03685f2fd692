/*
 * Maps a clip's kind to a track index, appending a track when the caller allows it, and lists the
 * tracks that move along with a ripple. Captions first look for an unlocked text track with room
 * for the whole group, then hand an unused id to resolveTrack, which does the creating. The
 * results are positions in the draft's track list, so they hold only while that order stands.
 */
#include "timeline/edit/track_choice.h"

#include <algorithm>

#include "timeline/edit/draft_edits.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/op_error.h"

namespace reelmint {

namespace {

// All spans must fit on the same track, so a caption group is not scattered over several. With no
// spans every track fits.
bool fitsOn(const Track& track, const std::vector<FrameSpan>& spans) {
    return std::all_of(spans.begin(), spans.end(), [&](const FrameSpan& span) {
        return detail::isFreeOver(track, span.in, span.out);
    });
}

}  // namespace

std::string_view trackKindFor(std::string_view clipKind) {
    if (clipKind == "audio") return "audio";
    if (clipKind == "text") return "text";
    return "video";
}

std::size_t resolveTrack(TimelineDraft& draft, const std::optional<std::string>& trackId,
                         std::string_view clipKind, bool create) {
    const std::string_view wanted = trackKindFor(clipKind);
    std::string id;
    // An empty id counts as no id, so it takes the default instead of being looked up.
    if (trackId && !trackId->empty())
        id = *trackId;
    else if (wanted == "audio")
        id = DEFAULT_TRACK.audio;
    else if (wanted == "text")
        id = DEFAULT_TRACK.text;
    else
        id = DEFAULT_VISUAL_TRACK;

    if (const std::optional<std::size_t> found = findTrack(draft.tracks(), id)) {
        const std::string& kind = draft.track(*found).kind();
        // Applies to the defaults as well: if "music" exists as a video track, an audio clip with
        // no named track is refused, not moved elsewhere.
        if (kind != wanted)
            throw OpError("track '" + id + "' is a " + kind + " track; a " + std::string(clipKind) +
                          " clip needs a " + std::string(wanted) + " track");
        return *found;
    }
    if (!create) throw OpError("track '" + id + "' not found");
    return detail::appendTrack(draft, id, wanted);
}

std::size_t resolveCaptionTrack(TimelineDraft& draft, const std::optional<std::string>& trackId,
                                const std::vector<FrameSpan>& spans) {
    if (trackId && !trackId->empty()) return resolveTrack(draft, trackId, "text", true);
    // A locked track is never chosen for the user: the captions would be refused there.
    for (std::size_t t = 0; t < draft.trackCount(); ++t) {
        const Track& track = draft.track(t);
        if (track.kind() == "text" && !isTrackLocked(track) && fitsOn(track, spans)) return t;
    }
    std::string id(DEFAULT_TRACK.text);
    // Ids are taken across tracks of every kind, so a video track called "captions" pushes the new
    // one to "captions2". The free id then makes resolveTrack append.
    for (int n = 2; findTrack(draft.tracks(), id); ++n)
        id = std::string(DEFAULT_TRACK.text) + std::to_string(n);
    return resolveTrack(draft, id, "text", true);
}

std::vector<std::size_t> syncLockedTracks(const TrackList& tracks, std::size_t anchor,
                                          const std::vector<std::string>& ignoreIds) {
    std::vector<std::size_t> out;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        if (t == anchor) continue;
        const Json* sync = tracks[t]->find("sync_locked");
        // Only an explicit boolean false opts out; a missing key or a value of another type leaves
        // the track in the ripple.
        if (sync != nullptr && sync->is_boolean() && !sync->get<bool>()) continue;
        if (std::find(ignoreIds.begin(), ignoreIds.end(), tracks[t]->id()) != ignoreIds.end())
            continue;
        out.push_back(t);
    }
    return out;
}

}  // namespace reelmint
