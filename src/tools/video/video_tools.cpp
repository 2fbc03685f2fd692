/*
 * Answers two tool calls by showing a video to a model: a free question, and a search for the one
 * moment that fits a query. Both resolve media_ref or clip_id to a file, refuse a known length
 * over 30 minutes, then have askModel encode and send the video and hand back text, which is
 * parsed into times. For a placed clip those times become project frames, and what falls outside
 * the clip is dropped; for a plain file they stay source seconds. Refusals travel as strings in a
 * variant and become tool failures, while an abort is rethrown.
 */
#include "tools/video/video_tools.h"

#include <QByteArray>
#include <utility>
#include <variant>

#include "api/ai_proxy.h"
#include "lib/numbers.h"
#include "lib/text.h"
#include "project/timeline_persistence.h"
#include "timeline/edit/frame_span.h"
#include "timeline/model/time_units.h"
#include "tools/media/gemini_encode.h"
#include "tools/media/media_probe.h"
#include "tools/tool_args.h"
#include "tools/video/video_text.h"

namespace reelmint {

namespace {

// Both text limits count UTF-16 units: the first for a refused link quoted back, the second for an
// answer returned raw when no moment could be read.
constexpr std::size_t LINK_ECHO_UNITS = 120;
constexpr std::size_t RAW_TEXT_UNITS = 1500;
// Frame rate of the encoded file for both tools. video_ask also passes it to the model as the
// sampling rate, while video_find_moment passes FIND_MOMENT_SAMPLE_FPS.
constexpr double ENCODE_FPS = 4;
constexpr double ENCODE_HEIGHT = 720;
constexpr double FIND_MOMENT_SAMPLE_FPS = 1;
constexpr int MAX_OUTPUT_TOKENS = 2000;
constexpr const char* MODEL_FAILED = "video model failed";

// Where a video comes from: a file, and, for a placed clip, the clip and the canvas rate
// its times map through.
struct VideoSource {
    std::optional<ResolvedPath> path;  // always set once resolved
    // Null when the source was named by media_ref. Its presence is what switches the results from
    // source seconds to project frames.
    ClipPtr clip;
    // Read only together with clip; for a plain file the default stays and has no effect.
    double fps = 30;
    // Length of the whole media file, not of the placed clip. Empty when the probe reports no
    // positive number.
    std::optional<double> durationS;
};

// Searches the tracks in order and returns the first clip with this id, or null when there is
// none.
ClipPtr findClip(const Timeline& timeline, const std::string& id) {
    for (const TrackPtr& track : timeline.tracks())
        for (const ClipPtr& clip : track->clips())
            if (clip->id() == id) return clip;
    return nullptr;
}

// Gives either a refusal to show the caller or a source with its path set. clip_id decides the
// file when present, and media_ref is then just a cross-check; without clip_id, media_ref is
// required. Arguments are taken by value because the coroutine is suspended several times while it
// still needs them.
QCoro::Task<std::variant<std::string, VideoSource>> resolveSource(Json args,
                                                                  ClientToolContextPtr ctx,
                                                                  std::string tool) {
    const std::optional<std::string> ref = argString(args, "media_ref");
    if (ref) {
        // Checked before the catalogue or timeline is read, and even when clip_id is given as
        // well, so a link is turned down without any further work.
        if (std::optional<std::string> refusal = videoLinkRefusal(*ref, tool))
            co_return std::move(*refusal);
    }
    const std::optional<std::string> clipId = argString(args, "clip_id");
    const CataloguePtr catalogue = co_await ctx->store->readCatalogue();
    VideoSource source;
    if (clipId) {
        TimelinePtr timeline;
        try {
            timeline = co_await loadTimeline(ctx->store);
        } catch (const AbortError&) {
            // Passed on ahead of the general handler, which would otherwise turn the user's abort
            // into an ordinary refusal text.
            throw;
        } catch (const std::exception& error) {
            co_return "clip_id given but the timeline could not be read: " +
                std::string(error.what());
        }
        ClipPtr clip = findClip(*timeline, *clipId);
        if (!clip)
            co_return "clip not found on the timeline (or it has no source media): " + *clipId;
        const Json* media = clip->find("media_ref");
        // A clip may lack the key, hold something other than a string or hold an empty string. All
        // three are refused here, because get_ref below and the lookup need a real reference.
        if (clip->kind() == "text" || media == nullptr || !media->is_string() ||
            media->get_ref<const std::string&>().empty())
            co_return "clip " + *clipId + " has no source media (e.g. a text clip).";
        const std::string clipRef = media->get<std::string>();
        std::optional<ResolvedPath> path =
            co_await ctx->store->resolveDocumentRef(clipRef, catalogue);
        if (!path)
            co_return "clip not found on the timeline (or it has no source media): " + *clipId;
        if (ref) {
            const std::optional<ResolvedPath> named =
                co_await ctx->store->resolveMediaRef(*ref, catalogue);
            // Compares resolved paths, not the texts, since an asset id and a file name can mean
            // the same file. A media_ref that resolves to nothing is let pass, as the clip alone
            // already names the file.
            if (named && named->str() != path->str())
                co_return "clip_id " + *clipId + " references " + clipRef +
                    ", which does not match media_ref " + *ref + ".";
        }
        source.path = std::move(*path);
        source.clip = std::move(clip);
        source.fps = canvasFps(*timeline);
    } else if (!ref) {
        co_return std::string(
            "provide media_ref (a library asset) or clip_id (a placed timeline clip).");
    } else {
        std::optional<ResolvedPath> path = co_await ctx->store->resolveMediaRef(*ref, catalogue);
        if (!path)
            co_return "local file not found: " + *ref +
                ". Pass a library asset id (media_...), a library filename, or a "
                "project-relative path. To probe a URL, call `download_video` first, then "
                "pass the local path it returns.";
        source.path = std::move(*path);
    }
    const Json probe = co_await probePath(ctx->runner, *source.path, ctx->signal);
    // A missing duration reads as null and fails the number test, so the length stays unknown and
    // the length checks that rely on it are skipped.
    const Json duration = probe.value("duration_s", Json());
    if (duration.is_number() && duration.get<double>() > 0)
        source.durationS = duration.get<double>();
    co_return source;
}

// Writes an unknown value as JSON null, so the key is present in the result either way.
Json nullable(const std::optional<double>& value) {
    return value ? jsonNumber(*value) : Json();
}

// Length for the refusal texts: 2000 gives "2000s = 33.3 min".
std::string minutesText(double seconds) {
    return toFixed(seconds, 0) + "s = " + toFixed(seconds / 60, 1) + " min";
}

// A point in source seconds as a project frame; nothing when it falls outside the clip.
std::optional<double> frameOf(const VideoSource& source, double seconds) {
    // Maps a span of zero length and takes its start. The source must have a clip; callers test
    // that first.
    const std::optional<FrameSpan> span =
        clipSpanToFrames(*source.clip, seconds, seconds, source.fps);
    if (!span) return std::nullopt;
    return span->in;
}

// The encode sent, read whole, and the model's text; the failure's text otherwise.
QCoro::Task<std::variant<std::string, std::string>> askModel(ClientToolContextPtr ctx,
                                                             ResolvedPath path,
                                                             GeminiVideoOptions options,
                                                             Json callArgs) {
    // The file sent is the encode, not the original, and it is read into memory whole because the
    // request body carries its bytes.
    const std::string encoded = co_await encodeVideoForGemini(ctx, path, std::move(options));
    const QByteArray bytes = co_await ctx->store->readBytes(encoded);
    AiProxyBody body;
    body.args = std::move(callArgs);
    // The label "video" is the same one that callArgs puts in its "video" argument; change both
    // together.
    body.media = std::vector<std::pair<std::string, AiProxyMedia>>{
        {"video", AiProxyMedia{bytes.toStdString(), ".mp4"}}};
    auto calling = callAiProxy("vision_video", std::move(body), ctx->signal,
                               RetryOptions{.transientRetries = 1});
    const AiProxyResult answer = co_await std::move(calling);
    const Json& result = answer.result;
    // Only an explicit false counts as failure. A result without "ok" yields null, which is not
    // equal to false, and goes on to the text.
    if (result.value("ok", Json()) == false) {
        const Json error = result.value("error", Json());
        // Both alternatives are std::string, so the type cannot tell them apart: index 0 is the
        // failure and index 1 the answer. The callers test index() for the same reason.
        co_return std::variant<std::string, std::string>(
            std::in_place_index<0>,
            error.is_string() && !error.get_ref<const std::string&>().empty()
                ? error.get<std::string>()
                : std::string(MODEL_FAILED));
    }
    // An answer without text is still a success with an empty string. video_ask then reports no
    // timestamps, and video_find_moment no moments.
    const Json text = result.value("text", Json());
    co_return std::variant<std::string, std::string>(
        std::in_place_index<1>, text.is_string() ? text.get<std::string>() : std::string());
}

// The fps here is the rate named to the model and is independent of the rate the file is encoded
// at. Reasoning is "off" unless the caller's arguments ask for a mode.
Json callArgs(std::string prompt, const Json& args, double fps, const char* tool) {
    return Json{{"prompt", std::move(prompt)},
                {"fps", fps},
                {"reasoning_mode", argString(args, "reasoning_mode").value_or("off")},
                {"tool_name", tool},
                {"video", "video"},
                {"max_output_tokens", MAX_OUTPUT_TOKENS}};
}

// Shared by both tools so their encodes differ only in the window. Two empty bounds mean the whole
// file, and the sound is left out in either case.
GeminiVideoOptions encodeOptions(std::optional<double> start, std::optional<double> end) {
    GeminiVideoOptions options;
    options.fps = ENCODE_FPS;
    options.maxDim = ENCODE_HEIGHT;
    options.keepAudio = false;
    options.start = start;
    options.end = end;
    options.tag = "gemini";
    return options;
}

// Reports seconds for a plain file and frames for a placed clip, under different key names so the
// two units cannot be confused. Returns null when no part of the moment maps into the clip, and
// the caller then leaves it out.
Json momentJson(const Moment& moment, const VideoSource& source) {
    if (!source.clip) {
        Json shots = Json::array();
        for (const MomentShot& shot : moment.shots)
            shots.push_back({{"in_s", jsonNumber(shot.inS)},
                             {"out_s", jsonNumber(shot.outS)},
                             {"description", shot.description}});
        return Json{{"start_s", jsonNumber(moment.startS)},
                    {"end_s", jsonNumber(moment.endS)},
                    {"peak_s", jsonNumber(moment.peakS)},
                    {"why", moment.why},
                    {"shots", std::move(shots)}};
    }
    const std::optional<FrameSpan> span =
        clipSpanToFrames(*source.clip, moment.startS, moment.endS, source.fps);
    if (!span) return nullptr;
    // A clip can show part of a moment without showing its peak. The middle of the mapped span is
    // used then: frames 100 to 130 give 115.
    const double peak = frameOf(source, moment.peakS).value_or(jsRound((span->in + span->out) / 2));
    Json shots = Json::array();
    for (const MomentShot& shot : moment.shots) {
        const std::optional<FrameSpan> framed =
            clipSpanToFrames(*source.clip, shot.inS, shot.outS, source.fps);
        // A shot outside the clip is left out while the others stay, so the list may be shorter
        // than the one the model gave.
        if (!framed) continue;
        shots.push_back({{"in_frame", jsonNumber(framed->in)},
                         {"out_frame", jsonNumber(framed->out)},
                         {"description", shot.description}});
    }
    return Json{{"start_frame", jsonNumber(span->in)},
                {"end_frame", jsonNumber(span->out)},
                {"peak_frame", jsonNumber(peak)},
                {"why", moment.why},
                {"shots", std::move(shots)}};
}

// Names the unit of the times in the result and has to follow the same clip test as momentJson and
// the timestamp list in videoAskTool.
const char* timingOf(const VideoSource& source) {
    return source.clip ? "project_frames" : "source_seconds";
}

}  // namespace

// Returns the refusal for a reference that looks like a link, or nothing for one that may go on to
// be resolved. The YouTube names are searched anywhere in the text, so an address pasted without
// its scheme is caught too. The test runs on a trimmed, lower-cased copy, while the message quotes
// the reference as given, cut to 120 units.
std::optional<std::string> videoLinkRefusal(std::string_view ref, std::string_view tool) {
    const std::string lower = asciiLower(jsTrim(ref));
    const bool link = lower.starts_with("http://") || lower.starts_with("https://") ||
                      lower.find("youtube.com") != std::string::npos ||
                      lower.find("youtu.be") != std::string::npos;
    if (!link) return std::nullopt;
    const std::string lead =
        tool == "video_ask" ? "video_ask now accepts" : std::string(tool) + " accepts";
    return lead +
           " LOCAL FILE PATHS ONLY. Got URL: " + std::string(utf16Prefix(ref, LINK_ECHO_UNITS)) +
           ". Call `download_video(url, output_name, ...)` first, then pass the local path "
           "returned by that tool.";
}

QCoro::Task<ToolResult> videoAskTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    try {
        auto resolving = resolveSource(args, ctx, "video_ask");
        std::variant<std::string, VideoSource> resolved = co_await std::move(resolving);
        if (auto* refusal = std::get_if<std::string>(&resolved)) co_return toolFailure(*refusal);
        const VideoSource source = std::get<VideoSource>(std::move(resolved));

        const std::optional<double> startArg = argNumber(args, "start_seconds");
        const std::optional<double> endArg = argNumber(args, "end_seconds");
        // Either bound alone is enough to make a window; the other falls back to the start or the
        // end of the video.
        const bool windowed = startArg || endArg;
        double start = 0;
        std::optional<double> end;
        if (windowed) {
            start = std::max(0.0, startArg.value_or(0));
            // Stays empty when no end is given and the duration is unknown, which leaves the
            // window open at its end.
            end = endArg ? endArg : source.durationS;
            if (end && source.durationS) end = std::min(*end, *source.durationS);
            // Tested after the end is limited to the duration, so a start beyond the video is
            // refused here as well: start 50 in a 40 s video gives end 40, which is not greater.
            if (end && *end <= start)
                co_return toolFailure(
                    "invalid window: end_seconds must be greater than "
                    "start_seconds (got start=" +
                    formatNumber(start) + ", end=" + formatNumber(*end) + ").");
        }
        // An open window (unknown duration, no end) has no length to check.
        const std::optional<double> length =
            windowed ? (end ? std::optional<double>(*end - start) : std::nullopt)
                     : source.durationS;
        // Measures what is sent, not the file: a two-hour video is accepted with a window from 600
        // to 1200 s, whose length is 600.
        if (length && *length > VIDEO_MAX_SECONDS)
            co_return toolFailure("too long for video_ask (" + minutesText(*length) +
                                      ", cap 1800s = 30 min). Pass a shorter "
                                      "start_seconds/end_seconds window.",
                                  Json{{"video_duration_s", nullable(source.durationS)}});

        // visual_only counts as true unless the caller says otherwise, and a missing prompt
        // becomes empty text followed by the rules.
        const std::string prompt = videoAskPrompt(argString(args, "prompt").value_or(""),
                                                  argBool(args, "visual_only").value_or(true));
        auto asking = askModel(
            ctx, *source.path,
            windowed ? encodeOptions(start, end) : encodeOptions(std::nullopt, std::nullopt),
            callArgs(prompt, args, ENCODE_FPS, "video_ask"));
        std::variant<std::string, std::string> asked = co_await std::move(asking);
        if (asked.index() == 0) co_return toolFailure(std::get<0>(std::move(asked)));
        const std::string text = std::get<1>(std::move(asked));

        Json found = Json::array();
        for (const FoundTimestamp& stamp : findTimestamps(text)) {
            // The model sees a cut that begins at the window's start, so its times count from
            // there. With start 90, a cited "00:03.480" is 93.48 in the source. Rounding again
            // removes the noise the addition can leave; without a window start is 0.
            const double seconds = jsRound((stamp.seconds + start) * 1000) / 1000;
            // The quoted text stays as the model wrote it, relative to the window, next to the
            // converted time. For a clip, a stamp that maps to no frame is left out, so the
            // response may cite more times than this list holds.
            if (!source.clip) {
                found.push_back({{"text", stamp.text}, {"seconds", jsonNumber(seconds)}});
            } else if (const std::optional<double> frame = frameOf(source, seconds)) {
                found.push_back({{"text", stamp.text}, {"frame", jsonNumber(*frame)}});
            }
        }
        // Null when the whole video was sent. Otherwise a pair in source seconds, even for a clip,
        // whose second value is null for an open window.
        Json window = windowed ? Json::array({jsonNumber(start), nullable(end)}) : Json();
        co_return Json{{"ok", true},
                       {"response", text},
                       {"timing", timingOf(source)},
                       {"timestamps_found", std::move(found)},
                       {"video_duration_s", nullable(source.durationS)},
                       {"window_s", std::move(window)}};
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& error) {
        // Anything else that throws along the way, from the store, the probe, the encode or the
        // model call, ends as a tool failure with its message.
        co_return toolFailure(error.what());
    }
}

QCoro::Task<ToolResult> videoFindMomentTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    try {
        auto resolving = resolveSource(args, ctx, "video_find_moment");
        std::variant<std::string, VideoSource> resolved = co_await std::move(resolving);
        if (auto* refusal = std::get_if<std::string>(&resolved)) co_return toolFailure(*refusal);
        const VideoSource source = std::get<VideoSource>(std::move(resolved));
        // This tool takes no window, so the whole file's length is what counts, even when a short
        // clip of it was named. An unknown length is let through.
        if (source.durationS && *source.durationS > VIDEO_MAX_SECONDS)
            co_return toolFailure("video too long for video_find_moment (" +
                                      minutesText(*source.durationS) + ", cap 1800s = 30 min).",
                                  Json{{"video_duration_s", nullable(source.durationS)}});

        const std::string prompt =
            findMomentPrompt(argString(args, "query").value_or(""), source.durationS,
                             argBool(args, "visual_only").value_or(true));
        auto asking = askModel(ctx, *source.path, encodeOptions(std::nullopt, std::nullopt),
                               callArgs(prompt, args, FIND_MOMENT_SAMPLE_FPS, "video_find_moment"));
        std::variant<std::string, std::string> asked = co_await std::move(asking);
        if (asked.index() == 0) co_return toolFailure(std::get<0>(std::move(asked)));
        const std::string text = std::get<1>(std::move(asked));

        // The times need no offset here, unlike in videoAskTool, because the encode covers the
        // file from its beginning.
        const std::optional<Moment> moment = readMoment(text, source.durationS);
        Json moments = Json::array();
        if (moment) {
            Json framed = momentJson(*moment, source);
            // A moment wholly outside the placed clip comes back as null and leaves the list
            // empty.
            if (!framed.is_null()) moments.push_back(std::move(framed));
        }
        // raw_text carries the start of the answer only when no moment could be read from it. A
        // moment that was read but lies outside the clip gives an empty list and a null raw_text,
        // so the two cases can be told apart.
        co_return Json{
            {"ok", true},
            {"timing", timingOf(source)},
            {"moments", std::move(moments)},
            {"video_duration_s", nullable(source.durationS)},
            {"raw_text", moment ? Json() : Json(std::string(utf16Prefix(text, RAW_TEXT_UNITS)))}};
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& error) {
        co_return toolFailure(error.what());
    }
}

// These names also appear as literals in the calls to resolveSource and callArgs, where they go
// into refusal texts and the model call; a rename has to cover them all.
void registerBuiltVideoTools(ClientToolRegistry& registry) {
    registry.registerTool("video_ask", videoAskTool);
    registry.registerTool("video_find_moment", videoFindMomentTool);
}

}  // namespace reelmint
