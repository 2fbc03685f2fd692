/*
 * Shrinks a video or an image with ffmpeg and keeps the result in a cache folder, returning the
 * path to use. Both encoders hash the source path and options into a file name, return early if
 * that file exists, and otherwise build an argument list for runFfmpegToOutput. They differ on
 * failure: the video encoder throws when nothing was produced, while the image encoder falls back
 * to the source path.
 */
#include "tools/media/gemini_encode.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/numbers.h"
#include "lib/short_hash.h"
#include "tools/media/ffmpeg_output.h"

namespace reelmint {

namespace {

// The cached file `name` under the tag's folder: its path, and whether it is already there.
struct CacheSlot {
    std::optional<ResolvedPath> path;
    bool exists = false;
};

// When the path doesn't resolve, `exists` stays false, so callers must test `path` before anything
// else. Strings are taken by value so that they outlive the suspensions.
QCoro::Task<CacheSlot> cacheSlot(ProjectStorePtr store, std::string tag, std::string name) {
    const std::string full = co_await store->prepareArtifact(tag + "/" + name);
    CacheSlot slot;
    slot.path = co_await store->resolveWritable(full);
    if (slot.path) slot.exists = co_await store->exists(full);
    co_return slot;
}

// Unset becomes an empty field in the key, which keeps it distinct from an explicit 0.
std::string optionalNumber(const std::optional<double>& value) {
    return value ? formatNumber(*value) : std::string();
}

}  // namespace

QCoro::Task<std::string> encodeVideoForGemini(ClientToolContextPtr ctx, ResolvedPath src,
                                              GeminiVideoOptions options) {
    // A cached file is found by this key alone, so every setting that changes the output has to be
    // in it. The fixed codec arguments below are covered only by GEMINI_VIDEO_RECIPE: change them
    // without changing it and old encodes keep being returned.
    const std::string key = keyHash(
        src.str() + "|" + optionalNumber(options.start) + "|" + optionalNumber(options.end) + "|" +
        formatNumber(options.fps) + "|" + formatNumber(options.maxDim) + "|" +
        (options.keepAudio ? "true" : "false") + "|r" + std::to_string(GEMINI_VIDEO_RECIPE));
    const CacheSlot slot = co_await cacheSlot(ctx->store, options.tag, "gem_vid_" + key + ".mp4");
    if (!slot.path) throw std::runtime_error("encode for gemini failed: no cache folder");
    if (slot.exists) co_return slot.path->str();

    std::vector<std::string> args{"-y", "-hide_banner", "-loglevel", "error"};
    if (options.start) {
        args.push_back("-ss");
        args.push_back(toFixed(std::max(0.0, *options.start), 3));
    }
    args.push_back("-i");
    args.push_back(programFileArgument(src));
    // `-t` takes a length, not an end time, and `-ss` before `-i` has already moved the start:
    // start 5 and end 12.5 give 7.500. An end at or before the start still asks for 0.100 seconds.
    if (options.end) {
        args.push_back("-t");
        args.push_back(toFixed(std::max(0.1, *options.end - options.start.value_or(0)), 3));
    }
    // The rate drops before the scale, so only the frames kept are scaled.
    for (std::string arg : {std::string("-vf"),
                            "fps=" + formatNumber(std::max(0.1, options.fps)) +
                                ",scale=-2:" + formatNumber(options.maxDim),
                            std::string("-c:v"), std::string("libx264"), std::string("-preset"),
                            std::string("veryfast"), std::string("-crf"), std::string("28"),
                            std::string("-pix_fmt"), std::string("yuv420p")})
        args.push_back(std::move(arg));
    if (options.keepAudio) {
        for (const char* arg : {"-c:a", "aac", "-b:a", "96k"}) args.emplace_back(arg);
    } else {
        args.emplace_back("-an");
    }
    // An empty last element holds the output's place; runFfmpegToOutput overwrites it. Its index
    // is taken before the list is moved away.
    args.emplace_back();
    const std::size_t outIndex = args.size() - 1;
    const FfmpegOutputRun run = co_await runFfmpegToOutput(ctx->runner, ctx->store, *slot.path,
                                                           std::move(args), outIndex, ctx->signal);
    if (!run.produced)
        throw std::runtime_error("encode for gemini failed: " +
                                 stderrExcerpt(run.result.stderr, 200));
    co_return slot.path->str();
}

QCoro::Task<std::string> encodeImageForGemini(ClientToolContextPtr ctx, ResolvedPath src,
                                              GeminiImageOptions options) {
    const std::string key = keyHash(src.str() + "|" + formatNumber(options.maxDim) + "|" +
                                    formatNumber(options.quality));
    const CacheSlot slot = co_await cacheSlot(ctx->store, options.tag, "gem_img_" + key + ".jpg");
    if (!slot.path) co_return src.str();
    if (slot.exists) co_return slot.path->str();
    // ffmpeg's JPEG scale runs backwards, with lower numbers meaning better quality. Quality 85
    // gives 15 / 3 = 5; quality 100 gives 0, raised to 2; quality 0 gives 33, cut to 31.
    const double q = std::clamp(jsRound((100 - options.quality) / 3), 2.0, 31.0);
    const std::string dim = formatNumber(options.maxDim);
    std::vector<std::string> args{
        "-y",        "-hide_banner",
        "-loglevel", "error",
        "-i",        programFileArgument(src),
        "-vf",       "scale=" + dim + ":" + dim + ":force_original_aspect_ratio=decrease",
        "-frames:v", "1",
        "-q:v",      formatNumber(q),
        ""};
    const std::size_t outIndex = args.size() - 1;
    bool produced = false;
    try {
        const FfmpegOutputRun run = co_await runFfmpegToOutput(
            ctx->runner, ctx->store, *slot.path, std::move(args), outIndex, ctx->signal);
        produced = run.produced;
    } catch (const std::exception&) {
        // The model then sees the source image.
    }
    co_return produced ? slot.path->str() : src.str();
}

}  // namespace reelmint
