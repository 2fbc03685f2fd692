/*
 * Handles the four clip look calls in the same order: check the arguments, probe the media where
 * the edit asks for it, then hand one closure to ctxApplyOp and return its receipt. Probing is
 * awaited before the commit starts, so the closures do only synchronous work on the draft. They
 * own their data by value and need neither the arguments nor the handler's locals when they run.
 */
#include "tools/timeline/clip_look_tools.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "timeline/edit/effect_registry.h"
#include "timeline/edit/set_clip_properties.h"
#include "tools/placement/placement_preflight.h"
#include "tools/timeline/clip_look_edits.h"
#include "tools/timeline/tool_support.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

// Probes what an edit needs, before the lease.
template <class Answers>
QCoro::Task<Answers> probe(ClientToolContextPtr ctx, std::vector<std::string> ids,
                           QCoro::Task<Answers> (*ask)(PlacementContext,
                                                       std::vector<std::string>)) {
    // `ctx` and `ids` are taken by value, so this coroutine keeps both alive while the probe is
    // suspended.
    auto asked = ask(detail::placementContext(*ctx), std::move(ids));
    Answers answers = co_await std::move(asked);
    co_return answers;
}

}  // namespace

QCoro::Task<ToolResult> setClipPropertiesTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return detail::toolNotReady();
    auto parsed = parseClipPropertyArgs(args);
    // The parser gives either an error text or a request, so the std::get below is reached only
    // when a request is there.
    if (auto* error = std::get_if<std::string>(&parsed)) co_return toolFailure(*error);
    ClipPropertyRequest request = std::get<ClipPropertyRequest>(std::move(parsed));

    // Both probes get copies of the ids, because the edit takes the original list last.
    std::vector<std::string> ids = detail::idTexts(request.clipIds);
    SourceLengths lengths;
    SourceDims dims;
    // Each probe runs only when the request asks for it. Otherwise its map stays empty and
    // setClipProperties receives it that way.
    if (request.needsSourceLengths) {
        auto asked = probe<std::map<std::string, std::optional<double>>>(ctx, ids, &sourceLengths);
        const auto found = co_await std::move(asked);
        lengths.insert(found.begin(), found.end());
    }
    if (request.needsSourceDims) {
        auto asked = probe<SourceDims>(ctx, ids, &sourceDims);
        dims = co_await std::move(asked);
    }

    // The plan is moved out of the request here, after both needs flags have been read.
    Mutate edit = [ids = std::move(ids), plan = std::move(request.plan),
                   lengths = std::move(lengths), dims = std::move(dims)](TimelineDraft& draft) {
        return setClipProperties(draft, ids, plan, lengths, dims);
    };
    auto commit = ctxApplyOp(*ctx, "set_clip_properties", std::move(edit));
    Json receipt = co_await std::move(commit);
    co_return receipt;
}

QCoro::Task<ToolResult> setKeyframesTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return detail::toolNotReady();
    auto parsed = parseKeyframeArgs(args);
    if (auto* error = std::get_if<std::string>(&parsed)) co_return toolFailure(*error);
    KeyframeRequest request = std::get<KeyframeRequest>(std::move(parsed));
    // If the parser lets a missing clip_id through, it becomes "" and is left to the clip lookup
    // inside the edit.
    std::string clipId = argString(args, "clip_id").value_or("");

    SourceDims dims;
    if (request.needsSourceDims) {
        // The probe takes a list, so the single id is copied into one; `clipId` itself is still
        // needed by the edit.
        std::vector<std::string> ids{clipId};
        auto asked = probe<SourceDims>(ctx, std::move(ids), &sourceDims);
        dims = co_await std::move(asked);
    }

    Mutate edit = [request = std::move(request), clipId = std::move(clipId),
                   dims = std::move(dims)](TimelineDraft& draft) -> Json {
        return setKeyframesEdit(draft, clipId, request, dims);
    };
    auto commit = ctxApplyOp(*ctx, "set_keyframes", std::move(edit));
    Json receipt = co_await std::move(commit);
    co_return receipt;
}

QCoro::Task<ToolResult> applyEffectsTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return detail::toolNotReady();
    const Json* ids = argArray(args, "clip_ids");
    if (!ids) co_return toolFailure("clip_ids must be a list");
    const Json* add = argArray(args, "add");
    const Json* remove = argArray(args, "remove");
    // One non-empty side is enough. An absent `add` beside a filled `remove` passes, and so does
    // the reverse, while two empty lists are refused before any commit.
    if ((!add || add->empty()) && (!remove || remove->empty()))
        co_return toolFailure("pass 'add' and/or 'remove'");

    // The pointers lead into `args`, so the lists themselves are copied. A missing side becomes an
    // empty list, which lets applyEffectsEdit take both without a null check.
    Mutate edit = [ids = *ids, add = add ? *add : Json::array(),
                   remove = remove ? *remove : Json::array()](TimelineDraft& draft) -> Json {
        return applyEffectsEdit(draft, ids, add, remove);
    };
    auto commit = ctxApplyOp(*ctx, "apply_effects", std::move(edit));
    Json receipt = co_await std::move(commit);
    co_return receipt;
}

QCoro::Task<ToolResult> applyColorTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return detail::toolNotReady();
    const Json* ids = argArray(args, "clip_ids");
    if (!ids) co_return toolFailure("clip_ids must be a list");
    // The grade is resolved once, ahead of the commit, so a bad value is refused early and each
    // clip gets the same resolved patch.
    Resolved grade = resolveGrade(colorPatchFromArgs(args));
    if (!grade.ok()) co_return toolFailure(grade.error);
    // A pasted null grade clears like reset.
    const auto pasted = args.find("color");
    // The end() test keeps an absent "color" apart from an explicit null: {"color": null} starts
    // from nothing, while leaving the key out overlays the patch on the clip's present grade.
    const bool startEmpty =
        argBool(args, "reset").value_or(false) || (pasted != args.end() && pasted->is_null());

    Mutate edit = [ids = *ids, patch = std::move(grade.value),
                   startEmpty](TimelineDraft& draft) -> Json {
        return applyColorEdit(draft, ids, patch, startEmpty);
    };
    auto commit = ctxApplyOp(*ctx, "apply_color", std::move(edit));
    Json receipt = co_await std::move(commit);
    co_return receipt;
}

}  // namespace reelmint
