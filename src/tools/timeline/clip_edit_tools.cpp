/*
 * Turns the JSON arguments of the clip tools into timeline edits. Each handler checks that it has
 * a context and, where it takes a list, that the list is there; it then copies what it needs into
 * a closure and gives that to commitEdit, which is handed the draft's edit under a label. What the
 * single entries mean is left to the edit operations. Trimming alone has to wait for something
 * first, the lengths of the source media.
 */
#include "tools/timeline/clip_edit_tools.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timeline/edit/cut_paste_clips.h"
#include "timeline/edit/link_clips.h"
#include "timeline/edit/move_clips.h"
#include "timeline/edit/op_labels.h"
#include "timeline/edit/ripple_edits.h"
#include "timeline/edit/set_transition.h"
#include "timeline/edit/trim_clips.h"
#include "tools/placement/placement_preflight.h"
#include "tools/timeline/tool_support.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

using detail::answer;
using detail::commitEdit;
using detail::idText;
using detail::idTexts;
using detail::toolNotReady;

// The member as given, null when absent: the operations read null as "not given".
Json valueAt(const Json& entry, const char* key) {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find(key);
    return it == entry.end() ? Json() : *it;
}

// Unlike valueAt, this tells an absent member from one given as null. The pointer leads into
// `entry` and is good only while that lives.
const Json* memberAt(const Json& entry, const char* key) {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
}

// Serves two tools that differ only in the label. It is no coroutine, so `args` ends when it
// returns, while the commit may still be running; the closure therefore owns the id and the
// transition.
QCoro::Task<ToolResult> transitionTool(Json args, ClientToolContextPtr ctx, std::string label) {
    if (!ctx) return answer(toolNotReady());
    return commitEdit(
        std::move(ctx), std::move(label),
        [clipId = idText(memberAt(args, "clip_id")), transition = valueAt(args, "transition_in")](
            TimelineDraft& draft) { return setTransition(draft, clipId, transition); });
}

// A tool whose one argument is `clip_ids`: at least `least` of them, else `refusal`.
QCoro::Task<ToolResult> idsTool(const Json& args, ClientToolContextPtr ctx, std::size_t least,
                                const char* refusal, std::string_view label,
                                Json (*edit)(TimelineDraft&, const std::vector<std::string>&)) {
    // These handlers return a task without being coroutines, so an early result has to be wrapped
    // by answer(); trimClipsTool, a coroutine, returns it directly.
    if (!ctx) return answer(toolNotReady());
    const Json* ids = argArray(args, "clip_ids");
    // With `least` 0 an empty list passes and only a missing one is refused; with 2, a list of one
    // id is refused as well. Entries are counted, not compared, so a repeated id counts twice.
    if (!ids || ids->size() < least) return answer(toolFailure(refusal));
    // `ids` points into the caller's arguments, so the closure takes the converted texts and not
    // the pointer.
    return commitEdit(
        std::move(ctx), std::string(label),
        [ids = idTexts(*ids), edit](TimelineDraft& draft) { return edit(draft, ids); });
}

constexpr const char* NOT_A_LIST = "clip_ids must be a list";

}  // namespace

QCoro::Task<ToolResult> moveClipsTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) return answer(toolNotReady());
    const Json* list = argArray(args, "moves");
    if (!list) return answer(toolFailure("moves must be a list"));
    std::vector<ClipMove> moves;
    // Every entry yields one move, in the given order. A missing "to_timeline_in" becomes null
    // here and is left to moveClips, so a poor entry is not silently dropped.
    for (const Json& move : *list)
        moves.push_back({idText(memberAt(move, "clip_id")), valueAt(move, "to_timeline_in"),
                         argString(move, "to_track")});
    return commitEdit(
        std::move(ctx), std::string(OP_MOVE_CLIPS),
        [moves = std::move(moves)](TimelineDraft& draft) { return moveClips(draft, moves); });
}

QCoro::Task<ToolResult> splitClipsTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) return answer(toolNotReady());
    const Json* list = argArray(args, "splits");
    if (!list) return answer(toolFailure("splits must be a list"));
    std::vector<ClipSplit> splits;
    for (const Json& split : *list)
        splits.push_back({idText(memberAt(split, "clip_id")), valueAt(split, "at")});
    // The whole list goes into one commit, not one commit per split.
    return commitEdit(
        std::move(ctx), std::string(OP_SPLIT_CLIPS),
        [splits = std::move(splits)](TimelineDraft& draft) { return splitClips(draft, splits); });
}

QCoro::Task<ToolResult> removeClipsTool(Json args, ClientToolContextPtr ctx) {
    // The minimum is 0, so an empty list goes on to removeClips and is answered there.
    return idsTool(args, std::move(ctx), 0, NOT_A_LIST, OP_REMOVE_CLIPS, &removeClips);
}

QCoro::Task<ToolResult> rippleDeleteTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) return answer(toolNotReady());
    // Nothing is unpacked here: rippleDelete reads the arguments itself, so the closure keeps the
    // whole object.
    return commitEdit(
        std::move(ctx), std::string(OP_RIPPLE_DELETE),
        [args = std::move(args)](TimelineDraft& draft) { return rippleDelete(draft, args); });
}

QCoro::Task<ToolResult> setTransitionTool(Json args, ClientToolContextPtr ctx) {
    return transitionTool(std::move(args), std::move(ctx), std::string(OP_SET_TRANSITION));
}

QCoro::Task<ToolResult> linkClipsTool(Json args, ClientToolContextPtr ctx) {
    return idsTool(args, std::move(ctx), 2, "link needs at least 2 clip_ids", OP_LINK_CLIPS,
                   &linkClips);
}

QCoro::Task<ToolResult> unlinkClipsTool(Json args, ClientToolContextPtr ctx) {
    // Unlinking can concern a single clip, so one id is enough, where linking asks for two.
    return idsTool(args, std::move(ctx), 1, "clip_ids must be a non-empty list", OP_UNLINK_CLIPS,
                   &unlinkClips);
}

QCoro::Task<ToolResult> trimClipsTool(Json args, ClientToolContextPtr ctx) {
    // A coroutine, unlike its neighbours, because the source lengths must be awaited before the
    // edit: the closure given to commitEdit is an ordinary function and cannot wait for them.
    if (!ctx) co_return toolNotReady();
    const Json* list = argArray(args, "trims");
    if (!list) co_return toolFailure("trims must be a list");
    std::vector<ClipTrim> trims;
    std::vector<std::string> ids;
    for (const Json& trim : *list) {
        trims.push_back({idText(memberAt(trim, "clip_id")), valueAt(trim, "source_in"),
                         valueAt(trim, "source_out"), valueAt(trim, "timeline_in"),
                         valueAt(trim, "timeline_out")});
        // Takes the id as already converted in the trim, so the lengths are asked for under the
        // same text that trimClips receives.
        ids.push_back(trims.back().clipId);
    }
    auto probing = sourceLengths(detail::placementContext(*ctx), std::move(ids));
    const std::map<std::string, std::optional<double>> probed = co_await std::move(probing);
    // An entry may hold no length. It is carried over as it is, so trimClips can tell an unknown
    // length from a number.
    SourceLengths lengths(probed.begin(), probed.end());

    // `trims` may be moved only now, after the loop has read the ids back from it.
    Mutate edit = [trims = std::move(trims), lengths = std::move(lengths)](TimelineDraft& draft) {
        return trimClips(draft, trims, lengths);
    };
    auto commit = commitEdit(ctx, std::string(OP_TRIM_CLIPS), std::move(edit));
    ToolResult receipt = co_await std::move(commit);
    co_return receipt;
}

QCoro::Task<ToolResult> duplicateClipsTool(Json args, ClientToolContextPtr ctx) {
    return idsTool(args, std::move(ctx), 0, NOT_A_LIST, OP_DUPLICATE_CLIPS, &duplicateClips);
}

QCoro::Task<ToolResult> pasteClipsTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) return answer(toolNotReady());
    const Json* clips = argArray(args, "clips");
    if (!clips) return answer(toolFailure("clips must be a list"));
    // `clips` points into `args`, which ends with this call, so the array itself is copied. Its
    // entries are not looked at here; pasteClips receives them as given.
    return commitEdit(
        std::move(ctx), std::string(OP_PASTE_CLIPS),
        [clips = *clips, trackId = idText(memberAt(args, "track_id")), at = valueAt(args, "at")](
            TimelineDraft& draft) { return pasteClips(draft, clips, trackId, at); });
}

QCoro::Task<ToolResult> applyTransitionTool(Json args, ClientToolContextPtr ctx) {
    // Makes the same edit as setTransitionTool; only the label given to the commit differs.
    return transitionTool(std::move(args), std::move(ctx), std::string(OP_APPLY_TRANSITION));
}

}  // namespace reelmint
