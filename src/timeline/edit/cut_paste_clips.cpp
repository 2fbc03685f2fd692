/*
 * Edits a draft by clip id, carrying link groups along, and reports new ids or a count through the
 * OpScope opened at the start of each operation. Splits run one after another on the same draft,
 * so each sees the result of those before it. A paste chains its copies through a cursor, while a
 * removal first collects every affected clip and then deletes them together, which keeps the
 * collected places valid.
 */
#include "timeline/edit/cut_paste_clips.h"

#include "lib/numbers.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/link_rules.h"
#include "timeline/edit/op_scope.h"
#include "timeline/edit/region_edits.h"
#include "timeline/edit/track_choice.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

// Where `clip` sits now on `track`: a cut earlier in the list shifts places.
std::optional<std::size_t> placeOf(const TimelineDraft& draft, std::size_t track,
                                   const ClipPtr& clip) {
    // Matched by pointer, so a clip that an edit has since replaced is not found.
    const auto& clips = draft.track(track).clips();
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (clips[i] == clip) return i;
    return std::nullopt;
}

}  // namespace

Json splitClips(TimelineDraft& draft, const std::vector<ClipSplit>& splits) {
    const detail::OpScope scope(draft);
    const double fps = detail::draftFps(draft);
    detail::IdPool ids(draft);
    Json newIds = Json::array();
    for (const ClipSplit& split : splits) {
        // Looked up anew for each split, because an earlier cut can have shifted the places.
        const ClipRef ref = requireClip(draft.tracks(), split.clipId);
        const auto at = static_cast<double>(toFrames(split.at, fps));
        const double start = clipStart(*ref.clip);
        const double end = clipEnd(*ref.clip);
        // Both edges are excluded: a clip at 0..100 can be cut at frames 1 to 99.
        if (!(start < at && at < end))
            throw OpError("split 'at' (" + formatNumber(at) +
                          "f) must be strictly inside the clip (" + formatNumber(start) + ".." +
                          formatNumber(end) + "f)");
        // Gathered before the first cut, while the group is still whole. Each entry holds its
        // clip, which lets placeOf find it again later.
        const std::vector<ClipRef> partners = linkPartners(draft.tracks(), *ref.clip);
        const std::string* oldGroup = clipLinkGroup(*ref.clip);
        // One id is drawn per split and shared by all its right halves; an unlinked clip gets no
        // group.
        const std::optional<std::string> group =
            oldGroup != nullptr ? std::optional(ids.next("lg")) : std::nullopt;
        const std::vector<std::string> groups = oldGroup != nullptr
                                                    ? std::vector<std::string>{*oldGroup, *group}
                                                    : std::vector<std::string>{};
        const ClipPtr right = detail::splitClipWithIds(draft, ref.track, ref.index, at, group, ids);
        newIds.push_back(right->id());
        for (const ClipRef& partner : partners) {
            // A partner that does not reach across the cut stays whole: cutting a 0..100 clip at
            // 60 leaves its 0..40 partner alone.
            if (!clipStraddles(*partner.clip, at)) continue;
            // The stored index may be out of date when an earlier cut in this loop was on the same
            // track.
            const std::optional<std::size_t> index = placeOf(draft, partner.track, partner.clip);
            if (index) detail::splitClipWithIds(draft, partner.track, *index, at, group, ids);
        }
        // Runs after the last partner is cut, since only then do both groups have their members
        // from this split.
        releaseUnmatchedMembers(draft, groups);
    }
    return scope.finish(draft, {{"new_clip_ids", std::move(newIds)}});
}

Json pasteClips(TimelineDraft& draft, const Json& clips, const std::string& trackId,
                const Json& at) {
    const detail::OpScope scope(draft);
    const std::size_t track = requireEditableTrack(draft.tracks(), trackId);
    double cursor = at.is_null() ? 0 : static_cast<double>(toFrames(at, detail::draftFps(draft)));
    // Worked out once and reused for every insertion, as the paste adds clips but no tracks of its
    // own.
    const std::vector<std::size_t> sync = syncLockedTracks(draft.tracks(), track);
    Json newIds = Json::array();
    if (!clips.is_array()) throw OpError("clips must be a list of clip objects");
    for (const Json& clip : clips) {
        if (!clip.is_object()) throw OpError("clips must be a list of clip objects");
        const ClipPtr copy = insertClipClone(draft, track, Clip::make(clip), cursor, sync);
        newIds.push_back(copy->id());
        // The next copy starts where this one ends: lengths 30 and 20 pasted at 100 take 100..130
        // and 130..150.
        cursor = clipEnd(*copy);
    }
    return scope.finish(draft, {{"new_clip_ids", std::move(newIds)}});
}

Json removeClips(TimelineDraft& draft, const std::vector<std::string>& clipIds) {
    const detail::OpScope scope(draft);
    ClipRefSet doomed;
    for (const std::string& id : clipIds) {
        const std::optional<ClipRef> ref = findClip(draft.tracks(), id);
        if (!ref) continue;
        // A named clip on a locked track refuses at once; partners meet the same check in
        // detail::removeClips.
        assertEditable(draft.track(ref->track));
        doomed.insert(*ref);
        // The set goes by place, so naming both clips of a linked pair still removes and counts
        // two.
        for (const ClipRef& partner : linkPartners(draft.tracks(), *ref->clip))
            doomed.insert(partner);
    }
    if (doomed.empty()) throw OpError("no matching clip ids");
    const std::size_t removed = doomed.size();
    detail::removeClips(draft, doomed);
    return scope.finish(draft, {{"removed", removed}});
}

}  // namespace reelmint
