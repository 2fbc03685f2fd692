/*
 * Turns the references a caller names into local video files and small clips of them. Resolving
 * comes first and downloads nothing; the source step then returns the media's own path or fetches
 * the link, and the encode step shrinks whatever path it is given. The last two work alike: a hash
 * names the cache file, an existing file is returned at once, and otherwise a program is run to
 * make it. A reference that cannot be used throws StyleFailure, while a failed encode gives an
 * empty result for the caller to judge.
 */
#include "tools/style/style_references.h"

#include <array>
#include <utility>

#include "lib/paths.h"
#include "lib/random.h"
#include "lib/short_hash.h"
#include "tools/media/ffmpeg_output.h"
#include "tools/net/public_link.h"
#include "tools/net/ytdlp_run.h"

namespace reelmint {

namespace {

std::string downloadFailed(std::size_t index, const std::string& ref) {
    return "reference " + std::to_string(index) + ": could not download '" + ref +
           "' with yt-dlp. If this is a site yt-dlp can't handle (e.g. Instagram), download "
           "the video manually, import_media it, and pass its media id instead.";
}

// Lets a Stop leave as the signal's own exception, not as a failed download or encode. Without a
// signal there is nothing to check.
void throwIfStopped(const ClientToolContextPtr& ctx) {
    if (ctx->signal) ctx->signal->throwIfAborted();
}

// Removes what a download attempt may have left at `temp`.
QCoro::Task<void> removeLeftovers(ProjectStorePtr store, std::string temp) {
    // yt-dlp adds ".part" to the output name while it is still downloading, so an interrupted
    // attempt can leave either name.
    const std::array<std::string, 2> paths{temp, temp + ".part"};
    for (const std::string& path : paths) {
        const bool there = co_await store->exists(path);
        if (there) co_await store->remove(path);
    }
}

}  // namespace

QCoro::Task<std::vector<StyleReference>> resolveStyleReferences(ClientToolContextPtr ctx,
                                                                std::vector<std::string> refs) {
    const CataloguePtr catalogue = co_await ctx->store->readCatalogue();
    std::vector<StyleReference> resolved;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        StyleReference ref{refs[i], std::nullopt};
        // Media is tried first, so an id or project file is not put through the link check. The
        // first refused link throws and ends the whole call.
        ref.media = co_await ctx->store->resolveMediaRef(refs[i], catalogue);
        if (!ref.media) {
            auto checking = refuseLink(refs[i], "download");
            const std::optional<std::string> refusal = co_await std::move(checking);
            if (refusal) throw StyleFailure("reference " + std::to_string(i + 1) + ": " + *refusal);
        }
        resolved.push_back(std::move(ref));
    }
    co_return resolved;
}

QCoro::Task<ResolvedPath> styleReferenceSource(ClientToolContextPtr ctx, StyleReference ref,
                                               std::size_t index) {
    if (ref.media) co_return *ref.media;
    const ProjectStorePtr store = ctx->store;
    // The key is the link's text, so the same link in a later call finds the earlier download.
    const std::string name = "ref_" + keyHash(ref.text);
    const std::string final = co_await store->prepareArtifact("style_dl/" + name + ".mp4");
    const std::optional<ResolvedPath> finalPath = co_await store->resolveWritable(final);
    if (!finalPath) throw StyleFailure(downloadFailed(index, ref.text));
    const bool cached = co_await store->exists(final);
    if (cached) co_return *finalPath;

    // yt-dlp writes beside the cache name; the file moves onto it only when whole.
    const std::string temp =
        joinPath(parentOf(final), "." + name + ".part-" + randomHex(12) + ".mp4");
    YtdlpRun run;
    // Takes the best single file of at most 720 lines, or the best of any height when there is
    // none. A link to a video inside a playlist fetches that video alone.
    run.args = {"-f", "best[height<=720]/best", "--no-playlist", "-o", ytdlpOutputTemplate(temp)};
    run.link = ref.text;
    // An attempt must not resume or mistake an earlier one's leftovers. The closure holds its own
    // copies, as it moves away with `run`.
    run.beforeAttempt = [store, temp] { return removeLeftovers(store, temp); };
    bool landed = false;
    std::exception_ptr failure;
    try {
        auto running = runYtdlp(ctx, std::move(run));
        const YtdlpOutcome outcome = co_await std::move(running);
        // Must come before the result is judged: a program killed by a Stop would otherwise be
        // reported as a failed download.
        throwIfStopped(ctx);
        // Exit code 0 is not enough: the file must also be there and hold at least one byte before
        // it may take the cache name, since later calls trust that name on existence alone.
        if (outcome.result.code == 0 && !outcome.overLimit) {
            const std::optional<std::uint64_t> size = co_await store->byteSize(temp);
            if (size && *size > 0) {
                co_await store->rename(temp, final);
                landed = true;
            }
        }
    } catch (...) {
        // A catch block cannot contain co_await, so the exception is held until the cleanup below
        // has run.
        failure = std::current_exception();
    }
    if (!landed) co_await removeLeftovers(store, temp);
    if (failure) std::rethrow_exception(failure);
    if (!landed) throw StyleFailure(downloadFailed(index, ref.text));
    co_return *finalPath;
}

QCoro::Task<std::optional<std::string>> styleEncode(ClientToolContextPtr ctx, ResolvedPath source) {
    const std::string final =
        co_await ctx->store->prepareArtifact("style_enc/" + keyHash(source.str()) + ".style.mp4");
    const std::optional<ResolvedPath> output = co_await ctx->store->resolveWritable(final);
    if (!output) co_return std::nullopt;
    const bool cached = co_await ctx->store->exists(final);
    if (cached) co_return final;
    // The height becomes 360 and "-2" derives an even width, which libx264 needs for its usual
    // 4:2:0 video: 1920x1080 gives 640x360, 1080x1920 gives 202x360.
    std::vector<std::string> args{"-nostdin",  "-hide_banner",
                                  "-loglevel", "error",
                                  "-i",        programFileArgument(source),
                                  "-vf",       "scale=-2:360",
                                  "-c:v",      "libx264",
                                  "-crf",      "32",
                                  "-preset",   "veryfast",
                                  "-c:a",      "aac",
                                  "-b:a",      "96k",
                                  "-y",        ""};
    // The empty last argument is the output's slot. It has to stay last, and the index has to be
    // taken before `args` is moved away.
    const std::size_t outIndex = args.size() - 1;
    auto encoding =
        runFfmpegToOutput(ctx->runner, ctx->store, *output, std::move(args), outIndex, ctx->signal);
    const FfmpegOutputRun run = co_await std::move(encoding);
    throwIfStopped(ctx);
    if (!run.produced) co_return std::nullopt;
    co_return final;
}

}  // namespace reelmint
