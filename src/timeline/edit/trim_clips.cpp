/*
 * Trims clips by resolving new edges, replacing the clip and then moving its link partners.
 * trimToPlayhead checks the frame and calls setEdge, which works out the matching source point and
 * calls trimClips; trimOne does the actual edit. Clips with a source window go through
 * resolveSourceWindow, which may shorten them, while looped, stretched or windowless clips take
 * the values directly. Times are in frames, and speed is source frames per timeline frame, so a
 * length times the speed gives the source span.
 */
#include "timeline/edit/trim_clips.h"

#include <algorithm>
#include <cmath>

#include "lib/numbers.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/draft_edits.h"
#include "timeline/edit/link_rules.h"
#include "timeline/edit/op_scope.h"
#include "timeline/edit/placement.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

std::optional<double> numberAt(const Clip& clip, const char* key) {
    const Json* value = clip.find(key);
    return value != nullptr && isNum(*value) ? std::optional(value->get<double>()) : std::nullopt;
}

// Stricter than its name: only a stored boolean true counts, not 1 or a non-empty string.
bool truthy(const Clip& clip, const char* key) {
    const Json* value = clip.find(key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Both ends are needed; a clip with only one of them is treated as having no window.
std::optional<SourceWindow> windowOf(const Clip& clip) {
    const std::optional<double> in = numberAt(clip, "source_in");
    const std::optional<double> out = numberAt(clip, "source_out");
    if (!in || !out) return std::nullopt;
    return SourceWindow{*in, *out};
}

std::string frameText(double frames) {
    return formatNumber(frames);
}

void trimOne(TimelineDraft& draft, const ClipTrim& trim, const SourceLengths& sourceLengths,
             std::vector<std::string>& notes) {
    const double fps = detail::draftFps(draft);
    const ClipRef ref = requireClip(draft.tracks(), trim.clipId);
    const Clip& clip = *ref.clip;
    // Looked up before the clip is replaced, while its old edges still match the `before` span the
    // partners are dragged from.
    const std::vector<ClipRef> partners = linkPartners(draft.tracks(), clip);
    // Null falls back to the current value, which may itself be absent for a source point. The
    // timeline edges always have a fallback, so their results can be dereferenced.
    const auto frames = [&](const Json& value, std::optional<double> current) {
        return value.is_null() ? current : std::optional(static_cast<double>(toFrames(value, fps)));
    };
    const std::optional<SourceWindow> window = windowOf(clip);
    const std::optional<double> sourceIn =
        frames(trim.sourceIn, window ? std::optional(window->sourceIn) : std::nullopt);
    const std::optional<double> sourceOut =
        frames(trim.sourceOut, window ? std::optional(window->sourceOut) : std::nullopt);
    const double timelineIn = *frames(trim.timelineIn, clipStart(clip));
    const double timelineOut = *frames(trim.timelineOut, clipEnd(clip));

    // Compares the effective pair, so a new in-point alone can fail against the clip's existing
    // out-point.
    if (sourceIn && sourceOut && *sourceOut <= *sourceIn)
        throw OpError("source_out must be after source_in (got in=" + frameText(*sourceIn) +
                      ", out=" + frameText(*sourceOut) + " frames)");
    if (timelineOut <= timelineIn)
        throw OpError("timeline_out must be after timeline_in (got in=" + frameText(timelineIn) +
                      ", out=" + frameText(timelineOut) + " frames)");

    const FrameSpan before{clipStart(clip), clipEnd(clip)};
    if (!window || truthy(clip, "loop") || truthy(clip, "stretch")) {
        // Nothing to reconcile: the values land as given.
        ClipPtr next = clip.edited([&](Json& json) {
            json["timeline_in"] = jsonNumber(timelineIn);
            json["timeline_out"] = jsonNumber(timelineOut);
            // Source points are written only when given, so a windowless clip does not gain keys
            // it never had.
            if (!trim.sourceIn.is_null()) json["source_in"] = jsonNumber(*sourceIn);
            if (!trim.sourceOut.is_null()) json["source_out"] = jsonNumber(*sourceOut);
        });
        detail::replaceClip(draft, ref, std::move(next));
        dragLinkPartners(draft, partners, before, {timelineIn, timelineOut});
        return;
    }

    const auto known = sourceLengths.find(trim.clipId);
    SourceWindowState state;
    state.sourceIn = window->sourceIn;
    state.sourceOut = window->sourceOut;
    state.length = timelineOut - timelineIn;
    state.speed = clipSpeed(clip);
    state.totalFrames = known == sourceLengths.end() ? std::nullopt : known->second;
    // The caller's source_out is not passed on: past the order check above, the out-point is
    // derived from the in-point, length and speed. A trim that changes only source_out therefore
    // does not change a windowed clip's length.
    const SourceWindowResult resolved =
        resolveSourceWindow({sourceIn, std::nullopt, timelineOut - timelineIn}, state);
    // The start stays as asked and the end follows the resolved length, so footage that runs short
    // pulls in the tail.
    const FrameSpan after{timelineIn, timelineIn + resolved.length};
    const SourceWindow newWindow{resolved.sourceIn, resolved.sourceOut};
    ClipPtr next = clip.edited([&](Json& json) {
        json["timeline_in"] = jsonNumber(after.in);
        json["timeline_out"] = jsonNumber(after.out);
        json["source_in"] = jsonNumber(newWindow.sourceIn);
        json["source_out"] = jsonNumber(newWindow.sourceOut);
    });
    detail::replaceClip(draft, ref, std::move(next));
    // Takes the clip as it was before the trim along with both spans and the new window.
    dragLinkPartnersBySource(draft, partners, clip, before, after, newWindow);
    detail::addDistinct(notes, resolved.notes);
}

// The longest length from the pinned tail whose footage fits in [0, sourceOut).
double longestFromTail(double sourceOut, double speed) {
    // Division gives a first guess and the loops correct it for rounding. With sourceOut 10 and
    // speed 0.4 the guess is 25, but round(26 x 0.4) is still 10 while round(27 x 0.4) is 11, so
    // the answer is 26.
    double length = std::floor(sourceOut / speed);
    while (std::round((length + 1) * speed) <= sourceOut) ++length;
    while (length > 0 && std::round(length * speed) > sourceOut) --length;
    return length;
}

}  // namespace

std::optional<double> footageRoom(const Clip& clip, ClipEdge edge,
                                  const SourceLengths& sourceLengths) {
    const std::optional<SourceWindow> window = windowOf(clip);
    if (!window || truthy(clip, "loop") || truthy(clip, "stretch")) return std::nullopt;
    const double speed = clipSpeed(clip);
    const double length = clipEnd(clip) - clipStart(clip);
    // With source_out 100, speed 2 and a length of 30, the longest clip is 50 frames, leaving 20
    // of room. A clip already past its limit reports 0, not a negative number.
    if (edge == ClipEdge::Head)
        return std::max(0.0, longestFromTail(window->sourceOut, speed) - length);
    const auto known = sourceLengths.find(clip.id());
    // nullopt means no known bound, which callers must not read as 0, meaning no room.
    if (known == sourceLengths.end()) return std::nullopt;
    const std::optional<double> span = maxSpanFrames(known->second, window->sourceIn, speed);
    if (!span) return std::nullopt;
    return std::max(0.0, *span - length);
}

Json trimClips(TimelineDraft& draft, const std::vector<ClipTrim>& trims,
               const SourceLengths& sourceLengths) {
    const detail::OpScope scope(draft);
    std::vector<std::string> notes;
    // Each trim reads the draft left by the one before, so a partner that is also listed is
    // trimmed from wherever the earlier trim dragged it.
    for (const ClipTrim& trim : trims) trimOne(draft, trim, sourceLengths, notes);
    return scope.finish(draft, {{"trimmed", trims.size()}}, std::move(notes));
}

Json setEdge(TimelineDraft& draft, const std::string& clipId, ClipEdge edge, double to,
             const SourceLengths& sourceLengths) {
    const ClipRef ref = requireClip(draft.tracks(), clipId);
    const Clip& clip = *ref.clip;
    const double start = clipStart(clip);
    const double end = clipEnd(clip);
    const std::optional<SourceWindow> window = windowOf(clip);
    const double speed = clipSpeed(clip);
    const auto refuseEmpty = [] { throw OpError("that edge would leave the clip with no length"); };

    ClipTrim trim{clipId};
    std::optional<std::string> stop;
    if (edge == ClipEdge::Head) {
        double length = end - to;
        if (length <= 0) refuseEmpty();
        // With end 130, source_out 40 and speed 2, a head pulled to 100 needs 60 source frames and
        // would start at -20. The length drops to 20 and the head stops at 110.
        if (window && window->sourceOut - std::round(length * speed) < 0) {
            // No footage before the source's first frame: the head stops there, so the
            // content never slides and the out-point stays.
            length = longestFromTail(window->sourceOut, speed);
            if (length <= 0) refuseEmpty();
            to = end - length;
            stop = "no footage before source frame 0; the head stopped at frame " + frameText(to) +
                   ".";
        }
        trim.timelineIn = jsonNumber(to);
        // Counted back from the pinned out-point with the same rounding as the test above, so it
        // cannot fall below 0 here.
        if (window) trim.sourceIn = jsonNumber(window->sourceOut - std::round(length * speed));
    } else {
        // A tail is not stopped here; trimOne resolves the length against the footage when it is
        // known.
        const double length = to - start;
        if (length <= 0) refuseEmpty();
        trim.timelineOut = jsonNumber(to);
        // From source_in 10 at speed 1.5, a length of 21 gives 10 + round(31.5) = 42. For a looped
        // or stretched clip this value is stored as it is; otherwise trimOne derives its own.
        if (window) trim.sourceOut = jsonNumber(window->sourceIn + std::round(length * speed));
    }
    Json result = trimClips(draft, {trim}, sourceLengths);
    if (stop) {
        // The stop note goes first and the trim's own notes follow; assigning to the result
        // directly would lose them.
        std::vector<std::string> notes{*stop};
        if (const auto it = result.find("notes"); it != result.end())
            detail::addDistinct(notes, it->get<std::vector<std::string>>());
        result["notes"] = notes;
    }
    return result;
}

Json trimToPlayhead(TimelineDraft& draft, const std::string& clipId, ClipEdge edge, const Json& at,
                    const SourceLengths& sourceLengths) {
    const ClipRef ref = requireClip(draft.tracks(), clipId);
    const auto frame = static_cast<double>(toFrames(at, detail::draftFps(draft)));
    const double start = clipStart(*ref.clip);
    const double end = clipEnd(*ref.clip);
    // Both bounds are strict: on either edge, one choice of edge would leave an empty clip and the
    // other would change nothing.
    if (!(start < frame && frame < end))
        throw OpError("the playhead (" + frameText(frame) + "f) is not inside the clip (" +
                      frameText(start) + ".." + frameText(end) + "f) — nothing to trim to");
    // The frame lies inside the clip, so the edge only ever moves inward from here.
    return setEdge(draft, clipId, edge, frame, sourceLengths);
}

}  // namespace reelmint
