/*
 * Makes the cached companions of an imported source and tells the caller whether a poster or proxy
 * came out. processImportedMedia filters by kind, resolves the reference, derives the cache key
 * and hands a Job to processVideo or processStill. Those two check which cache files exist and
 * call transcode for the absent ones, so a repeated call does only what is left. transcode turns a
 * failed ffmpeg run into false, while exceptions from the store travel up to processImportedMedia,
 * which logs them and returns false.
 */
#include "preview/media_proxy.h"

#include <fmt/format.h>

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/media_formats.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "media/cache_files.h"
#include "media/heif_still.h"
#include "media/proxy_paths.h"
#include "tools/media/media_probe.h"

namespace reelmint {

namespace {

Q_LOGGING_CATEGORY(proxyLog, "reelmint.preview.proxy")

constexpr std::size_t STDERR_EXCERPT = 300;

// The first frame, 360 lines high with an even width in proportion.
const std::vector<std::string> POSTER_RECIPE = {"-frames:v",    "1",    "-vf",
                                                "scale=-2:360", "-q:v", "4"};
// 720 lines, a key frame every 15 frames so a seek decodes only a few, the index in front.
const std::vector<std::string> PROXY_RECIPE = {
    "-vf",  "scale=-2:720", "-c:v",     "libx264", "-preset",   "veryfast",
    "-crf", "24",           "-pix_fmt", "yuv420p", "-g",        "15",
    "-c:a", "aac",          "-b:a",     "128k",    "-movflags", "+faststart"};
const std::vector<std::string> STILL_RECIPE = {"-frames:v", "1", "-vf", STILL_PROXY_SCALE};

constexpr std::array<std::string_view, 4> PREVIEW_CODECS = {"h264", "vp8", "vp9", "av1"};
constexpr std::array<std::string_view, 6> PREVIEW_CONTAINERS = {"mov", "mp4", "m4a",
                                                                "3gp", "3g2", "mj2"};

// Passed by value, so each coroutine holds its own handles for as long as it is suspended.
struct Job {
    ProjectStorePtr store;
    std::shared_ptr<CommandRunner> runner;
    AbortSignalPtr signal;
};

// A non-object, a missing key and a value that is not a string all give "", so a probe answer of
// unexpected shape reads as absent instead of throwing.
std::string textAt(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Judged from ffprobe's answer, never from the file name: a screen recording named .mp4
// can be Matroska.
bool decodableInPreview(std::string_view codec, std::string_view formatNames) {
    // The codec is compared as it stands, so the caller lowers its case first; the format names
    // are lowered below.
    if (std::find(PREVIEW_CODECS.begin(), PREVIEW_CODECS.end(), codec) == PREVIEW_CODECS.end())
        return false;
    const std::string names = asciiLower(formatNames);
    std::size_t start = 0;
    while (start <= names.size()) {
        // The last name has no comma after it, so the end of the string stands in. For "webm, MP4"
        // the items are "webm" (0 to 4) and, trimmed, "mp4" (5 to 9), which matches; start then
        // becomes 10 and would end the loop.
        const std::size_t comma = std::min(names.find(',', start), names.size());
        const std::string_view item = jsTrim(std::string_view(names).substr(start, comma - start));
        if (std::find(PREVIEW_CONTAINERS.begin(), PREVIEW_CONTAINERS.end(), item) !=
            PREVIEW_CONTAINERS.end())
            return true;
        start = comma + 1;
    }
    return false;
}

// Runs ffmpeg on `input` (a program argument) with `recipe` into the cache file
// <folder>/<name>, through a temporary sibling renamed on success when the store can
// rename. A failed or stopped run leaves no file under either name.
QCoro::Task<bool> transcode(Job job, std::string input, std::vector<std::string> recipe,
                            std::string_view folder, std::string name) {
    const std::string dest = co_await job.store->prepareArtifact(joinPath(folder, name));
    // Done before this run names its own temporary file, so only those of earlier runs are
    // cleared.
    co_await removeLeftoverTemps(job.store, dest);
    const bool viaTemp = job.store->canRename();
    const std::string out = viaTemp ? cacheTempPath(dest) : dest;
    const std::optional<ResolvedPath> target = co_await job.store->resolveWritable(out);

    // This text reaches the log when `out` does not resolve and ffmpeg is not started; otherwise
    // the run replaces it.
    CommandResult result{-1, {}, "the cache folder is outside the project"};
    if (target) {
        std::vector<std::string> args = {"-y",    "-hide_banner", "-loglevel",
                                         "error", "-i",           std::move(input)};
        // ffmpeg applies options to the next file named, so the recipe must stand between the
        // input and the output. The -y at the front lets it overwrite without asking.
        args.insert(args.end(), recipe.begin(), recipe.end());
        args.push_back(programFileArgument(*target));
        try {
            QCoro::Task<CommandResult> run = job.runner->run("ffmpeg", std::move(args), job.signal);
            result = co_await std::move(run);
        } catch (const std::exception& e) {
            // A program that could not be run takes the same path as one that failed: logged,
            // cleaned up, false.
            result = {-1, {}, e.what()};
        }
    }
    bool written = false;
    // Exit code 0 is not enough; the output must also exist. A result without a code does not
    // equal 0 and counts as a failure.
    if (result.code == 0) written = co_await cacheFileExists(job.store, out);
    if (!written) {
        cacheWarning(fmt::format("[mediaProxy] ffmpeg failed dest={} code={} stderr={}", dest,
                                 result.code.value_or(-1),
                                 stderrExcerpt(result.stderr, STDERR_EXCERPT)));
        // Written directly, a partial file would pass for a finished one next time.
        co_await removeCacheFile(job.store, out);
        co_return false;
    }
    // Without a rename step `out` is already `dest`, so the work is done.
    if (!viaTemp) co_return true;

    // A handler cannot contain co_await, so the message is carried out of it and the cleanup
    // follows below.
    std::string renameError;
    try {
        co_await job.store->rename(out, dest);
    } catch (const std::exception& e) {
        renameError = e.what();
    }
    if (renameError.empty()) co_return true;
    logCacheRenameFailure(out, dest, renameError);
    co_await removeCacheFile(job.store, out);
    co_return false;
}

QCoro::Task<bool> processVideo(Job job, ResolvedPath source, std::string key,
                               std::function<void()> onTranscode) {
    const std::string input = programFileArgument(source);
    // Becomes true as soon as one file is made, so a new poster is reported even if no proxy is
    // needed or its transcode returns false.
    bool made = false;

    const bool hasPoster =
        co_await cacheFileExists(job.store, joinPath(job.store->projectDir(), posterRel(key)));
    // The result does not gate what follows: the proxy is tried even when the poster failed.
    if (!hasPoster)
        made = co_await transcode(job, input, POSTER_RECIPE, POSTERS_DIR, posterName(key));

    const bool hasProxy =
        co_await cacheFileExists(job.store, joinPath(job.store->projectDir(), proxyRel(key)));
    const bool hasMarker =
        co_await cacheFileExists(job.store, joinPath(job.store->projectDir(), proxyMarkerRel(key)));
    // Either file settles the question of the proxy, and returning here saves running the probe on
    // each later call.
    if (hasProxy || hasMarker) co_return made;

    const Json probe = co_await probePath(job.runner, source, job.signal);
    const auto video = probe.find("video");
    const std::string codec = asciiLower(video != probe.end() ? textAt(*video, "codec") : "");
    // Without a video codec nothing is written: the source is examined again next time.
    if (codec.empty()) co_return made;
    const std::string format = textAt(probe, "format");

    // H.264 in "mov,mp4,m4a,3gp,3g2,mj2" gets only a marker; the same codec in "matroska,webm" is
    // transcoded.
    if (decodableInPreview(codec, format)) {
        try {
            const std::string marker =
                co_await job.store->prepareArtifact(joinPath(PROXIES_DIR, proxyMarkerName(key)));
            // The marker is empty because only its existence is tested.
            co_await job.store->writeText(marker, "");
        } catch (const std::exception&) {
            // Only costs a probe on the next open.
        }
        co_return made;
    }
    if (onTranscode) onTranscode();
    const bool proxied = co_await transcode(job, input, PROXY_RECIPE, PROXIES_DIR, proxyName(key));
    co_return made || proxied;
}

QCoro::Task<bool> processStill(Job job, ResolvedPath source, std::string key,
                               std::function<void()> onTranscode) {
    const bool hasProxy =
        co_await cacheFileExists(job.store, joinPath(job.store->projectDir(), imageProxyRel(key)));
    const bool hasPoster =
        co_await cacheFileExists(job.store, joinPath(job.store->projectDir(), posterRel(key)));
    // Checked before any HEIF conversion, which is needed as soon as either file is absent.
    if (hasProxy && hasPoster) co_return false;

    std::string input = programFileArgument(source);
    std::optional<std::string> converted;
    std::string png;
    if (isHeifStill(source.str())) {
        const std::string kept =
            co_await job.store->prepareArtifact(joinPath(PROXIES_DIR, heifPngName(key)));
        co_await removeLeftoverTemps(job.store, kept);
        // `kept` only supplies the base name: the conversion writes to a temporary sibling, which
        // is removed again at the end.
        png = cacheTempPath(kept);
        converted = co_await convertHeif(job.store, job.runner, source, png, job.signal);
        std::optional<ResolvedPath> readable;
        if (converted) readable = co_await job.store->resolveWritable(*converted);
        // Covers both a failed conversion and a result that does not resolve. Cleanup runs in
        // either case, as the conversion may have left files behind.
        if (!readable) {
            co_await removeHeifOutputs(job.store, png);
            co_return false;
        }
        input = programFileArgument(*readable);
    }

    bool made = false;
    // Holds an exception until the converted image is removed, since the removal has to be awaited
    // and a handler cannot do that.
    std::exception_ptr failure;
    try {
        if (!hasProxy) {
            if (onTranscode) onTranscode();
            // Proxy and poster both read `input`, which for a HEIF still is the converted image,
            // so one conversion serves both.
            made = co_await transcode(job, input, STILL_RECIPE, PROXIES_DIR, imageProxyName(key));
        }
        if (!hasPoster) {
            const bool poster =
                co_await transcode(job, input, POSTER_RECIPE, POSTERS_DIR, posterName(key));
            // Keeps a proxy's success when the poster fails, and the other way round.
            made = made || poster;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The converted image is only a stepping stone, however the job ended.
    if (!png.empty()) co_await removeHeifOutputs(job.store, png);
    if (failure) std::rethrow_exception(failure);
    co_return made;
}

}  // namespace

QCoro::Task<bool> processImportedMedia(ProjectStorePtr store, std::shared_ptr<CommandRunner> runner,
                                       std::string source, std::function<void()> onTranscode,
                                       AbortSignalPtr signal) {
    const std::optional<MediaKind> kind = kindOf(source);
    const bool still = kind == MediaKind::Image;
    // A still goes on only if needsPreviewProxy says so, a video always does, and other or unknown
    // kinds stop here.
    if (still ? !needsPreviewProxy(source) : kind != MediaKind::Video) co_return false;

    std::optional<ResolvedPath> resolved;
    try {
        // A throw leaves `resolved` empty, so it ends like a reference that does not resolve:
        // false, with nothing logged.
        resolved = co_await store->resolveDocumentRef(source, nullptr);
    } catch (const std::exception&) {
    }
    if (!resolved) co_return false;
    const bool folder = co_await store->isDirectory(resolved->str());
    if (folder) co_return false;

    // From the resolved path, never a bare library id, so the readers (which hash the
    // resolved path) find what is made here.
    const std::string key = proxyKey(resolved->str());
    qCDebug(proxyLog).noquote() << QString::fromStdString(fmt::format(
        "[mediaProxy] {} key={} path={}", still ? "still" : "video", key, resolved->str()));
    // The parameters are moved from here on, so later code has to go through `job`.
    Job job{std::move(store), std::move(runner), std::move(signal)};
    try {
        QCoro::Task<bool> work = still ? processStill(job, *resolved, key, std::move(onTranscode))
                                       : processVideo(job, *resolved, key, std::move(onTranscode));
        // The await must stay inside the try, because a failure within the work is rethrown at
        // this point.
        const bool made = co_await std::move(work);
        co_return made;
    } catch (const std::exception& e) {
        cacheWarning(fmt::format("[mediaProxy] failed for {}: {}", resolved->str(), e.what()));
    }
    co_return false;
}

}  // namespace reelmint
