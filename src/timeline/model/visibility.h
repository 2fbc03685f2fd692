// Which tracks draw, which sound, and whether a clip plays at all. The preview scene, the
// preview audio engine and the exporter all ask here rather than reading `hidden`, `mute`,
// `solo` or `disabled` themselves, so no output can suppress a track another still shows.
#pragma once

#include <string_view>
#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint {

// True unless `disabled` is exactly true: documents without the key play as they did.
bool clipPlays(const Clip& clip);

// A render-only copy of `timeline` in which `clip` (found by identity) no longer plays,
// for a reason the document cannot express (media without the stream its kind needs).
// Every other track and clip is shared. `timeline` itself is returned when the clip is not
// in it or is already disabled. Never for a timeline that is persisted.
TimelinePtr suppressClip(const TimelinePtr& timeline, const Clip& clip);

// The tracks that draw, in compositing order: not hidden, holding a clip, solo applied
// among tracks of the same kind (absent kind reads as video), sorted by `z` (non-numbers
// as 0) and then by id in JavaScript's string order (UTF-16 code units).
std::vector<TrackPtr> visibleTracks(const Timeline& timeline);

// The tracks that sound, in list order: not muted, holding an "audio" clip; when any of
// those is soloed, only the soloed ones. None for a null timeline.
std::vector<TrackPtr> audibleTracks(const Timeline* timeline);

// Picture and sound for a backend that renders both in one pass.
class OutputGate {
public:
    // The drawing tracks in compositing order, then the sounding tracks that do not draw.
    std::vector<TrackPtr> tracks;

    // Whether a clip of `clipKind` on `track` (by identity) reaches the output: an "audio"
    // clip when the track sounds, any other kind when it draws.
    bool admits(const Track& track, std::string_view clipKind) const;

private:
    friend OutputGate outputGate(const Timeline& timeline);
    std::vector<const Track*> drawing_;
    std::vector<const Track*> sounding_;
};

OutputGate outputGate(const Timeline& timeline);

}  // namespace reelmint
