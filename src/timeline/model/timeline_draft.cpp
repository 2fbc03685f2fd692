/*
 * Gathers the edits of one change and publishes them as a snapshot. Document keys are edited in a
 * copy made on demand, tracks through own(), which puts a mutable copy into tracks_, and build()
 * restores the placeholders and makes the result the new base. References from the edit methods
 * must not be used after build(), because the snapshot then shares the tracks they point into.
 */
#include "timeline/model/timeline_draft.h"

#include <algorithm>
#include <stdexcept>

#include "timeline/model/list_placeholder.h"

namespace reelmint {

TimelineDraft::TimelineDraft(TimelinePtr base) : base_(std::move(base)) {
    if (!base_) throw std::invalid_argument("a draft needs a timeline");
    tracks_ = base_->tracks();
}

const Json& TimelineDraft::fields() const {
    return fields_ ? *fields_ : base_->fields();
}

Json& TimelineDraft::editFields() {
    if (!fields_) fields_ = base_->fields();
    // Set as the reference is handed out, since writes through it go unseen; build() then makes a
    // new snapshot even if nothing was written.
    changed_ = true;
    return *fields_;
}

std::vector<TrackPtr>& TimelineDraft::editTracks() {
    changed_ = true;
    return tracks_;
}

Track& TimelineDraft::own(std::size_t index) {
    const TrackPtr& current = tracks_.at(index);
    changed_ = true;
    // Matched by pointer, not index, so a copied track is still recognised after editTracks() has
    // moved it.
    const auto mine = std::find_if(owned_.begin(), owned_.end(),
                                   [&](const auto& t) { return t.get() == current.get(); });
    if (mine != owned_.end()) return **mine;
    auto copy = std::make_shared<Track>(Track::Private{}, current->fields_, current->clips_);
    owned_.push_back(copy);
    tracks_[index] = copy;
    return *copy;
}

Json& TimelineDraft::editTrackFields(std::size_t index) {
    return own(index).fields_;
}

std::vector<ClipPtr>& TimelineDraft::editClips(std::size_t index) {
    Track& track = own(index);
    // A track that gains a list keeps it, even emptied: it is written as "clips": [].
    if (!detail::holdsList(track.fields_, "clips")) detail::placeList(track.fields_, "clips");
    return track.clips_;
}

void TimelineDraft::setClip(std::size_t track, std::size_t index, ClipPtr clip) {
    editClips(track).at(index) = std::move(clip);
}

TimelinePtr TimelineDraft::build() {
    if (!changed_) return base_;
    for (const auto& track : owned_) {
        // Keys edited by hand may have moved the placeholder away; the list still needs it.
        if (!track->clips_.empty() || detail::holdsList(track->fields_, "clips"))
            detail::placeList(track->fields_, "clips");
    }
    Json fields = fields_ ? std::move(*fields_) : base_->fields();
    // A base that had a track list keeps one even if the edits emptied it or erased its key.
    if (!tracks_.empty() || detail::holdsList(fields, "tracks") || base_->hasTrackList())
        detail::placeList(fields, "tracks");
    base_ = std::make_shared<const Timeline>(Timeline::Private{}, std::move(fields), tracks_);
    fields_.reset();
    owned_.clear();
    changed_ = false;
    return base_;
}

}  // namespace reelmint
