/*
 * Turns edits of a cut or a window into calls on the timeline draft, measured in frames. The
 * trims, roll and slide read the old positions first, cut the wish down to the footage that is
 * there, and then move edges through setEdge, while the ripple calls open or close the gap on the
 * edited track and on the sync-locked ones. Slip hands its work to trimClips instead. The ripple
 * delete first normalises its JSON arguments into sorted, merged windows and then cuts them one by
 * one. Notes raised along the way are gathered and returned with the result.
 */
#include "timeline/edit/ripple_edits.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "lib/numbers.h"
#include "lib/text.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/op_scope.h"
#include "timeline/edit/region_edits.h"
#include "timeline/edit/track_choice.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

// Thrown when the footage bound leaves no movement, so that a request without effect is an error
// and not a silent success.
constexpr const char* FOOTAGE_ENDS = "the footage ends here — nothing to move";

// `wanted` frames of outward movement, cut to what the footage allows.
double boundedBy(double wanted, const std::optional<double>& room) {
    // An empty `room` means there is no known limit and the wish passes whole. With 30 frames
    // wanted and room for 12, the result is 12.
    return room ? std::min(wanted, *room) : wanted;
}

std::vector<std::string> notesOf(const Json& result) {
    // A result without notes yields an empty list, so callers can merge it without a check.
    const auto it = result.find("notes");
    return it == result.end() ? std::vector<std::string>{} : it->get<std::vector<std::string>>();
}

// Both lengths are positive frame counts; callers that move backwards pass absolute values.
std::string shortfallNote(double applied, double wanted) {
    return "the footage ends " + formatNumber(applied) + " frames on; moved " +
           formatNumber(applied) + " of the " + formatNumber(wanted) + " frames asked.";
}

// The first clip of the track whose start (or end) is `at`.
std::optional<std::size_t> clipStartingAt(const Track& track, double at) {
    // The comparison is exact, so a clip one frame away does not count as touching. If several
    // clips share the start, the lowest index wins.
    const auto& clips = track.clips();
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (clipStart(*clips[i]) == at) return i;
    return std::nullopt;
}
std::optional<std::size_t> clipEndingAt(const Track& track, double at) {
    // Mirrors clipStartingAt for the other edge, with the same exact comparison.
    const auto& clips = track.clips();
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (clipEnd(*clips[i]) == at) return i;
    return std::nullopt;
}

}  // namespace

// Four cases: the tail or the head, moved outward or inward. Moving outward opens a gap and lets
// the clip grow into it; moving inward shrinks the clip and then deletes the range it left. Both
// orders keep the clip from competing with its followers for the same frames.
Json rippleTrim(TimelineDraft& draft, const std::string& clipId, ClipEdge edge, double to,
                const SourceLengths& sourceLengths) {
    const detail::OpScope scope(draft);
    const ClipRef ref = requireClip(draft.tracks(), clipId);
    const Clip& clip = *ref.clip;
    // Start, end and the sync-locked tracks are taken before the first edit, because the steps
    // below are expressed in the old positions.
    const double start = clipStart(clip);
    const double end = clipEnd(clip);
    const std::size_t track = ref.track;
    const std::string trackId = draft.track(track).id();
    const std::vector<std::size_t> sync = syncLockedTracks(draft.tracks(), track);
    std::vector<std::string> notes;
    double rippled = 0;

    if (edge == ClipEdge::Tail) {
        const double delta = to - end;
        if (delta == 0) throw OpError("the edge is already there");
        // At least some length must remain: for a clip at 100..200 a tail at 100 or earlier is
        // refused.
        if (to <= start) throw OpError("a ripple trim cannot consume the whole clip");
        if (delta > 0) {
            // For a clip at 100..200 with `to` 230 and 12 frames of footage left, `rippled`
            // becomes 12: a 12-frame gap opens at 200, the tail goes to 212, and the note says 12
            // of 30.
            rippled = boundedBy(delta, footageRoom(clip, ClipEdge::Tail, sourceLengths));
            if (rippled <= 0) throw OpError(FOOTAGE_ENDS);
            if (rippled < delta) notes.push_back(shortfallNote(rippled, delta));
            // The gap has to exist before the tail grows, otherwise the longer clip would run into
            // whatever follows it.
            rippleOpenGap(draft, track, end, rippled, sync);
            detail::addDistinct(notes, notesOf(setEdge(draft, clipId, ClipEdge::Tail, end + rippled,
                                                       sourceLengths)));
        } else {
            // With the tail of 100..200 moved to 180, the clip first becomes 100..180, and then
            // 180..200 is cut out and closed. `rippled` is -20.
            detail::addDistinct(notes,
                                notesOf(setEdge(draft, clipId, ClipEdge::Tail, to, sourceLengths)));
            rippleDeleteRange(draft, track, to, end, sync);
            rippled = delta;
        }
    } else {
        const double delta = to - start;
        if (delta == 0) throw OpError("the edge is already there");
        if (to >= end) throw OpError("a ripple trim cannot consume the whole clip");
        if (delta > 0) {
            // With the head of 100..200 moved to 120, the clip becomes 120..200, and deleting
            // 100..120 pulls it back to 100..180. The delta is positive here but the sequence gets
            // shorter, hence the flipped sign below.
            detail::addDistinct(notes,
                                notesOf(setEdge(draft, clipId, ClipEdge::Head, to, sourceLengths)));
            rippleDeleteRange(draft, track, start, to, sync);
            rippled = -delta;
        } else {
            // The head moves to a smaller frame, so the outward distance is `-delta`.
            rippled = boundedBy(-delta, footageRoom(clip, ClipEdge::Head, sourceLengths));
            if (rippled <= 0) throw OpError(FOOTAGE_ENDS);
            if (rippled < -delta) notes.push_back(shortfallNote(rippled, -delta));
            // With the head of 100..200 moved to 80, a 20-frame gap at 100 pushes the clip to
            // 120..220, and setting its head back to 100 fills that gap. The clip ends up as
            // 100..220, longer by 20 while its start stays put.
            rippleOpenGap(draft, track, start, rippled, sync);
            detail::addDistinct(
                notes, notesOf(setEdge(draft, clipId, ClipEdge::Head, start, sourceLengths)));
        }
    }
    return scope.finish(draft, {{"rippled", rippled}, {"track", trackId}}, std::move(notes));
}

// The cut is the end of the left clip, and its partner is found by looking for a clip that starts
// on exactly that frame. One common position is then written to both edges, so the pair still
// meets without a gap.
Json rollEdit(TimelineDraft& draft, const std::string& leftClipId, double to,
              const SourceLengths& sourceLengths) {
    const detail::OpScope scope(draft);
    const ClipRef left = requireClip(draft.tracks(), leftClipId);
    const Track& track = draft.track(left.track);
    const double cut = clipEnd(*left.clip);
    const std::optional<std::size_t> rightIndex = clipStartingAt(track, cut);
    if (!rightIndex) throw OpError("a roll needs a clip on BOTH sides of the cut");
    const ClipPtr right = track.clips()[*rightIndex];
    // Both clips must keep some length. For neighbours at 0..100 and 100..180 the cut may go
    // anywhere strictly between 0 and 180.
    if (to <= clipStart(*left.clip) || to >= clipEnd(*right))
        throw OpError("the roll would consume one of the two clips");

    std::vector<std::string> notes;
    double applied = to;
    // Moving the cut later lengthens the left clip's tail, moving it earlier lengthens the right
    // clip's head, so the limit comes from a different clip in each direction. With the cut at
    // 100, `to` 130 and 12 frames of room, `applied` is 112.
    if (to > cut) {
        applied = cut + boundedBy(to - cut, footageRoom(*left.clip, ClipEdge::Tail, sourceLengths));
    } else if (to < cut) {
        applied = cut - boundedBy(cut - to, footageRoom(*right, ClipEdge::Head, sourceLengths));
    }
    // A roll to the present cut is let through; the error is for a real move that the footage
    // reduced to nothing.
    if (applied == cut && to != cut) throw OpError(FOOTAGE_ENDS);
    if (applied != to) notes.push_back(shortfallNote(std::abs(applied - cut), std::abs(to - cut)));
    const std::string trackId = track.id();
    const std::string rightId = right->id();
    // The incoming side grows first.
    detail::addDistinct(notes,
                        notesOf(setEdge(draft, rightId, ClipEdge::Head, applied, sourceLengths)));
    detail::addDistinct(
        notes, notesOf(setEdge(draft, leftClipId, ClipEdge::Tail, applied, sourceLengths)));
    return scope.finish(draft, {{"cut_moved_to", applied}, {"track", trackId}}, std::move(notes));
}

Json slipClip(TimelineDraft& draft, const std::string& clipId, double delta,
              const SourceLengths& sourceLengths) {
    const ClipRef ref = requireClip(draft.tracks(), clipId);
    const Json* sourceIn = ref.clip->find("source_in");
    // The window can only move if there is a numeric in-point to move.
    if (sourceIn == nullptr || !isNum(*sourceIn))
        throw OpError("this clip has no source window to slip (a still plays no content)");
    // `delta` counts timeline frames, while the in-point counts source frames, so it is scaled by
    // the speed and rounded: 10 frames at speed 2 shift the source by 20. A tiny delta may round
    // to 0 and is then refused, as are infinite and NaN values.
    const double shift = jsRound(delta * clipSpeed(*ref.clip));
    if (shift == 0 || !std::isfinite(shift)) throw OpError("nothing to slip");
    ClipTrim trim{clipId};
    // The in-point is held at 0 or later: with source_in 5 and a shift of -20 it becomes 0.
    trim.sourceIn = jsonNumber(std::max(0.0, sourceIn->get<double>() + shift));
    // Both timeline edges are passed back unchanged, which pins the footprint while the source
    // moves under it.
    trim.timelineIn = jsonNumber(clipStart(*ref.clip));
    trim.timelineOut = jsonNumber(clipEnd(*ref.clip));
    Json result = trimClips(draft, {trim}, sourceLengths);
    Json out{{"slipped", shift}};
    if (const auto it = result.find("notes"); it != result.end()) out["notes"] = *it;
    return out;
}

Json slideClip(TimelineDraft& draft, const std::string& clipId, double delta,
               const SourceLengths& sourceLengths) {
    const detail::OpScope scope(draft);
    const ClipRef ref = requireClip(draft.tracks(), clipId);
    if (delta == 0 || !std::isfinite(delta)) throw OpError("nothing to slide");
    const Track& track = draft.track(ref.track);
    const double start = clipStart(*ref.clip);
    const double end = clipEnd(*ref.clip);
    // Neighbours count only when they touch the clip exactly. One is enough; the missing side then
    // takes no part in the limits or the edge moves below.
    const std::optional<std::size_t> leftIndex = clipEndingAt(track, start);
    const std::optional<std::size_t> rightIndex = clipStartingAt(track, end);
    if (!leftIndex && !rightIndex) throw OpError("a slide needs a neighbour to absorb the move");
    const ClipPtr left = leftIndex ? track.clips()[*leftIndex] : nullptr;
    const ClipPtr right = rightIndex ? track.clips()[*rightIndex] : nullptr;
    // Each neighbour must keep some length. With a left neighbour at 50..100 and the clip at
    // 100..150, a delta of -50 or less is refused.
    if (left && start + delta <= clipStart(*left))
        throw OpError("the slide would consume the left neighbour");
    if (right && end + delta >= clipEnd(*right))
        throw OpError("the slide would consume the right neighbour");

    // The neighbour that grows stops where its footage ends.
    double applied = delta;
    // A move to the right stretches the left neighbour's tail, a move to the left stretches the
    // right neighbour's head. The other neighbour shrinks and needs no footage limit.
    if (delta > 0 && left)
        applied = boundedBy(delta, footageRoom(*left, ClipEdge::Tail, sourceLengths));
    // The limit works on positive distances, so the sign is taken off and put back. A delta of -30
    // with 12 frames of room gives -12.
    if (delta < 0 && right)
        applied = -boundedBy(-delta, footageRoom(*right, ClipEdge::Head, sourceLengths));
    if (applied == 0) throw OpError(FOOTAGE_ENDS);
    std::vector<std::string> notes;
    if (applied != delta) notes.push_back(shortfallNote(std::abs(applied), std::abs(delta)));

    // Partners are looked up before anything changes, while the clip and its link are still as the
    // caller saw them.
    const std::vector<ClipRef> partners = linkPartners(draft.tracks(), *ref.clip);
    // Neighbours first: moving the clip first would overlap one of them.
    if (left)
        detail::addDistinct(notes, notesOf(setEdge(draft, left->id(), ClipEdge::Tail,
                                                   start + applied, sourceLengths)));
    if (right)
        detail::addDistinct(notes, notesOf(setEdge(draft, right->id(), ClipEdge::Head,
                                                   end + applied, sourceLengths)));
    detail::replaceClip(draft, ref, shiftedClip(*ref.clip, applied));
    for (const ClipRef& partner : partners) {
        // The partner is read again through its track and index, since the steps above may have
        // replaced the clip object. This relies on those steps leaving the order of the clips on
        // the track alone.
        const ClipPtr current = draft.track(partner.track).clips().at(partner.index);
        detail::replaceClip(draft, partner, shiftedClip(*current, applied));
    }
    return scope.finish(draft, {{"slid", applied}}, std::move(notes));
}

namespace {

// A caller's id: a string trimmed, a number in its shortest form; anything else is none.
std::string idArgument(const Json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end()) return {};
    if (it->is_string()) return std::string(jsTrim(it->get_ref<const std::string&>()));
    if (it->is_number()) return formatNumber(it->get<double>());
    return {};
}

// A half-open span in frames: `start` is cut, `end` is the first frame that stays.
struct Window {
    double start = 0;
    double end = 0;
};

// Reads the windows from either argument form, checks them, then sorts, merges and reverses them.
// The ranges 50..60, 10..20, 15..30 and 30..35 come back as 50..60 and 10..35.
std::vector<Window> cutWindows(const Json& args, double fps, std::vector<std::string>& notes) {
    const auto rangesIt = args.find("ranges");
    // An empty list counts as no list, so a start/end pair given beside it is still used.
    const bool hasRanges = rangesIt != args.end() && rangesIt->is_array() && !rangesIt->empty();
    const auto given = [&](const char* key) {
        const auto it = args.find(key);
        // An explicit null counts as not given.
        return it != args.end() && !it->is_null();
    };
    const bool hasPair = given("start") && given("end");
    if (hasRanges && hasPair)
        notes.push_back("used the ranges list; the single start/end you also passed was ignored.");

    std::vector<Window> windows;
    const auto add = [&](const Json& startValue, const Json& endValue) {
        const auto s = static_cast<double>(toFrames(startValue, fps));
        const auto e = static_cast<double>(toFrames(endValue, fps));
        // The check runs after conversion to whole frames, so a window that shrinks to nothing
        // there is refused too.
        if (e <= s)
            throw OpError("ripple range end must be after start (got " + formatNumber(s) + ".." +
                          formatNumber(e) + ")");
        windows.push_back({s, e});
    };
    if (hasRanges) {
        for (const Json& entry : *rangesIt) {
            const Json none;
            add(entry.is_object() ? entry.value("start", none) : none,
                entry.is_object() ? entry.value("end", none) : none);
        }
    } else if (hasPair) {
        add(args.at("start"), args.at("end"));
    } else {
        throw OpError(
            "give the cut window: a non-empty ranges list ([{start,end}, ...] in frames) OR a "
            "single start+end pair.");
    }

    // The merge below compares each window only with the last one kept, which is enough only when
    // they are ordered by start.
    std::sort(windows.begin(), windows.end(),
              [](const Window& a, const Window& b) { return a.start < b.start; });
    std::vector<Window> merged;
    for (const Window& w : windows) {
        // Touching windows merge as well as overlapping ones. The larger end is kept because a
        // window may lie wholly inside the previous one.
        if (!merged.empty() && w.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, w.end);
        else
            merged.push_back(w);
    }
    // Latest first: cutting one never shifts the frames of those still to cut.
    std::reverse(merged.begin(), merged.end());
    return merged;
}

std::vector<std::string> ignoredTracks(const Json& args) {
    std::vector<std::string> ids;
    const auto it = args.find("ignore_sync_locked_tracks");
    // A missing or non-array value means no track is ignored; entries that are not strings are
    // skipped.
    if (it == args.end() || !it->is_array()) return ids;
    for (const Json& id : *it)
        if (id.is_string()) ids.push_back(id.get<std::string>());
    return ids;
}

}  // namespace

// Settles the target track first, then the windows, and only then cuts. Errors about the target or
// the ranges are therefore raised before the first frame is removed.
Json rippleDelete(TimelineDraft& draft, const Json& args) {
    if (!args.is_object())
        throw OpError(
            "provide track_id or clip_id — track_id cuts across a whole track; clip_id cuts "
            "within one clip.");
    const detail::OpScope scope(draft);
    const std::string trackId = idArgument(args, "track_id");
    const std::string clipId = idArgument(args, "clip_id");
    if (trackId.empty() && clipId.empty())
        throw OpError(
            "provide track_id or clip_id — track_id cuts across a whole track; clip_id cuts "
            "within one clip.");
    std::vector<std::string> notes;
    std::size_t track = 0;
    std::optional<Window> clipSpan;
    const std::optional<ClipRef> found =
        clipId.empty() ? std::nullopt : findClip(draft.tracks(), clipId);
    // A clip that is found wins over track_id and also limits the cut to its own span. An unknown
    // clip falls back to a track_id if one was given; with none it is an error.
    if (found) {
        track = found->track;
        assertEditable(draft.track(track));
        clipSpan = Window{clipStart(*found->clip), clipEnd(*found->clip)};
        if (!trackId.empty())
            notes.push_back(
                "used clip_id (the cut is clamped to that one clip's span); the track_id you also "
                "passed was ignored — pass just track_id to cut across the whole track.");
    } else if (!clipId.empty() && !trackId.empty()) {
        const std::optional<std::size_t> named = findTrack(draft.tracks(), trackId);
        if (!named)
            throw OpError("neither clip_id '" + clipId + "' nor track_id '" + trackId +
                          "' matched anything on the timeline.");
        track = *named;
        assertEditable(draft.track(track));
        notes.push_back("clip_id '" + clipId + "' didn't match any clip, so the cut ran across " +
                        "track_id '" + trackId + "' instead.");
    } else if (!clipId.empty()) {
        throw OpError("clip '" + clipId + "' not found");
    } else {
        track = requireEditableTrack(draft.tracks(), trackId);
    }

    std::vector<std::string> rangeNotes;
    std::vector<Window> windows = cutWindows(args, detail::draftFps(draft), rangeNotes);
    // Notes about the ranges go ahead of those about the target.
    notes.insert(notes.begin(), rangeNotes.begin(), rangeNotes.end());
    if (clipSpan) {
        std::vector<Window> clamped;
        for (const Window& w : windows) {
            // Intersects the window with the clip. For a clip at 100..200, the window 150..250
            // becomes 150..200, while 50..80 becomes 100..80 and is dropped as empty. The
            // latest-first order survives.
            const Window c{std::max(w.start, clipSpan->start), std::min(w.end, clipSpan->end)};
            if (c.end > c.start) clamped.push_back(c);
        }
        if (clamped.empty())
            throw OpError("no range overlaps clip '" + clipId + "' span [" +
                          formatNumber(clipSpan->start) + ", " + formatNumber(clipSpan->end) + ")");
        windows = std::move(clamped);
    }

    const std::vector<std::size_t> sync =
        syncLockedTracks(draft.tracks(), track, ignoredTracks(args));
    double removed = 0;
    // Windows do not overlap after merging, so their lengths can simply be added: 50..60 and
    // 10..35 give a removed span of 35 over 2 ranges.
    for (const Window& w : windows) {
        rippleDeleteRange(draft, track, w.start, w.end, sync);
        removed += w.end - w.start;
    }
    const std::string id = draft.track(track).id();
    return scope.finish(draft,
                        {{"track", id}, {"removed_span", removed}, {"ranges", windows.size()}},
                        std::move(notes));
}

}  // namespace reelmint
