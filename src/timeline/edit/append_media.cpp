/*
 * Places a media clip on a settled track and, for a video with sound, a second clip for its audio
 * on a separately chosen lane. Both clips take their ids from one pool and are tied by a shared
 * link group. The steps are ordered: the track is resolved and optionally cleared, ids are drawn,
 * both records are filled in, and only then are the clips pushed. The audio lane is looked for
 * last and may add a track to the draft.
 */
#include "timeline/edit/append_media.h"

#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/region_edits.h"
#include "timeline/edit/track_choice.h"
#include "timeline/edit/track_lock.h"

namespace reelmint {

namespace {

// The lane for a video's own sound: the first audio track, in list order, that is not
// the music bed, is not locked, and is free over [tin, tout).
std::size_t linkedAudioLane(TimelineDraft& draft, double tin, double tout) {
    for (std::size_t t = 0; t < draft.trackCount(); ++t) {
        const Track& track = draft.track(t);
        if (track.kind() == "audio" && track.id() != DEFAULT_TRACK.audio && !isTrackLocked(track) &&
            detail::isFreeOver(track, tin, tout))
            return t;
    }
    // None free: a new lane under the first unused name a1, a2, ...
    for (int n = 1;; ++n) {
        // The name is checked against the draft's whole track list, not just its audio tracks:
        // with a1 and a2 taken, the new lane is a3.
        const std::string id = "a" + std::to_string(n);
        if (!findTrack(draft.tracks(), id)) return detail::appendTrack(draft, id, "audio");
    }
}

}  // namespace

Json CreatedClip::toJson() const {
    Json row = {{"clip_id", clipId}, {"kind", kind}, {"track_id", trackId}};
    if (linkedTo) row["linked_to"] = *linkedTo;
    return row;
}

std::vector<CreatedClip> appendMediaClip(TimelineDraft& draft, const MediaSpec& placement,
                                         bool overwrite) {
    // The track is settled and cleared first: the ids below are then drawn against
    // everything the clear added.
    const std::size_t track = resolveTrack(draft, placement.trackId, placement.kind, true);
    if (overwrite) clearRegion(draft, track, placement.tin, placement.tout);

    detail::IdPool ids(draft);
    Json clip = Json::object();
    clip["id"] = ids.next("clip");
    clip["media_ref"] = placement.source;
    clip["timeline_in"] = jsonNumber(placement.tin);
    clip["timeline_out"] = jsonNumber(placement.tout);
    const bool isVideo = placement.kind == "video";
    const bool isAudio = placement.kind == "audio";
    // Other kinds, such as "lottie", are stored without a `kind` field, though the returned row
    // still reports the kind.
    if (isVideo || isAudio || placement.kind == "image") clip["kind"] = placement.kind;
    if (isAudio && placement.loop) clip["loop"] = true;
    if (isAudio && placement.stretch) clip["stretch"] = true;
    if (isVideo || isAudio) {
        // Without an explicit end, the source span is as long as the timeline span: sIn 30 placed
        // over 100 to 160 gives source_out 30 + 60 = 90.
        const double sourceIn = placement.sIn.value_or(0);
        clip["source_in"] = jsonNumber(sourceIn);
        clip["source_out"] =
            jsonNumber(placement.sOut.value_or(sourceIn + (placement.tout - placement.tin)));
    }

    const std::string placedId = clip["id"];
    // Copied as a string now, because the lane search below may append a track before the rows are
    // returned.
    const std::string trackId = draft.track(track).id();
    const bool linked = isVideo && placement.hasAudio;
    if (linked) clip["link_group"] = ids.next("lg");

    Json audio;
    // Filled in before the video clip is pushed, since that push moves `clip` away and these
    // fields are read from it.
    if (linked) {
        audio = Json::object();
        audio["id"] = ids.next("aud");
        audio["media_ref"] = placement.source;
        audio["timeline_in"] = clip["timeline_in"];
        audio["timeline_out"] = clip["timeline_out"];
        audio["kind"] = "audio";
        audio["source_in"] = clip["source_in"];
        audio["source_out"] = clip["source_out"];
        audio["link_group"] = clip["link_group"];
    }
    detail::changeClips(draft, track).push_back(Clip::make(std::move(clip)));

    std::vector<CreatedClip> rows{{placedId, placement.kind, trackId, std::nullopt}};
    if (linked) {
        const std::size_t lane = linkedAudioLane(draft, placement.tin, placement.tout);
        // Taken before `audio` is moved into the new clip; the row below still needs it.
        const std::string audioId = audio["id"];
        detail::changeClips(draft, lane).push_back(Clip::make(std::move(audio)));
        rows.push_back({audioId, "audio", draft.track(lane).id(), placedId});
    }
    return rows;
}

}  // namespace reelmint
