/*
 * Works out which tracks draw, which sound and whether a single clip plays, reading the flags
 * straight from the timeline. Picture and sound are filtered by separate paths with different solo
 * rules, `visibleTracks` and `audibleTracks`, and `outputGate` joins their results. The gate's raw
 * pointers refer to tracks that its own `tracks` list also holds. Clips and tracks are matched by
 * address, so callers must pass objects from the same timeline, not equal copies.
 */
#include "timeline/model/visibility.h"

#include <algorithm>
#include <string>

#include "lib/text.h"
#include "timeline/model/time_units.h"
#include "timeline/model/timeline_draft.h"
#include "timeline/model/track_flags.h"

namespace reelmint {

namespace {

// Returns a reference, so the fallback for an absent kind has to be a static string rather than a
// temporary.
const std::string& drawKind(const Track& track) {
    static const std::string video = "video";
    return track.kind().empty() ? video : track.kind();
}

double zOrder(const Track& track) {
    const Json* z = track.find("z");
    return z != nullptr && isNum(*z) ? z->get<double>() : 0;
}

// Goes by the clips and not by the track's kind: one audio clip on a video track is enough to make
// that track sound.
bool holdsAudio(const Track& track) {
    return std::any_of(track.clips().begin(), track.clips().end(),
                       [](const ClipPtr& clip) { return clip->kind() == "audio"; });
}

bool contains(const std::vector<const Track*>& tracks, const Track* track) {
    return std::find(tracks.begin(), tracks.end(), track) != tracks.end();
}

}  // namespace

bool clipPlays(const Clip& clip) {
    const Json* disabled = clip.find("disabled");
    return !(disabled != nullptr && disabled->is_boolean() && disabled->get<bool>());
}

TimelinePtr suppressClip(const TimelinePtr& timeline, const Clip& clip) {
    if (!timeline || !clipPlays(clip)) return timeline;
    const std::vector<TrackPtr>& tracks = timeline->tracks();
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const std::vector<ClipPtr>& clips = tracks[t]->clips();
        for (std::size_t c = 0; c < clips.size(); ++c) {
            if (clips[c].get() != &clip) continue;
            TimelineDraft draft(timeline);
            draft.setClip(t, c, clip.with("disabled", true));
            return draft.build();
        }
    }
    return timeline;
}

std::vector<TrackPtr> visibleTracks(const Timeline& timeline) {
    std::vector<TrackPtr> drawable;
    // Hidden and empty tracks leave before solo is gathered, so a solo flag on one of them
    // silences nothing.
    for (const TrackPtr& track : timeline.tracks())
        if (!trackFlag(*track, "hidden") && !track->clips().empty()) drawable.push_back(track);

    // Solo works within a kind: soloing an audio lane never blacks out the picture.
    std::vector<std::string> soloedKinds;
    for (const TrackPtr& track : drawable)
        if (trackFlag(*track, "solo")) soloedKinds.push_back(drawKind(*track));
    std::vector<TrackPtr> drawing;
    // With V1 soloed beside V2 and an audio lane A1, `soloedKinds` holds just "video": V2 drops
    // out, V1 and A1 stay.
    for (const TrackPtr& track : drawable) {
        const bool kindSoloed = std::find(soloedKinds.begin(), soloedKinds.end(),
                                          drawKind(*track)) != soloedKinds.end();
        if (!kindSoloed || trackFlag(*track, "solo")) drawing.push_back(track);
    }

    std::stable_sort(drawing.begin(), drawing.end(), [](const TrackPtr& a, const TrackPtr& b) {
        const double za = zOrder(*a);
        const double zb = zOrder(*b);
        if (za != zb) return za < zb;
        // Ids in JavaScript's string order, as every reader of the document sorts them.
        return codeUnitLess(a->id(), b->id());
    });
    return drawing;
}

std::vector<TrackPtr> audibleTracks(const Timeline* timeline) {
    std::vector<TrackPtr> heard;
    if (timeline == nullptr) return heard;
    for (const TrackPtr& track : timeline->tracks())
        if (!trackFlag(*track, "mute") && holdsAudio(*track)) heard.push_back(track);
    // Solo is looked up after muting, so a track both muted and soloed does not silence the rest.
    // Unlike the picture rule, one solo here applies across track kinds.
    const bool anySolo = std::any_of(heard.begin(), heard.end(),
                                     [](const TrackPtr& t) { return trackFlag(*t, "solo"); });
    if (!anySolo) return heard;
    std::vector<TrackPtr> soloed;
    for (const TrackPtr& track : heard)
        if (trackFlag(*track, "solo")) soloed.push_back(track);
    return soloed;
}

bool OutputGate::admits(const Track& track, std::string_view clipKind) const {
    return contains(clipKind == "audio" ? sounding_ : drawing_, &track);
}

OutputGate outputGate(const Timeline& timeline) {
    OutputGate gate;
    gate.tracks = visibleTracks(timeline);
    for (const TrackPtr& track : gate.tracks) gate.drawing_.push_back(track.get());
    for (const TrackPtr& track : audibleTracks(&timeline)) {
        // A track can enter both lists; `admits` then picks the list by the clip's kind.
        gate.sounding_.push_back(track.get());
        // An audio-only lane draws nothing, so its place in the order carries no meaning.
        if (!contains(gate.drawing_, track.get())) gate.tracks.push_back(track);
    }
    return gate;
}

}  // namespace reelmint
