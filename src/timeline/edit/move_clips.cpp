/*
 * Moves, nudges and duplicates clips while keeping linked clips together. Moves, nudges and
 * positioned duplicates all go through moveWithoutPass, which plans every landing, lifts the
 * movers, clears the spans and then inserts the shifted clips. Duplicating in place inserts clones
 * directly instead. Each public operation opens an OpScope before its first edit and returns
 * through finish, so the stranded-transition pass sees the whole change at once.
 */
#include "timeline/edit/move_clips.h"

#include <algorithm>
#include <limits>

#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/media_kind.h"
#include "timeline/edit/op_scope.h"
#include "timeline/edit/region_edits.h"
#include "timeline/edit/track_choice.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

// Where one mover ends up, in frames. After the lift only the clip in `from` is still read, since
// its position describes the tracks as they were.
struct Landing {
    ClipRef from;
    std::size_t track = 0;
    double start = 0;
    double end = 0;
};

// Spans are half-open: a clip ending at frame 30 doesn't overlap a landing that starts at 30.
bool overlaps(const Clip& clip, double start, double end) {
    return clipStart(clip) < end && start < clipEnd(clip);
}

void refuseDropOnBystanders(const TimelineDraft& draft, const std::vector<Landing>& landings,
                            const ClipRefSet& moving) {
    for (const Landing& landing : landings) {
        const auto& clips = draft.track(landing.track).clips();
        for (std::size_t i = 0; i < clips.size(); ++i) {
            // A clip that is itself moving doesn't block, since it is lifted before anything
            // lands.
            if (moving.contains({landing.track, i, nullptr}) ||
                !overlaps(*clips[i], landing.start, landing.end))
                continue;
            throw OpError("that would drop '" + landing.from.clip->id() + "' on top of '" +
                          clips[i]->id() +
                          "' — move the group somewhere clear, or drag the clips one at a time "
                          "to overwrite");
        }
    }
}

Json moveWithoutPass(TimelineDraft& draft, const std::vector<ClipMove>& moves,
                     const MoveOptions& options) {
    const double fps = detail::draftFps(draft);
    std::vector<Landing> landings;
    ClipRefSet moving;
    for (const ClipMove& move : moves) {
        const ClipRef ref = requireClip(draft.tracks(), move.clipId);
        if (move.toTimelineIn.is_null() && !move.toTrack)
            throw OpError("move for '" + move.clipId + "' needs to_timeline_in and/or to_track");
        const double start = clipStart(*ref.clip);
        const double newStart = move.toTimelineIn.is_null()
                                    ? start
                                    : static_cast<double>(toFrames(move.toTimelineIn, fps));
        // A move that names only a track has delta 0, so its partners are planned at their present
        // starts.
        const double delta = newStart - start;
        const std::size_t destination =
            move.toTrack ? resolveTrack(draft, move.toTrack, clipKind(*ref.clip), true) : ref.track;
        assertEditable(draft.track(destination));

        // The first landing planned for a clip wins, whether it was named or carried as a partner.
        // If A at 0 is linked to B at 5, moving A to 100 puts B at 105, and a later move naming B
        // is skipped.
        if (!moving.insert(ref).second) continue;
        landings.push_back({ref, destination, newStart, clipEnd(*ref.clip) + delta});
        if (options.ignoreLinks) continue;
        for (const ClipRef& partner : linkPartners(draft.tracks(), *ref.clip)) {
            if (!moving.insert(partner).second) continue;
            // Partners take the delta but keep their own track; `toTrack` applies to the named
            // clip alone.
            landings.push_back({partner, partner.track, clipStart(*partner.clip) + delta,
                                clipEnd(*partner.clip) + delta});
        }
    }
    // Must run before the lift, because `moving` holds positions in the clip lists as they stand
    // now.
    if (options.refuseOverwrite) refuseDropOnBystanders(draft, landings, moving);

    // Lifted first, so no mover is cut by another's landing while it still sits in place.
    detail::removeClips(draft, moving);
    // All spans are cleared before any mover lands; in a single loop, a later clear could cut a
    // mover already placed.
    for (const Landing& landing : landings)
        clearRegion(draft, landing.track, landing.start, landing.end);
    for (const Landing& landing : landings)
        detail::changeClips(draft, landing.track)
            .push_back(
                shiftedClip(*landing.from.clip, landing.start - clipStart(*landing.from.clip)));
    return {{"moved", moves.size()}};
}

}  // namespace

Json moveClips(TimelineDraft& draft, const std::vector<ClipMove>& moves,
               const MoveOptions& options) {
    const detail::OpScope scope(draft);
    return scope.finish(draft, moveWithoutPass(draft, moves, options));
}

Json duplicateClipsToPositions(TimelineDraft& draft, const std::vector<ClipMove>& moves,
                               bool ignoreLinks) {
    const detail::OpScope scope(draft);
    if (moves.empty()) throw OpError("nothing to duplicate");
    detail::IdPool ids(draft);
    std::vector<ClipMove> copyMoves;
    Json newIds = Json::array();
    for (const ClipMove& move : moves) {
        const ClipRef ref = requireClip(draft.tracks(), move.clipId);
        if (move.toTimelineIn.is_null() && !move.toTrack)
            throw OpError("move for '" + move.clipId + "' needs to_timeline_in and/or to_track");
        std::vector<ClipRef> members{ref};
        if (!ignoreLinks)
            for (const ClipRef& partner : linkPartners(draft.tracks(), *ref.clip))
                members.push_back(partner);
        // A lone copy gets no group and loses the one it inherited; otherwise it would stay linked
        // to the originals.
        const std::optional<std::string> group =
            members.size() > 1 ? std::optional(ids.next("lg")) : std::nullopt;
        for (const ClipRef& member : members) {
            const std::string copyId = ids.next(clipKind(*member.clip) == "audio" ? "aud" : "clip");
            ClipPtr copy = member.clip->edited([&](Json& clip) {
                clip["id"] = copyId;
                if (group)
                    clip["link_group"] = *group;
                else
                    clip.erase("link_group");
            });
            // The copy shares its original's span for now. The move below lifts every copy before
            // clearing regions, so this overlap cuts nothing.
            detail::changeClips(draft, member.track).push_back(std::move(copy));
            newIds.push_back(copyId);
            // Only the named clip's copy gets a move; copies of its partners follow through the
            // fresh group.
            if (member.samePlace(ref))
                copyMoves.push_back({copyId, move.toTimelineIn, move.toTrack});
        }
    }
    moveWithoutPass(draft, copyMoves, {ignoreLinks, false});
    return scope.finish(draft, {{"new_clip_ids", newIds}});
}

Json duplicateClips(TimelineDraft& draft, const std::vector<std::string>& clipIds) {
    const detail::OpScope scope(draft);
    Json newIds = Json::array();
    for (const std::string& id : clipIds) {
        // Looked up anew for each id, since an earlier insertion may have shifted this clip.
        const ClipRef ref = requireClip(draft.tracks(), id);
        const ClipPtr copy = insertClipClone(draft, ref.track, ref.clip, clipEnd(*ref.clip),
                                             syncLockedTracks(draft.tracks(), ref.track));
        newIds.push_back(copy->id());
    }
    return scope.finish(draft, {{"new_clip_ids", newIds}});
}

Json nudgeClips(TimelineDraft& draft, const std::vector<std::string>& clipIds, const Json& delta,
                bool refuseOverwrite) {
    const detail::OpScope scope(draft);
    std::vector<ClipRef> selection;
    for (const std::string& id : clipIds) selection.push_back(requireClip(draft.tracks(), id));
    if (selection.empty()) throw OpError("nothing selected to nudge");
    const auto wanted = static_cast<double>(toFrames(delta, detail::draftFps(draft)));

    // The whole moving set stops at frame 0, partners included; a clip already before 0
    // (audio and text may start there) gives no room, never a push the other way.
    double earliest = std::numeric_limits<double>::infinity();
    for (const ClipRef& ref : selection) {
        earliest = std::min(earliest, clipStart(*ref.clip));
        for (const ClipRef& partner : linkPartners(draft.tracks(), *ref.clip))
            earliest = std::min(earliest, clipStart(*partner.clip));
    }
    // With the earliest start at 20, a nudge of -50 becomes -20; with it at -10, the room is 0 and
    // the nudge is refused below.
    const double applied = wanted < 0 ? std::max(wanted, -std::max(0.0, earliest)) : wanted;
    if (applied == 0) throw OpError("the selection is already at frame 0");

    // Every move carries the same delta, so a selected clip that is also another's partner lands
    // at the same start whichever is planned first.
    std::vector<ClipMove> moves;
    for (const ClipRef& ref : selection)
        moves.push_back({ref.clip->id(), jsonNumber(clipStart(*ref.clip) + applied), std::nullopt});
    return scope.finish(draft, moveWithoutPass(draft, moves, {false, refuseOverwrite}));
}

}  // namespace reelmint
