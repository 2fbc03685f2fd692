/*
 * Downloads videos, reads their metadata and searches YouTube, all by running yt-dlp through
 * runYtdlp. A download goes into a temporary folder of its own, is probed and checked there, and
 * is then moved under downloads/ and registered in the library; downloadVideoTool removes the
 * folder whether this works or throws. Metadata lookups share one cache keyed by link, which the
 * search also uses when it enriches its results. Failures of yt-dlp and bad arguments come back as
 * failure results, while a cancelled call leaves by an exception.
 */
#include "tools/net/net_tools.h"

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/random.h"
#include "lib/text.h"
#include "tools/import/content_kind.h"
#include "tools/import/library_writers.h"
#include "tools/media/media_probe.h"
#include "tools/net/public_link.h"
#include "tools/net/video_metadata.h"
#include "tools/net/ytdlp_run.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

// yt-dlp tries the alternatives between slashes from left to right, and "+" merges a video with an
// audio stream. "bv*" also matches files that carry sound, and the later alternatives ask for
// audio, so even this list may yield a video with sound.
constexpr const char* VIDEO_ONLY_FORMATS =
    "bv*[height<=720][ext=mp4]/bv*[height<=720]/bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/bv*+ba/b";
// Prefers at most 720 lines with sound; the last alternatives drop the height limit rather than
// find nothing.
constexpr const char* WITH_AUDIO_FORMATS =
    "bv*[height<=720][ext=mp4]+ba[ext=m4a]/bv*[height<=720]+ba/b[height<=720][ext=mp4]/"
    "b[ext=mp4]/bv*+ba/b";
// This note and the next accompany a successful download: an unusable range leads to the full
// video, not to a failure.
constexpr const char* ONE_BOUND_NOTE =
    "only one of start_s/end_s was provided; downloaded the FULL video. Omit BOTH for the "
    "whole video, or pass BOTH for a sub-window.";
constexpr const char* EMPTY_WINDOW_NOTE =
    "requested window was empty/inverted; downloaded the FULL video instead. For a sub-window "
    "pass start_s < end_s; omit both for the whole video.";
constexpr const char* OVER_LIMIT =
    "download stopped: the file is over the 5 GB limit. Download it yourself and import the "
    "file.";
constexpr std::size_t DOWNLOAD_EXCERPT_CHARS = 500;
constexpr std::size_t SEARCH_EXCERPT_CHARS = 300;

// The error excerpt of a failed run, else its output's, else "yt-dlp failed".
std::string runExcerpt(const CommandResult& result, std::size_t max) {
    std::string excerpt = stderrExcerpt(result.stderr, max);
    if (excerpt.empty()) excerpt = stderrExcerpt(result.stdout, max);
    return excerpt.empty() ? "yt-dlp failed" : excerpt;
}

// Bounds in seconds. downloadVideoTool creates one just when both bounds are given and the end is
// not at or before the start.
struct Window {
    double start = 0;
    double end = 0;
};

// "dl.<ext>": what yt-dlp leaves once it is done (parts and fragments carry more dots).
bool isFinishedOutput(std::string_view name) {
    // "dl.mp4" passes. "dl.mp4.part" and "dl.f137.mp4" fail on their second dot, and a bare "dl."
    // fails for want of an extension.
    if (!name.starts_with("dl.") || name.size() == 3) return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return isAsciiAlnum(c); });
}

QCoro::Task<void> emptyFolder(ProjectStorePtr store, std::string folder) {
    std::vector<DirEntry> entries;
    try {
        entries = co_await store->readDir(folder);
    } catch (const std::exception&) {
        // A folder that cannot be listed is taken as having nothing to empty. Errors while
        // removing an entry do reach the caller.
        co_return;
    }
    for (const DirEntry& entry : entries) co_await store->remove(joinPath(folder, entry.name));
}

// Follows the keys one level at a time and gives null as soon as one is missing or its parent is
// no object. For a file without video, {"video", "fps"} stops at the null `video`.
Json probeField(const Json& probe, std::initializer_list<const char*> path) {
    const Json* at = &probe;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return nullptr;
        at = &(*at)[key];
    }
    return *at;
}

// What downloadVideoTool has checked and hands on. `window` and `note` are not set together: a
// note explains why the range was dropped.
struct DownloadRequest {
    std::string url;
    std::string name;
    std::optional<Window> window;
    std::optional<std::string> note;
    bool withAudio = false;
};

// Runs yt-dlp into `folder` and registers its one output; the caller removes the folder.
QCoro::Task<ToolResult> downloadInto(ClientToolContextPtr ctx, std::string folder,
                                     DownloadRequest request) {
    const ProjectStorePtr store = ctx->store;
    YtdlpRun run;
    run.args = {"-f", request.withAudio ? WITH_AUDIO_FORMATS : VIDEO_ONLY_FORMATS,
                "--merge-output-format", "mp4"};
    if (request.window) {
        run.args.push_back("--download-sections");
        // The "*" marks a time range; without it yt-dlp would take the text as a pattern for
        // chapter titles. A window from 12 to 15.5 becomes "*12.00-15.50".
        run.args.push_back("*" + toFixed(request.window->start, 2) + "-" +
                           toFixed(request.window->end, 2));
    }
    // The fixed stem "dl" is what isFinishedOutput looks for, so the two must change together.
    // yt-dlp fills in the extension.
    run.args.insert(run.args.end(), {"-o", ytdlpOutputTemplate(folder) + "/dl.%(ext)s",
                                     "--no-playlist", "--no-warnings", "--force-overwrites"});
    run.link = request.url;
    // Clears what an earlier attempt left behind, which could otherwise be counted as a second
    // output. The lambda holds its own copies of store and folder, since it is called after this
    // line.
    run.beforeAttempt = [store, folder] { return emptyFolder(store, folder); };
    auto running = runYtdlp(ctx, std::move(run));
    const YtdlpOutcome outcome = co_await std::move(running);
    // Comes before the exit code test, so that the caller reads about the limit and not yt-dlp's
    // error text.
    if (outcome.overLimit) co_return toolFailure(OVER_LIMIT);
    // A cancelled run must end as a cancellation; without this its broken output would be reported
    // as a failed download.
    if (ctx->signal) ctx->signal->throwIfAborted();
    // Worked out even for a run that exits with 0, because the tests on the output files below use
    // the same text.
    const std::string failure = runExcerpt(outcome.result, DOWNLOAD_EXCERPT_CHARS);
    if (outcome.result.code != 0) co_return toolFailure(failure);

    std::vector<std::string> outputs;
    for (const DirEntry& entry : co_await store->readDir(folder)) {
        if (!entry.isDirectory && isFinishedOutput(entry.name)) outputs.push_back(entry.name);
    }
    // Exactly one finished file is expected. With none there is nothing to register, and with
    // several there is no telling which is the video.
    if (outputs.size() != 1) co_return toolFailure(failure);
    const std::string file = joinPath(folder, outputs.front());
    const std::optional<ResolvedPath> resolved = co_await store->resolveWritable(file);
    if (!resolved) co_return toolFailure(failure);

    auto probing = probePath(ctx->runner, *resolved, ctx->signal);
    const Json probe = co_await std::move(probing);
    const bool probed = probe.value("ok", false);
    const Json duration = probed ? probeField(probe, {"duration_s"}) : Json(nullptr);
    if (request.window && duration.is_number()) {
        const double actual = duration.get<double>();
        const double requested = request.window->end - request.window->start;
        // The least accepted length is a quarter of the window, but at most half a second: a 1 s
        // window needs 0.25 s and a 60 s window 0.5 s. The test is skipped when the duration could
        // not be read.
        if (actual < std::min(0.5, 0.25 * requested))
            co_return toolFailure("yt-dlp produced a near-empty clip (actual_duration=" +
                                      toFixed(actual, 2) + "s, requested=" + toFixed(requested, 2) +
                                      "s). Likely an out-of-bounds section. Try a different "
                                      "window.",
                                  Json{{"video_duration_s", nullptr}});
    }
    // Done while the file is still in the temporary folder, so a refusal needs no cleanup beyond
    // the caller's.
    auto checking =
        contentMismatch(ctx->runner, *resolved, QByteArray(), MediaKind::Video, request.name);
    if (const std::optional<std::string> mismatch = co_await std::move(checking))
        co_return toolFailure(*mismatch);

    // From the rename on, the file lies outside the folder the caller removes, so this function
    // has to clear it away itself if registering fails.
    const std::string landed = store->artifactPath("downloads/" + request.name);
    co_await store->rename(file, landed);
    std::optional<LibraryClipResult> clip;
    // C++ does not allow co_await inside a catch block. The exception is kept here so that the
    // file can be removed after the block and the exception thrown on.
    std::exception_ptr failed;
    try {
        LibraryBytes bytes;
        if (store->canStreamImport()) {
            auto staging = stageByPath(store, landed, true);
            bytes = co_await std::move(staging);
        } else {
            QByteArray whole = co_await store->readBytes(landed);
            // Removed by hand, as the bytes are now in memory and the file would otherwise stay
            // under downloads/.
            co_await store->remove(landed);
            bytes = std::move(whole);
        }
        MutationOptions opts{ctx->origin, ctx->signal};
        auto registering = registerLibraryClip(
            store, std::move(bytes), request.name, MediaKind::Video,
            Json{{"added_by", "download_video"}, {"url", request.url}}, {}, std::move(opts));
        clip = co_await std::move(registering);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        try {
            // An error in this removal is swallowed, so the caller sees the reason why registering
            // failed.
            co_await store->remove(landed);
        } catch (const std::exception&) {
            // Already moved or gone.
        }
        std::rethrow_exception(failed);
    }

    // The values come from the probe of the downloaded file, not from the site. If the probe
    // failed they are null, and the download still counts as a success.
    Json result{{"ok", true},
                {"media_ref", clip->id},
                {"size_bytes", probeField(probe, {"size_bytes"})},
                {"duration_s", duration},
                {"width", probeField(probe, {"video", "width"})},
                {"height", probeField(probe, {"video", "height"})},
                {"fps", probeField(probe, {"video", "fps"})},
                {"has_audio", probed ? probeField(probe, {"has_audio"}) : Json(nullptr)},
                {"metadata", probed ? probe : Json(nullptr)},
                {"actual_duration_s", duration},
                {"video_duration_s", nullptr}};
    if (request.note) result["note"] = *request.note;
    co_return result;
}

}  // namespace

// Checks the arguments and the link, then runs downloadInto within a temporary folder. Nothing is
// created on disk until these checks have passed.
QCoro::Task<ToolResult> downloadVideoTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    DownloadRequest request;
    request.url = std::string(jsTrim(argString(args, "url").value_or("")));
    request.name = std::string(jsTrim(argString(args, "output_name").value_or("")));
    if (request.url.empty()) co_return toolFailure("url is required.");
    if (request.name.empty()) co_return toolFailure("output_name is required.");
    if (request.name.find_first_of("/\\") != std::string::npos ||
        request.name.find("..") != std::string::npos)
        co_return toolFailure("invalid output_name " + request.name + " (simple filename only).");
    const std::optional<double> start = argNumber(args, "start_s");
    const std::optional<double> end = argNumber(args, "end_s");
    // The order of the branches matters: once unequal presence is dealt with, a set `start` means
    // `end` is set too, so both can be read below. With start 5 and no end the first note applies;
    // with 8 and 3, the second.
    if (start.has_value() != end.has_value())
        request.note = ONE_BOUND_NOTE;
    else if (start && *end <= *start)
        request.note = EMPTY_WINDOW_NOTE;
    else if (start)
        request.window = Window{*start, *end};
    request.withAudio = argBool(args, "with_audio").value_or(false);

    auto checking = refuseLink(request.url, "download");
    if (const std::optional<std::string> refusal = co_await std::move(checking))
        co_return toolFailure(*refusal);

    const ProjectStorePtr store = ctx->store;
    // The random part keeps simultaneous downloads apart, even for the same output name. The
    // trailing "/dl" is a file name that makes prepareArtifact create the folder above it, which
    // parentOf then picks out.
    const std::string folder =
        co_await store->prepareArtifact("downloads/.dl-" + randomBase36(12) + "/dl");
    const std::string folderPath(parentOf(folder));
    std::optional<ToolResult> result;
    std::exception_ptr failed;
    try {
        // The request is moved away here and must not be read afterwards.
        auto downloading = downloadInto(ctx, folderPath, std::move(request));
        result = co_await std::move(downloading);
    } catch (...) {
        // Kept until the folder is gone, for the same reason as in downloadInto, then thrown on.
        failed = std::current_exception();
    }
    try {
        // A failed removal is ignored, so it cannot replace a finished result or the first
        // exception.
        co_await store->remove(folderPath);
    } catch (const std::exception&) {
        // Never created.
    }
    if (failed) std::rethrow_exception(failed);
    co_return std::move(*result);
}

namespace {

// The curated metadata of `url`, from the cache or one yt-dlp run; a failure result else.
QCoro::Task<ToolResult> videoMetadata(ClientToolContextPtr ctx, std::string url) {
    auto& cache = videoMetadataCache();
    // A hit answers without a link check or a run. `cached` tells the caller which way the answer
    // came.
    if (const auto hit = cache.find(url); hit != cache.end())
        co_return Json{{"ok", true}, {"cached", true}, {"metadata", hit->second}};
    auto checking = refuseLink(url, "download");
    if (const std::optional<std::string> refusal = co_await std::move(checking))
        co_return toolFailure(*refusal, Json{{"url", url}});
    YtdlpRun run;
    run.args = {"--dump-single-json", "--skip-download", "--no-playlist", "--no-warnings"};
    run.link = url;
    run.wantsOutput = true;
    auto running = runYtdlp(ctx, std::move(run));
    const YtdlpOutcome outcome = co_await std::move(running);
    if (ctx->signal) ctx->signal->throwIfAborted();
    if (outcome.overLimit) co_return toolFailure(OVER_LIMIT, Json{{"url", url}});
    // Empty output counts as a failure even with exit code 0, as there would be nothing to parse.
    if (outcome.result.code != 0 || jsTrim(outcome.result.stdout).empty()) {
        const std::string excerpt = stderrExcerpt(outcome.result.stderr);
        co_return toolFailure(excerpt.empty() ? "yt-dlp failed" : excerpt, Json{{"url", url}});
    }
    const std::optional<Json> info = parseJson(outcome.result.stdout);
    if (!info)
        co_return toolFailure("yt-dlp JSON parse failed: " + jsonParseError(outcome.result.stdout),
                              Json{{"url", url}});
    Json curated = curateInfoJson(*info, url);
    // Stored after a successful parse alone, so a link that failed is tried again next time.
    cache[url] = curated;
    co_return Json{{"ok", true}, {"cached", false}, {"metadata", std::move(curated)}};
}

// A search entry's link: its own, else the watch page of its id.
std::optional<std::string> entryLink(const Json& entry) {
    if (const auto url = argString(entry, "url"); url && !url->empty()) return url;
    const auto id = argString(entry, "id");
    if (!id || id->empty()) return std::nullopt;
    QUrl watch("https://www.youtube.com/watch");
    QUrlQuery query;
    query.addQueryItem("v", QString::fromStdString(*id));
    // Going through QUrlQuery encodes the id, so an odd character in it cannot start another
    // parameter.
    watch.setQuery(query);
    return watch.toString(QUrl::FullyEncoded).toStdString();
}

// For a value that is no object, find gives the end, so the result is null there as well.
Json memberOrNull(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

}  // namespace

QCoro::Task<ToolResult> videoGetMetadataTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string url(jsTrim(argString(args, "url").value_or("")));
    if (url.empty()) co_return toolFailure("url is required.");
    auto reading = videoMetadata(ctx, url);
    co_return co_await std::move(reading);
}

QCoro::Task<ToolResult> youtubeSearchTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string query(jsTrim(argString(args, "query").value_or("")));
    if (query.empty()) co_return toolFailure("query is required.");
    const double asked = argNumber(args, "n").value_or(5);
    // Fractions are cut off and the count is kept between 1 and MAX_SEARCH_RESULTS: 2.7 asks for
    // 2, and 0 or -3 asks for 1.
    const auto n = std::size_t(std::clamp(std::floor(asked), 1.0, double(MAX_SEARCH_RESULTS)));
    const bool enrich = argBool(args, "enrich").value_or(true);
    // Not interpreted here; it is sent back unchanged so the caller can match the answer to its
    // request.
    const Json beatId = args.is_object() ? memberOrNull(args, "beat_id") : Json(nullptr);

    YtdlpRun run;
    run.args = {"--dump-single-json", "--flat-playlist", "--skip-download", "--no-warnings"};
    // yt-dlp's search prefix carries the count: three results for "red fox" are asked for as
    // "ytsearch3:red fox".
    run.link = "ytsearch" + std::to_string(n) + ":" + query;
    run.wantsOutput = true;
    auto running = runYtdlp(ctx, std::move(run));
    const YtdlpOutcome outcome = co_await std::move(running);
    if (ctx->signal) ctx->signal->throwIfAborted();
    if (outcome.result.code != 0 || jsTrim(outcome.result.stdout).empty()) {
        const std::string excerpt = stderrExcerpt(outcome.result.stderr, SEARCH_EXCERPT_CHARS);
        co_return toolFailure("ytsearch failed: " + (excerpt.empty() ? "no output" : excerpt),
                              Json{{"query", query}});
    }
    const std::optional<Json> found = parseJson(outcome.result.stdout);
    if (!found)
        co_return toolFailure(
            "ytsearch JSON parse failed: " + jsonParseError(outcome.result.stdout),
            Json{{"query", query}});

    Json results = Json::array();
    if (const Json* entries = argArray(*found, "entries")) {
        for (const Json& entry : *entries) {
            const std::optional<std::string> link = entryLink(entry);
            // An entry with neither link nor id is left out, so result_count can be lower than the
            // number asked for.
            if (!link) continue;
            Json channel = argString(entry, "channel") ? entry["channel"] : Json(nullptr);
            // The uploader takes the channel's place when that is missing or no text.
            if (channel.is_null() && argString(entry, "uploader")) channel = entry["uploader"];
            results.push_back(Json{{"url", *link},
                                   {"title", memberOrNull(entry, "title")},
                                   {"channel", channel},
                                   {"duration_s", memberOrNull(entry, "duration")},
                                   {"is_short", false}});
        }
    }
    if (enrich) {
        // Every lookup starts before the first is awaited, so they run together.
        std::vector<QCoro::Task<ToolResult>> lookups;
        for (const Json& result : results)
            lookups.push_back(videoMetadata(ctx, result["url"].get<std::string>()));
        // One lookup was added for each result in the same order, so index i means the same entry
        // in both lists.
        for (std::size_t i = 0; i < lookups.size(); ++i) {
            const ToolResult looked = co_await std::move(lookups[i]);
            const bool ok = looked.value("ok", false);
            // A failed lookup does not fail the search: that result gets null metadata and its own
            // error text, and the others keep theirs.
            results[i]["metadata"] = ok ? slimMetadata(looked["metadata"]) : Json(nullptr);
            results[i]["metadata_error"] =
                ok ? Json(nullptr) : Json(looked.value("error", std::string("unknown")));
        }
    } else {
        for (Json& result : results) {
            // Both keys are set even without enrichment, so results have the same shape either
            // way.
            result["metadata"] = nullptr;
            result["metadata_error"] = nullptr;
        }
    }
    co_return Json{{"ok", true},         {"query", query},     {"result_count", results.size()},
                   {"results", results}, {"enriched", enrich}, {"beat_id", beatId}};
}

// "download_video" also appears as added_by in the library rows, so a new name has to be changed
// there too.
void registerBuiltNetTools(ClientToolRegistry& registry) {
    registry.registerTool("download_video", downloadVideoTool);
    registry.registerTool("video_get_metadata", videoGetMetadataTool);
    registry.registerTool("youtube_search", youtubeSearchTool);
}

}  // namespace reelmint
