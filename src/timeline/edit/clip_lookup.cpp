/*
 * Answers lookups by scanning the tracks in list order and the clips within each, so the first
 * match wins where ids repeat. Links are not stored as references between clips: a group is
 * whatever set of clips carries the same link group text, found again on each call.
 */
#include "timeline/edit/clip_lookup.h"

#include <cmath>

#include "timeline/model/clip_fields.h"
#include "timeline/model/time_units.h"

namespace reelmint {

std::optional<std::size_t> findTrack(const TrackList& tracks, std::string_view id) {
    if (id.empty()) return std::nullopt;  // a track without an id is never found
    for (std::size_t t = 0; t < tracks.size(); ++t)
        if (tracks[t]->id() == id) return t;
    return std::nullopt;
}

std::optional<ClipRef> findClip(const TrackList& tracks, std::string_view clipId) {
    // An empty id would otherwise match a clip whose own id is empty.
    if (clipId.empty()) return std::nullopt;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const auto& clips = tracks[t]->clips();
        for (std::size_t i = 0; i < clips.size(); ++i)
            if (clips[i]->id() == clipId) return ClipRef{t, i, clips[i]};
    }
    return std::nullopt;
}

double nextZ(const TrackList& tracks) {
    std::optional<double> highest;
    for (const TrackPtr& track : tracks) {
        const Json* z = track->find("z");
        if (z == nullptr || !isNum(*z)) continue;
        const double value = z->get<double>();
        if (!highest || value > *highest) highest = value;
    }
    // Truncating first keeps the result whole: a highest z of 2.7 gives 3, and -1.5 gives 0.
    return highest ? std::trunc(*highest) + 1 : 0;
}

std::vector<ClipRef> linkPartners(const TrackList& tracks, const Clip& clip) {
    std::vector<ClipRef> partners;
    const std::string* group = clipLinkGroup(clip);
    if (group == nullptr) return partners;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const auto& clips = tracks[t]->clips();
        for (std::size_t i = 0; i < clips.size(); ++i) {
            // Compared by address, not by id, so another clip that shares the id still counts as a
            // partner.
            if (clips[i].get() == &clip) continue;
            const std::string* other = clipLinkGroup(*clips[i]);
            if (other != nullptr && *other == *group) partners.push_back({t, i, clips[i]});
        }
    }
    return partners;
}

std::vector<std::string> linkGroupIds(const TrackList& tracks, std::string_view clipId) {
    const std::optional<ClipRef> found = findClip(tracks, clipId);
    // An unknown id comes back as given, so the result has one entry here and callers cannot read
    // it as proof that the clip exists.
    if (!found || clipLinkGroup(*found->clip) == nullptr) return {std::string(clipId)};
    std::vector<std::string> ids;
    const std::string group = *clipLinkGroup(*found->clip);
    for (const TrackPtr& track : tracks)
        for (const ClipPtr& clip : track->clips()) {
            const std::string* other = clipLinkGroup(*clip);
            // Members without an id are left out, since the result could not name them.
            if (other != nullptr && *other == group && !clip->id().empty())
                ids.push_back(clip->id());
        }
    return ids;
}

}  // namespace reelmint
