/*
 * Picks one still image for a timeline clip or a library file, measures its colours and can set
 * them against a reference. A clip is cut out of its timeline, rendered by the export code up to
 * the wanted frame and sampled from that render, so its own grade counts; a library file skips the
 * render. Both routes end in a file path that goes to measureFrame, and the same file is attached
 * for the model to see. A subject that cannot be measured ends the call with a failure, and a
 * stopped call leaves as AbortError.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <variant>

#include "export/run/render_run.h"
#include "formats/media_formats.h"
#include "lib/numbers.h"
#include "lib/short_hash.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/model/time_units.h"
#include "timeline/model/timeline_draft.h"
#include "tools/attachment.h"
#include "tools/inspect/inspect_files.h"
#include "tools/inspect/inspect_tools.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

constexpr double RAW_STILL_SECONDS = 1;
constexpr const char* NO_FRAME = "could not render/sample a frame to measure";

// The timeline's canvas with one video track holding only a copy of `clip`, moved to frame 0
// and cut loose from its id and link group: the clip with its own look and nothing else.
TimelinePtr clipAlone(const TimelinePtr& timeline, const Clip& clip, double length) {
    Json moved = clip.json();
    moved.erase("id");
    moved.erase("link_group");
    // Keeps the length and drops the offset: a clip at 90 to 150 becomes 0 to 60, so a frame
    // counted from the clip's start has the same number in the render.
    moved["timeline_in"] = 0;
    moved["timeline_out"] = jsonNumber(length);
    // The draft starts from the whole timeline to carry over its canvas; the assignment then
    // replaces the full track list, so no other clip can cover this one.
    TimelineDraft draft(timeline);
    draft.editTracks() = {Track::make(Json{{"id", "v1"}, {"kind", "video"}, {"z", 0}},
                                      {Clip::make(std::move(moved))})};
    return draft.build();
}

// A still of the clip with its grade, at `at_frame` (or its middle), as a file; the failure's
// text when the clip cannot be found, nothing when no frame came out.
QCoro::Task<std::variant<std::string, std::optional<ResolvedPath>>> clipFrame(
    ClientToolContextPtr ctx, std::string clipId, std::optional<double> atFrame) {
    using Outcome = std::variant<std::string, std::optional<ResolvedPath>>;
    auto reading = readTimeline(ctx->store);
    std::variant<std::string, TimelinePtr> read = co_await std::move(reading);
    if (const auto* error = std::get_if<std::string>(&read))
        co_return Outcome(std::in_place_index<0>,
                          "clip_id given but the timeline could not be read: " + *error);
    const TimelinePtr timeline = std::get<TimelinePtr>(std::move(read));
    const std::optional<ClipRef> found = findClip(timeline->tracks(), clipId);
    if (!found)
        co_return Outcome(std::in_place_index<0>, "clip not found on the timeline: " + clipId);
    const Clip& clip = *found->clip;
    const double in = clip.timelineIn().value_or(0);
    // An end that is not after the start gives length 0, and with it frame 0.
    const double length = std::max(0.0, clip.timelineOut().value_or(0) - in);
    const double lastFrame = std::max(0.0, length - 1);
    // at_frame counts on the timeline, not within the clip, and is clamped into the clip. For a
    // clip at 90 to 150, at_frame 100.7 gives 10, 40 gives 0, 200 gives the last frame, 59, and no
    // at_frame gives the middle, 30.
    const double frame = std::min(
        lastFrame, atFrame ? std::max(0.0, std::trunc(*atFrame) - in) : std::trunc(length / 2));
    const double fps = canvasFps(*timeline);

    const RenderRunContext runCtx{ctx->store, ctx->runner, ctx->signal, {}};
    // The clip is isolated before this step, so only its own sources have to be resolved.
    auto resolving = resolveClipSources(runCtx, toSecondsView(clipAlone(timeline, clip, length)));
    const ResolvedSources sources = co_await std::move(resolving);
    throwIfStopped(ctx);
    // Named per call: overlapping calls on other clips or frames never share a file.
    const std::string name = "color_clip_" + shortHash(clipId + "|" + formatNumber(frame));
    const std::optional<ResolvedPath> render = co_await inspectFile(ctx->store, name + ".mp4");
    const std::optional<ResolvedPath> still = co_await inspectFile(ctx->store, name + ".png");
    if (!render || !still) co_return Outcome(std::in_place_index<1>, std::nullopt);
    ExportOptions options;
    // Up to the sampled frame only, so a long clip is not encoded whole.
    options.maxDurationSec = (frame + 1) / fps;
    // The file name holds the clip id and the frame but not the grade, so the clip is rendered on
    // every call and no earlier file is reused.
    auto rendering = renderStaged(ctx, sources.timeline, *render, options);
    const StagedRender staged = co_await std::move(rendering);
    throwIfStopped(ctx);
    if (!staged.file) co_return Outcome(std::in_place_index<1>, std::nullopt);
    // The still is taken from the published name, so the rename has to come before the grab.
    co_await publishStaged(ctx->store, *staged.file, *render);
    auto grabbing = grabStill(ctx, *render, frameSeekSeconds(frame, fps), *still);
    const bool grabbed = co_await std::move(grabbing);
    // Index 1 with nothing makes the caller answer with NO_FRAME, while index 0 carries a text
    // that it passes on unchanged.
    co_return Outcome(std::in_place_index<1>,
                      grabbed ? std::optional<ResolvedPath>(*still) : std::nullopt);
}

// A library file as a measurable frame: an image as it is, anything else as its still at one
// second. `tag` keeps a subject's and a reference's stills apart.
QCoro::Task<std::optional<ResolvedPath>> mediaFrame(ClientToolContextPtr ctx, std::string ref,
                                                    std::string tag) {
    const std::optional<ResolvedPath> path = co_await ctx->store->resolveMediaRef(ref);
    if (!path) co_return std::nullopt;
    // This hands out the library file itself, not a copy, so users of the returned path may read
    // it but must not write to it.
    if (kindOf(path->str()) == MediaKind::Image) co_return path;
    const std::optional<ResolvedPath> still = co_await inspectFile(
        ctx->store, "color_raw_" + tag + "_" + shortHash(path->str()) + ".png");
    if (!still) co_return std::nullopt;
    auto grabbing = grabStill(ctx, *path, RAW_STILL_SECONDS, *still);
    const bool grabbed = co_await std::move(grabbing);
    co_return grabbed ? still : std::nullopt;
}

}  // namespace

// clip_id wins when media_ref is given too, and at_frame has an effect only with clip_id. The
// subject is measured in full before the reference is looked at.
QCoro::Task<ToolResult> inspectColorTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    try {
        const std::optional<std::string> clipId = argString(args, "clip_id");
        const std::optional<std::string> ref = argString(args, "media_ref");
        std::optional<ResolvedPath> frame;
        if (clipId) {
            auto sampling = clipFrame(ctx, *clipId, argNumber(args, "at_frame"));
            auto sampled = co_await std::move(sampling);
            if (auto* refusal = std::get_if<std::string>(&sampled)) co_return toolFailure(*refusal);
            frame = std::get<1>(std::move(sampled));
        } else if (ref) {
            auto sampling = mediaFrame(ctx, *ref, "subj");
            frame = co_await std::move(sampling);
        } else {
            co_return toolFailure("provide clip_id or media_ref");
        }
        if (!frame) co_return toolFailure(NO_FRAME);
        auto measuring = measureFrame(ctx, *frame);
        const std::optional<ColorScopes> scopes = co_await std::move(measuring);
        if (!scopes) co_return toolFailure("failed to measure color scopes (frame decode failed)");

        const std::string subject = clipId ? "clip" : "media";
        Json result{{"ok", true},
                    {"subject", subject},
                    {"scopes", colorScopesJson(*scopes)},
                    {"frame_attached", 1}};
        Json attachments = Json::array({attachmentJson(
            imageAttachment(frame->str(), "inspect_color " + subject + " scopes"))});
        if (const std::optional<std::string> reference = argString(args, "reference")) {
            // A reference that cannot be measured is left out: the subject's numbers stand.
            auto sampling = mediaFrame(ctx, *reference, "ref");
            const std::optional<ResolvedPath> refFrame = co_await std::move(sampling);
            std::optional<ColorScopes> refScopes;
            if (refFrame) {
                auto measuringRef = measureFrame(ctx, *refFrame);
                refScopes = co_await std::move(measuringRef);
            }
            if (refScopes) {
                result["reference_scopes"] = colorScopesJson(*refScopes);
                // The gap is reference minus subject, so swapping these two arguments would flip
                // its signs.
                result["gap"] = colorGapJson(colorGapHints(*scopes, *refScopes));
                attachments.push_back(
                    attachmentJson(imageAttachment(refFrame->str(), "inspect_color reference")));
            }
        }
        result["_attachments"] = std::move(attachments);
        co_return result;
    } catch (const AbortError&) {
        // Placed before the general handler so that a stop is passed up and not turned into a
        // failed tool result.
        throw;
    } catch (const std::exception& error) {
        co_return toolFailure(error.what());
    }
}

void registerBuiltInspectTools(ClientToolRegistry& registry) {
    registry.registerTool("inspect_media", inspectMediaTool);
    registry.registerTool("inspect_timeline", inspectTimelineTool);
    registry.registerTool("inspect_color", inspectColorTool);
}

}  // namespace reelmint
