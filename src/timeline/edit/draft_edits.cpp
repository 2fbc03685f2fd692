/*
 * Supplies the shared steps that edits build on: testing for room, indexing link groups, drawing
 * unused ids and rewriting clip lists. Changes to existing lists pass the lock check in
 * changeClips. Places in a LinkIndex or a removal set refer to the lists as they were when taken,
 * so they must be used before those lists change shape.
 */
#include "timeline/edit/draft_edits.h"

#include <algorithm>
#include <map>

#include "lib/random.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/ids.h"

namespace reelmint::detail {

bool isFreeOver(const Track& track, double in, double out) {
    return std::none_of(track.clips().begin(), track.clips().end(), [&](const ClipPtr& clip) {
        // The end is exclusive, so a clip that starts exactly at `out` is no obstacle.
        return clipStart(*clip) < out && in < clipEnd(*clip);
    });
}

LinkIndex::LinkIndex(const std::vector<TrackPtr>& tracks) {
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const auto& clips = tracks[t]->clips();
        for (std::size_t i = 0; i < clips.size(); ++i)
            if (const std::string* group = clipLinkGroup(*clips[i]))
                groups_[*group].push_back({t, i, clips[i]});
    }
}

const std::vector<ClipRef>& LinkIndex::groupOf(const Clip& clip) const {
    static const std::vector<ClipRef> none;
    const std::string* group = clipLinkGroup(clip);
    if (group == nullptr) return none;
    const auto it = groups_.find(*group);
    return it == groups_.end() ? none : it->second;
}

std::string IdPool::next(std::string_view prefix) {
    std::string id;
    // Both tests are needed: a drawn id may not be in the draft yet, and the draft is searched on
    // every draw, so ids added since the last one are seen.
    do {
        id = std::string(prefix) + "_" + randomHex(8);
    } while (drawn_.contains(id) || usesId(draft_.tracks(), id));
    drawn_.insert(id);
    return id;
}

std::size_t appendTrack(TimelineDraft& draft, const std::string& id, std::string_view kind) {
    Json fields = Json::object();
    fields["id"] = id;
    fields["kind"] = kind;
    fields["z"] = jsonNumber(nextZ(draft.tracks()));
    fields["clips"] = Json::array();
    draft.editTracks().push_back(Track::make(std::move(fields), {}));
    return draft.trackCount() - 1;
}

std::vector<ClipPtr>& changeClips(TimelineDraft& draft, std::size_t track) {
    assertEditable(draft.track(track));
    return draft.editClips(track);
}

void replaceClip(TimelineDraft& draft, const ClipRef& at, ClipPtr clip) {
    // at throws for an index outside the list instead of writing past it.
    changeClips(draft, at.track).at(at.index) = std::move(clip);
}

void removeClips(TimelineDraft& draft, const ClipRefSet& places) {
    // Grouped by track so that all indexes of a list are applied in one pass, before any of them
    // can shift.
    std::map<std::size_t, std::vector<std::size_t>> byTrack;
    for (const ClipRef& place : places) byTrack[place.track].push_back(place.index);
    for (auto& [track, indexes] : byTrack) {
        // Set order is arbitrary, while the pass below expects ascending indexes.
        std::sort(indexes.begin(), indexes.end());
        std::vector<ClipPtr>& clips = changeClips(draft, track);
        std::vector<ClipPtr> kept;
        kept.reserve(clips.size() - indexes.size());
        std::size_t next = 0;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            if (next < indexes.size() && indexes[next] == i) {
                ++next;
                continue;
            }
            // Survivors are moved in their old order, so the list needs no sorting afterwards.
            kept.push_back(std::move(clips[i]));
        }
        clips = std::move(kept);
    }
}

}  // namespace reelmint::detail
