/*
 * Turns the saved timeline into a quick render and attaches still frames taken from it. The
 * timeline is read, validated and converted to seconds, and the frames asked for decide how much
 * of it is rendered. The render's name is a hash of the resolved timeline, the options and the
 * source sizes, so an identical request finds its file already there. When a size is unknown the
 * tool renders afresh and publishes the file only after the frames are taken. Ordinary errors come
 * back as tool failures, while an AbortError leaves as an exception.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "export/run/render_run.h"
#include "lib/numbers.h"
#include "lib/short_hash.h"
#include "timeline/model/time_units.h"
#include "timeline/model/validation.h"
#include "timeline/render/render_command.h"
#include "tools/attachment.h"
#include "tools/inspect/inspect_files.h"
#include "tools/inspect/inspect_tools.h"
#include "tools/inspect/sampling.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

constexpr std::size_t MAX_PREFLIGHT_ERRORS = 20;

// "<source>:<byte size>" of every clip source, sorted; nothing when a size cannot be read
// (such a render cannot be told apart from the next, so it gets no key).
QCoro::Task<std::optional<std::vector<std::string>>> sourceSizes(ProjectStorePtr store,
                                                                 TimelinePtr timeline) {
    // The set holds a source once however many clips use it, so its size is asked for once. Clips
    // without a text reference add nothing.
    std::set<std::string> sources;
    for (const TrackPtr& track : timeline->tracks())
        for (const ClipPtr& clip : track->clips()) {
            const Json* ref = clip->find("media_ref");
            if (ref && ref->is_string() && !ref->get_ref<const std::string&>().empty())
                sources.insert(ref->get<std::string>());
        }
    std::vector<std::string> sized;
    for (const std::string& source : sources) {
        std::optional<std::uint64_t> size;
        // A size lookup that throws counts the same as a size that is not known: either one ends
        // the walk without a list.
        try {
            size = co_await store->byteSize(source);
        } catch (const std::exception&) {
            size.reset();
        }
        if (!size) co_return std::nullopt;
        sized.push_back(source + ":" + std::to_string(*size));
    }
    std::sort(sized.begin(), sized.end());
    co_return sized;
}

}  // namespace

QCoro::Task<ToolResult> inspectTimelineTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    try {
        auto reading = readTimeline(ctx->store);
        std::variant<std::string, TimelinePtr> read = co_await std::move(reading);
        if (const auto* error = std::get_if<std::string>(&read))
            co_return toolFailure("timeline.json not found — author it first (" + *error + ")");
        const TimelinePtr timeline = std::get<TimelinePtr>(std::move(read));
        std::vector<std::string> errors = validateTimeline(timeline);
        if (!errors.empty()) {
            // At most the first 20 errors go into the answer, so a badly broken timeline cannot
            // flood it.
            if (errors.size() > MAX_PREFLIGHT_ERRORS) errors.resize(MAX_PREFLIGHT_ERRORS);
            co_return toolFailure("timeline preflight failed", Json{{"preflight_errors", errors}});
        }
        // The seconds view feeds the duration check and the render; the frame rate and the canvas
        // in the answer come from the timeline as it was read.
        const TimelinePtr seconds = toSecondsView(timeline);
        const double duration = canvasDuration(seconds);
        if (duration <= 0) co_return toolFailure("timeline is empty — add clips first");

        const double fps = canvasFps(*timeline);
        const std::optional<double> endArg = argNumber(args, "end_frame");
        // Fractional frame arguments are truncated first. With start_frame 0, end_frame 100 and no
        // max_frames, five frames are chosen: 0, 25, 50, 74 and 99. Without end_frame only the
        // start frame is shown.
        const std::vector<double> frameNumbers =
            frameSpread(std::trunc(argNumber(args, "start_frame").value_or(0)),
                        endArg ? std::optional<double>(std::trunc(*endArg)) : std::nullopt,
                        frameCount(argNumber(args, "max_frames"), DEFAULT_TIMELINE_FRAMES));
        // frameSpread gives at least one frame, so the iterator can be dereferenced.
        const double last = *std::max_element(frameNumbers.begin(), frameNumbers.end());

        ExportOptions options;
        options.preset = "ultrafast";
        // Nothing past the last wanted frame is rendered: frame 60 at 30 fps needs 61 / 30, about
        // 2.03 seconds, even of a ten-second timeline. The limit is also part of the key below, so
        // a longer request does not reuse a shorter render.
        options.maxDurationSec = std::min(duration, (last + 1) / fps);
        const RenderRunContext runCtx{ctx->store, ctx->runner, ctx->signal, {}};
        auto resolving = resolveClipSources(runCtx, seconds);
        const ResolvedSources sources = co_await std::move(resolving);
        throwIfStopped(ctx);
        auto sizing = sourceSizes(ctx->store, sources.timeline);
        const std::optional<std::vector<std::string>> sizes = co_await std::move(sizing);
        std::string name = "tl_uncached.mp4";
        if (sizes) {
            // Anything that changes the rendered picture has to be part of this key, or an older
            // render would be served in its place. A source replaced by one of another size
            // changes the name and so forces a new render.
            const Json keyed{{"timeline", sources.timeline->toJson()},
                             {"options",
                              {{"preset", *options.preset},
                               {"maxDurationSec", jsonNumber(*options.maxDurationSec)}}},
                             {"sources", *sizes}};
            name = "tl_" + shortHash(keyed.dump()) + ".mp4";
        }
        const std::optional<ResolvedPath> out = co_await inspectFile(ctx->store, name);
        if (!out) co_return toolFailure("timeline render failed (code=null)");

        // The render the frames come from: the kept one, or this call's own file, which an
        // uncached render keeps under its temporary name until its frames are taken.
        std::optional<ResolvedPath> rendered;
        std::optional<ResolvedPath> unpublished;
        bool kept = false;
        // The uncached name is the same for every such call, so a file found under it says nothing
        // about this timeline; only a keyed name is looked up.
        if (sizes) kept = co_await ctx->store->exists(out->str());
        if (kept) {
            rendered = out;
        } else {
            auto rendering = renderStaged(ctx, sources.timeline, *out, options);
            const StagedRender staged = co_await std::move(rendering);
            throwIfStopped(ctx);
            if (!staged.file) {
                const std::string code =
                    staged.result.code ? std::to_string(*staged.result.code) : "null";
                co_return toolFailure("timeline render failed (code=" + code + ")",
                                      Json{{"stderr_tail", stderrExcerpt(staged.result.stderr)}});
            }
            // A keyed render takes its final name at once and can be reused even if grabbing a
            // frame fails later.
            if (sizes) {
                co_await publishStaged(ctx->store, *staged.file, *out);
                rendered = out;
            } else {
                rendered = staged.file;
                unpublished = staged.file;
            }
        }

        Json frames = Json::array();
        Json attachments = Json::array();
        // C++ does not allow co_await inside a catch handler, so the exception is held here until
        // the staged file has been discarded, then thrown again into the outer handlers.
        std::exception_ptr failure;
        try {
            for (const double n : frameNumbers) {
                // Rounded to milliseconds: frame 10 at 30 fps is reported as 0.333.
                const double time = jsRound(n / fps * 1000) / 1000;
                bool ok = false;
                const std::optional<ResolvedPath> png =
                    co_await inspectFile(ctx->store, "tl_" + formatNumber(n) + ".png");
                // Without a path for the still, the frame is listed with ok false and the loop
                // goes on to the next one.
                if (png) {
                    auto grabbing = grabStill(ctx, *rendered, frameSeekSeconds(n, fps), *png);
                    ok = co_await std::move(grabbing);
                }
                frames.push_back(
                    Json{{"frame", jsonNumber(n)}, {"time_s", jsonNumber(time)}, {"ok", ok}});
                if (ok)
                    attachments.push_back(attachmentJson(imageAttachment(
                        png->str(),
                        "timeline frame " + formatNumber(n) + " (" + toFixed(n / fps, 2) + "s)")));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (unpublished) {
            if (failure)
                co_await discardStaged(ctx->store, *unpublished);
            else
                co_await publishStaged(ctx->store, *unpublished, *out);
        }
        if (failure) std::rethrow_exception(failure);

        Json numbers = Json::array();
        for (const double n : frameNumbers) numbers.push_back(jsonNumber(n));
        // Counted before the array is moved into the result. It can be lower than the number of
        // frames, since a still that failed has no attachment.
        const std::size_t attached = attachments.size();
        co_return Json{{"ok", true},
                       {"canvas", timeline->canvas()},
                       {"frame_numbers", std::move(numbers)},
                       {"frames_attached", attached},
                       {"frames", std::move(frames)},
                       {"_attachments", std::move(attachments)}};
    } catch (const AbortError&) {
        // This handler stands before the general one so that an abort is passed on and not turned
        // into a tool failure.
        throw;
    } catch (const std::exception& error) {
        co_return toolFailure(error.what());
    }
}

}  // namespace reelmint
