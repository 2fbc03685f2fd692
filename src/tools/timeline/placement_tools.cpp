/*
 * Places media and text on the timeline and restyles text clips. The two media tools first turn
 * their entries into specs, which may wait on probes, and commit only when that has succeeded; the
 * text tools have nothing to probe and go straight to commitEdit. Refusals found before the commit
 * come back as failed results, and those found inside an edit are thrown as OpError.
 */
#include "tools/timeline/placement_tools.h"

#include <exception>
#include <optional>
#include <utility>

#include "project/timeline_persistence.h"
#include "timeline/edit/op_labels.h"
#include "timeline/edit/place_clips.h"
#include "timeline/model/op_error.h"
#include "timeline/model/time_units.h"
#include "tools/placement/placement_preflight.h"
#include "tools/timeline/tool_support.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

constexpr const char* NO_ENTRIES = "entries[] must be non-empty";
// The only arguments updateTextTool copies into its patch; other keys are ignored.
constexpr const char* TEXT_KEYS[] = {"content", "style", "transform", "animation", "rotate"};

// Null stands for both a missing and an empty list, so callers need one test. The pointer leads
// into `args` and is good only as long as `args` is.
const Json* entriesOf(const Json& args) {
    const Json* entries = argArray(args, "entries");
    return entries && !entries->empty() ? entries : nullptr;
}

}  // namespace

std::vector<std::string> captionGroupClips(const TimelineDraft& draft, const std::string& group) {
    std::vector<std::string> ids;
    for (const TrackPtr& track : draft.tracks())
        for (const ClipPtr& clip : track->clips())
            if (clip->captionGroup() == group) ids.push_back(clip->id());
    return ids;
}

QCoro::Task<ToolResult> addClipsTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return detail::toolNotReady();
    const Json* entries = entriesOf(args);
    if (!entries) co_return toolFailure(NO_ENTRIES);

    std::vector<MediaSpec> specs;
    // Only an OpError from resolving becomes a refusal; another kind of exception leaves through
    // the returned task.
    std::optional<std::string> refusal;
    try {
        auto resolving = resolveAddSpecs(detail::placementContext(*ctx),
                                         std::vector<Json>(entries->begin(), entries->end()));
        specs = co_await std::move(resolving);
    } catch (const OpError& e) {
        refusal = e.what();
    }
    if (refusal) co_return toolFailure(*refusal);

    Mutate edit = [specs = std::move(specs)](TimelineDraft& draft) {
        return placeClips(draft, specs);
    };
    auto commit = detail::commitEdit(ctx, std::string(OP_ADD_CLIPS), std::move(edit));
    ToolResult receipt = co_await std::move(commit);
    co_return receipt;
}

QCoro::Task<ToolResult> insertClipsTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return detail::toolNotReady();
    const Json* entries = entriesOf(args);
    if (!entries) co_return toolFailure(NO_ENTRIES);

    // The timeline is read first because `at` and the entries are converted to frames at its
    // canvas rate.
    TimelinePtr timeline;
    std::string readError;
    try {
        auto loading = loadTimeline(ctx->store);
        timeline = co_await std::move(loading);
    } catch (const std::exception& e) {
        readError = e.what();
    }
    if (!timeline) co_return toolFailure("could not read timeline.json: " + readError);
    const double fps = canvasFps(*timeline);

    std::int64_t at = 0;
    try {
        // A missing `at` is passed on as null, leaving toFrames to accept or refuse it. Frame 0 is
        // allowed and -1 is refused below.
        at = toFrames(args.contains("at") ? args["at"] : Json(), fps);
    } catch (const OpError& e) {
        co_return toolFailure(e.what());
    }
    if (at < 0) co_return toolFailure("'at' must be >= 0 frames");

    std::vector<InsertSpec> specs;
    std::optional<std::string> refusal;
    try {
        auto resolving =
            resolveInsertEntries(detail::placementContext(*ctx),
                                 std::vector<Json>(entries->begin(), entries->end()), fps);
        specs = co_await std::move(resolving);
    } catch (const OpError& e) {
        refusal = e.what();
    }
    if (refusal) co_return toolFailure(*refusal);

    // Without a track_id the optional stays empty and insertClips picks up from there. `at` goes
    // in as the frame number already worked out.
    Mutate edit = [specs = std::move(specs), trackId = argString(args, "track_id"),
                   at](TimelineDraft& draft) {
        return insertClips(draft, specs, trackId, Json(at));
    };
    auto commit = detail::commitEdit(ctx, std::string(OP_INSERT_CLIPS), std::move(edit));
    ToolResult receipt = co_await std::move(commit);
    co_return receipt;
}

// This is a plain function, not a coroutine: `args` is gone once it returns, while the commit's
// task may still be running. The edit must therefore hold its own copy of the entries, and early
// refusals are wrapped by answer().
QCoro::Task<ToolResult> addTextClipsTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) return detail::answer(detail::toolNotReady());
    const Json* entries = entriesOf(args);
    if (!entries) return detail::answer(toolFailure(NO_ENTRIES));
    return detail::commitEdit(
        std::move(ctx), std::string(OP_ADD_TEXT_CLIPS),
        [entries = *entries](TimelineDraft& draft) { return addTextClips(draft, entries); });
}

QCoro::Task<ToolResult> updateTextTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) return detail::answer(detail::toolNotReady());
    const Json* ids = argArray(args, "clip_ids");
    std::optional<std::string> group = argString(args, "caption_group");
    // An empty group counts as none given. With clip_ids the ids are used, and without them the
    // call is refused.
    if (group && group->empty()) group.reset();
    if ((!ids || ids->empty()) && !group)
        return detail::answer(toolFailure("pass clip_ids[] or caption_group"));
    Json patch = Json::object();
    // Presence is what counts, not the value: {"style": null} puts a null in the patch, so it is
    // not empty and the null reaches updateTextClips.
    for (const char* key : TEXT_KEYS)
        if (const auto value = args.find(key); value != args.end()) patch[key] = *value;
    if (patch.empty())
        return detail::answer(toolFailure(
            "pass at least one of content, style, transform, animation, rotate to change"));

    // The group is read from the timeline being written, so clips a caption edit added or
    // removed since the model's last read are the ones restyled.
    Mutate edit = [ids = ids ? detail::idTexts(*ids) : std::vector<std::string>(),
                   group = std::move(group), patch = std::move(patch)](TimelineDraft& draft) {
        if (!group) return updateTextClips(draft, ids, patch);
        const std::vector<std::string> members = captionGroupClips(draft, *group);
        // A group with no clips is refused by name, so the caller does not get a success that
        // changed nothing.
        if (members.empty()) throw OpError("no clips found for caption_group: " + *group);
        return updateTextClips(draft, members, patch);
    };
    return detail::commitEdit(std::move(ctx), std::string(OP_UPDATE_TEXT), std::move(edit));
}

}  // namespace reelmint
