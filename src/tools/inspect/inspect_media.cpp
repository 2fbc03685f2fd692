/*
 * Shows a model one media file: finds it by library reference or through a timeline clip, probes
 * it, classes it as image, audio or video, and attaches what that model can take in. The model id
 * in the arguments decides between native audio or video and plain stills, and sound is also given
 * as a transcript. resolveSource and the probe must succeed first; then one of showImage,
 * showAudio and showVideo fills a result and an attachment list that the tool function owns.
 * Failed attachments and transcripts are reported inside the result, so the rest still reaches the
 * model.
 */
#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include "formats/media_formats.h"
#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/short_hash.h"
#include "lib/text.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/model/time_units.h"
#include "tools/attachment.h"
#include "tools/inspect/inspect_files.h"
#include "tools/inspect/inspect_tools.h"
#include "tools/inspect/sampling.h"
#include "tools/inspect/transcript_block.h"
#include "tools/media/ffmpeg_output.h"
#include "tools/media/gemini_encode.h"
#include "tools/media/media_probe.h"
#include "tools/tool_args.h"
#include "tools/transcribe/transcribe.h"

namespace reelmint {

namespace {

constexpr double NATIVE_VIDEO_HEIGHT = 480;
constexpr double STILL_MAX_DIM = 512;
constexpr std::size_t EXTRACT_ERROR_UNITS = 200;

// The file shown, and for a placed clip the clip its speech maps onto.
struct MediaSource {
    std::optional<ResolvedPath> path;  // always set once resolved
    ClipPtr clip;
    // Matters only together with `clip`: transcriptOf ignores it for a library file, where the
    // default simply stays.
    double fps = 30;
};

// A string result is a refusal meant for the model. With clip_id the file comes from the clip, and
// media_ref is then just a cross-check; without clip_id, media_ref names the file.
QCoro::Task<std::variant<std::string, MediaSource>> resolveSource(Json args,
                                                                  ClientToolContextPtr ctx) {
    const std::optional<std::string> ref = argString(args, "media_ref");
    const std::optional<std::string> clipId = argString(args, "clip_id");
    // Read once and handed to each lookup below, so the clip's file and the named file are
    // resolved against the same catalogue.
    const CataloguePtr catalogue = co_await ctx->store->readCatalogue();
    const auto notFound = [](const std::string& missing) {
        return "media not found: " + missing + ". Pass a library id/filename or a clip_id.";
    };
    MediaSource source;
    if (clipId) {
        auto reading = readTimeline(ctx->store);
        std::variant<std::string, TimelinePtr> read = co_await std::move(reading);
        if (const auto* error = std::get_if<std::string>(&read))
            co_return "clip_id given but the timeline could not be read: " + *error;
        const TimelinePtr timeline = std::get<TimelinePtr>(std::move(read));
        const std::optional<ClipRef> found = findClip(timeline->tracks(), *clipId);
        if (!found) co_return "clip not found on the timeline: " + *clipId;
        const Json* media = found->clip->find("media_ref");
        // The type test has to come before get_ref, which throws on a value that is not a string.
        if (media == nullptr || !media->is_string() || media->get_ref<const std::string&>().empty())
            co_return "clip " + *clipId + " has no source media to inspect (e.g. a text clip).";
        const std::string clipRef = media->get<std::string>();
        // A clip may carry a linked file's absolute path, which no model reference may.
        std::optional<ResolvedPath> path =
            co_await ctx->store->resolveDocumentRef(clipRef, catalogue);
        if (!path) co_return notFound(clipRef);
        if (ref) {
            // Resolved paths are compared, not the texts, because an id and a filename can name
            // the same file. A media_ref that resolves to nothing is ignored here, since the clip
            // already settles which file is meant.
            const std::optional<ResolvedPath> named =
                co_await ctx->store->resolveMediaRef(*ref, catalogue);
            if (named && named->str() != path->str())
                co_return "clip_id " + *clipId + " references " + clipRef +
                    ", which does not match media_ref " + *ref +
                    ". Pass just one, or matching values.";
        }
        source.path = std::move(*path);
        // The clip pointer goes along with the source because transcriptOf later takes a raw
        // pointer from it, after the local timeline is gone.
        source.clip = found->clip;
        source.fps = canvasFps(*timeline);
        co_return source;
    }
    if (!ref)
        co_return std::string(
            "provide media_ref (a library asset) or clip_id (a placed timeline clip).");
    std::optional<ResolvedPath> path = co_await ctx->store->resolveMediaRef(*ref, catalogue);
    if (!path) co_return notFound(*ref);
    source.path = std::move(*path);
    co_return source;
}

// Zero, negative, missing and null values all count as unknown. `probe` must be a JSON object,
// since value() throws on other types.
std::optional<double> positiveNumber(const Json& probe, const char* key) {
    const Json value = probe.value(key, Json());
    if (!value.is_number() || value.get<double>() <= 0) return std::nullopt;
    return value.get<double>();
}

Json nullable(const std::optional<double>& value) {
    return value ? jsonNumber(*value) : Json();
}

// Serves the cache key in extractAudio, where an open end has to look different from an end of 0.
std::string optionalText(const std::optional<double>& value) {
    return value ? formatNumber(*value) : std::string("null");
}

// The transcript block of the whole file's speech, or why there is none. Never fails the
// tool: a broken transcriber is reported inside the result.
QCoro::Task<Json> transcriptOf(ClientToolContextPtr ctx, MediaSource source,
                               TranscriptWindow window, bool words) {
    try {
        auto running = runWhisper(ctx, *source.path);
        const ParsedTranscript parsed = co_await std::move(running);
        std::optional<TranscriptClip> clip;
        // The raw pointer stays valid through transcriptBlock because `source` is a by-value
        // parameter and lives in this coroutine's frame.
        if (source.clip) clip = TranscriptClip{source.clip.get(), source.fps};
        co_return transcriptBlock(parsed, window, clip, words);
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& error) {
        co_return Json{{"error", "transcription failed: " + std::string(error.what())}};
    }
}

// The window's audio as an MP3 for a model that hears; reused when made before.
QCoro::Task<std::variant<std::string, ResolvedPath>> extractAudio(ClientToolContextPtr ctx,
                                                                  ResolvedPath src,
                                                                  std::optional<double> start,
                                                                  std::optional<double> end) {
    // What shapes the audio has to be part of this key, as a file found under the name is returned
    // without a new run. A window from 10 to the end hashes the path followed by |10|null|r1, so
    // it never shares a key text with a window from 10 to 20.
    const std::string key =
        shortHash(src.str() + "|" + optionalText(start) + "|" + optionalText(end) + "|r1");
    const std::optional<ResolvedPath> out =
        co_await inspectFile(ctx->store, "gem_aud_" + key + ".mp3");
    if (!out) co_return std::string("extract audio for attach failed: no cache folder");
    const bool made = co_await ctx->store->exists(out->str());
    // Existence is enough of a test, because an output takes this name only after a complete run.
    if (made) co_return *out;
    std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error"};
    if (start) {
        args.emplace_back("-ss");
        args.push_back(toFixed(std::max(0.0, *start), 3));
    }
    args.emplace_back("-i");
    args.push_back(programFileArgument(src));
    // With -ss before -i, time restarts at the seek point, so -t needs a length and not an end
    // time: start 10 and end 12.5 give -ss 10.000 -t 2.500. An end at or before the start still
    // asks for 0.1 s, and without an end the audio runs to the end of the file.
    if (end) {
        args.emplace_back("-t");
        args.push_back(toFixed(std::max(0.1, *end - start.value_or(0)), 3));
    }
    // -vn leaves out any picture stream, such as cover art, and the output's place has to stay
    // last for outIndex.
    for (const char* arg : {"-vn", "-c:a", "libmp3lame", "-q:a", "5", ""}) args.emplace_back(arg);
    const std::size_t outIndex = args.size() - 1;
    const FfmpegOutputRun run = co_await runFfmpegToOutput(ctx->runner, ctx->store, *out,
                                                           std::move(args), outIndex, ctx->signal);
    throwIfStopped(ctx);
    if (!run.produced)
        co_return "extract audio for attach failed: " +
            stderrExcerpt(run.result.stderr, EXTRACT_ERROR_UNITS);
    co_return *out;
}

QCoro::Task<void> showImage(ClientToolContextPtr ctx, MediaSource source, Json probe, Json* result,
                            Json* attachments) {
    const Json video = probe.value("video", Json());
    (*result)["width"] = video.is_object() ? video.value("width", Json()) : Json();
    (*result)["height"] = video.is_object() ? video.value("height", Json()) : Json();
    (*result)["frames_attached"] = 1;
    // Limits only the attached picture; the width and height reported above are those of the
    // probed original.
    GeminiImageOptions options;
    options.maxDim = STILL_MAX_DIM;
    const std::string shown = co_await encodeImageForGemini(ctx, *source.path, options);
    throwIfStopped(ctx);
    attachments->push_back(attachmentJson(imageAttachment(
        shown, "inspect_media image " + std::string(lastPathSegment(source.path->str())))));
}

// A model with native input gets one encoded video, any other gets separate stills with their
// times. The transcript step after the two branches is shared, so it also runs when nothing could
// be attached.
QCoro::Task<void> showVideo(ClientToolContextPtr ctx, MediaSource source, Json args, Json probe,
                            Json* result, Json* attachments) {
    const std::optional<double> duration = positiveNumber(probe, "duration_s");
    const bool hasAudio = probe.value("has_audio", false);
    // Worked out once, so that the attached video or stills and the transcript cover the same
    // stretch.
    const SampleWindow window =
        videoWindow(argNumber(args, "start_seconds"), argNumber(args, "end_seconds"), duration);
    const std::string name(lastPathSegment(source.path->str()));
    (*result)["duration_s"] = nullable(duration);
    if (readsNativeMedia(args)) {
        const std::optional<double> sampleFps = argNumber(args, "sample_fps");
        // A missing, zero or negative sample_fps falls back to one frame per second.
        const double rate = sampleFps && *sampleFps > 0 ? *sampleFps : 1;
        const bool withAudio = argBool(args, "attach_audio").value_or(false);
        (*result)["window_s"] = Json::array({jsonNumber(window.start), jsonNumber(window.end)});
        (*result)["attach_fps"] = jsonNumber(rate);
        GeminiVideoOptions options;
        options.fps = rate;
        options.maxDim = NATIVE_VIDEO_HEIGHT;
        options.keepAudio = withAudio;
        options.start = window.start;
        options.end = window.end;
        options.tag = "inspect";
        // An encoding failure is written into the result and does not end the call, so the
        // transcript can still be delivered.
        try {
            const std::string encoded = co_await encodeVideoForGemini(ctx, *source.path, options);
            (*result)["video_attached"] = true;
            attachments->push_back(attachmentJson(videoAttachment(
                encoded,
                "inspect_media video " + name + " [" + toFixed(window.start, 2) + "-" +
                    toFixed(window.end, 2) + "s] @ " + formatNumber(rate) + "fps",
                rate)));
        } catch (const AbortError&) {
            throw;
        } catch (const std::exception& error) {
            // A stopped encoder run may surface as an ordinary error, so the signal is asked
            // before the error is reported as a failed attachment.
            throwIfStopped(ctx);
            (*result)["video_attached"] = false;
            (*result)["attach_error"] = error.what();
        }
        (*result)["audio_attached_with_video"] =
            (*result)["video_attached"].get<bool>() && withAudio && hasAudio;
    } else {
        Json frames = Json::array();
        for (const double t :
             sampleTimes(window, frameCount(argNumber(args, "max_frames"), DEFAULT_MEDIA_FRAMES))) {
            // grabStill passes its time to ffmpeg with the same three decimals, so one file name
            // stands for one seek: 1.23449 and 1.2341 both become 1.234.
            const std::string at = toFixed(t, 3);
            const std::optional<ResolvedPath> out =
                co_await inspectFile(ctx->store, shortHash(source.path->str() + "|" + at) + ".png");
            if (!out) continue;
            const bool grabbed = co_await grabStill(ctx, *source.path, t, *out);
            if (!grabbed) continue;  // the model sees the stills that could be taken
            // Pushed together with the attachment below, so entry n of `frames` describes the n-th
            // picture even when a still was skipped. The time is rounded to milliseconds, 1.23456
            // to 1.235.
            frames.push_back(Json{{"t", jsonNumber(jsRound(t * 1000) / 1000)}});
            attachments->push_back(attachmentJson(
                imageAttachment(out->str(), "inspect_media frame @" + toFixed(t, 2) + "s")));
        }
        (*result)["frames_attached"] = frames.size();
        (*result)["frames"] = std::move(frames);
    }
    // A silent file gets an explicit null, and the transcriber is not started for it.
    if (!hasAudio) {
        (*result)["transcript"] = nullptr;
        co_return;
    }
    const TranscriptWindow heard{window.start, window.end};
    auto transcribing =
        transcriptOf(ctx, source, heard, argBool(args, "word_timestamps").value_or(false));
    (*result)["transcript"] = co_await std::move(transcribing);
}

// Unlike in showVideo, start and end are used as given and may stay open on either side. A model
// without native input receives no attachment here and has to work from the transcript.
QCoro::Task<void> showAudio(ClientToolContextPtr ctx, MediaSource source, Json args, Json probe,
                            Json* result, Json* attachments) {
    const std::optional<double> start = argNumber(args, "start_seconds");
    const std::optional<double> end = argNumber(args, "end_seconds");
    (*result)["duration_s"] = nullable(positiveNumber(probe, "duration_s"));
    if (readsNativeMedia(args)) {
        auto extracting = extractAudio(ctx, *source.path, start, end);
        std::variant<std::string, ResolvedPath> extracted = co_await std::move(extracting);
        // extractAudio hands back its ffmpeg failure as text, so a failed extraction is noted and
        // the transcript still follows.
        if (const auto* file = std::get_if<ResolvedPath>(&extracted)) {
            (*result)["audio_attached"] = true;
            attachments->push_back(attachmentJson(audioAttachment(
                file->str(),
                "inspect_media audio " + std::string(lastPathSegment(source.path->str())))));
        } else {
            (*result)["audio_attached"] = false;
            (*result)["attach_error"] = std::get<std::string>(std::move(extracted));
        }
    } else {
        (*result)["frames_attached"] = 0;
    }
    const TranscriptWindow heard{start, end};
    auto transcribing =
        transcriptOf(ctx, source, heard, argBool(args, "word_timestamps").value_or(false));
    (*result)["transcript"] = co_await std::move(transcribing);
}

}  // namespace

bool readsNativeMedia(const Json& args) {
    const std::optional<std::string> model = argString(args, "_model_id");
    // Trimmed and compared in lower case, as a prefix: " Gemini-x" matches, "my-gemini" does not.
    // Without a model id the answer is false, which leads to stills and transcripts.
    return model && asciiLower(jsTrim(*model)).starts_with("gemini");
}

QCoro::Task<ToolResult> inspectMediaTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    try {
        auto resolving = resolveSource(args, ctx);
        std::variant<std::string, MediaSource> resolved = co_await std::move(resolving);
        if (auto* refusal = std::get_if<std::string>(&resolved)) co_return toolFailure(*refusal);
        const MediaSource source = std::get<MediaSource>(std::move(resolved));

        Json probe = co_await probePath(ctx->runner, *source.path, ctx->signal);
        throwIfStopped(ctx);
        // A failed probe already has the form of a tool result and is returned unchanged.
        if (probe.value("ok", false) != true) co_return probe;

        const Json video = probe.value("video", Json());
        const Json audio = probe.value("audio", Json());
        // The path's own kind decides first. After that, sound without a picture stream is audio,
        // and a picture stream without a positive duration is a still image. The rest stays video,
        // including a file where the probe found neither stream; showVideo then has to cope with
        // an unknown duration.
        const char* kind = "video";
        if (kindOf(source.path->str()) == MediaKind::Image)
            kind = "image";
        else if (video.is_null() && !audio.is_null())
            kind = "audio";
        else if (!video.is_null() && !positiveNumber(probe, "duration_s"))
            kind = "image";

        // media_ref is built from the resolved path, so a call with just a clip_id also learns
        // which file the clip uses.
        Json result{{"ok", true},
                    {"kind", kind},
                    {"media_ref", ctx->store->toRef(source.path->str())},
                    {"metadata", probe}};
        Json attachments = Json::array();
        // A string_view compares the text, where == on the two char pointers would compare
        // addresses.
        const std::string_view k(kind);
        if (k == "image") {
            // The helpers write through pointers to these locals, so each one is awaited to its
            // end before `result` or `attachments` is used again.
            auto showing = showImage(ctx, source, probe, &result, &attachments);
            co_await std::move(showing);
        } else if (k == "audio") {
            auto showing = showAudio(ctx, source, args, probe, &result, &attachments);
            co_await std::move(showing);
        } else {
            auto showing = showVideo(ctx, source, args, probe, &result, &attachments);
            co_await std::move(showing);
        }
        result["_attachments"] = std::move(attachments);
        co_return result;
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& error) {
        // Errors that the helpers do not absorb end here, such as an image that cannot be encoded,
        // since showImage has no handler of its own.
        co_return toolFailure(error.what());
    }
}

}  // namespace reelmint
