// A working copy of a timeline for one edit. It copies only what the edit touches: the
// document's own keys on first change, and a track (its keys and its list of clip
// pointers, never the clips) on the first change to that track. build() publishes the
// result as a new snapshot that shares every untouched track and clip with the base.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint {

class TimelineDraft {
public:
    // `base` must not be null.
    explicit TimelineDraft(TimelinePtr base);

    // Reads see the draft as edited so far.
    const Json& fields() const;
    const std::vector<TrackPtr>& tracks() const { return tracks_; }
    std::size_t trackCount() const { return tracks_.size(); }
    const Track& track(std::size_t index) const { return *tracks_.at(index); }

    // The document's own keys (the placeholder at `tracks` marks the track list's place).
    Json& editFields();
    // The track list itself: insert, remove, reorder or replace whole tracks.
    std::vector<TrackPtr>& editTracks();
    // One track's own keys and clip list; the first edit of a track copies it.
    Json& editTrackFields(std::size_t index);
    std::vector<ClipPtr>& editClips(std::size_t index);
    void setClip(std::size_t track, std::size_t index, ClipPtr clip);

    bool changed() const { return changed_; }

    // The edited document, or the base itself when nothing changed. Later edits to the
    // draft copy again, so the published snapshot is never touched.
    TimelinePtr build();

private:
    Track& own(std::size_t index);

    TimelinePtr base_;
    std::optional<Json> fields_;
    std::vector<TrackPtr> tracks_;
    // Tracks this draft copied and may still change; kept alive so that identity holds.
    std::vector<std::shared_ptr<Track>> owned_;
    bool changed_ = false;
};

}  // namespace reelmint
