/*
 * Runs one ffmpeg command against a hidden temporary path and moves the file into place once it
 * passes the checks. If that path can't be resolved, it returns a failed result before ffmpeg
 * starts. Otherwise control goes through the run, the size check, the optional head check and the
 * rename, then cleanup unless the rename succeeded.
 */
#include "tools/media/ffmpeg_output.h"

#include <utility>

#include "lib/paths.h"
#include "lib/random.h"

namespace reelmint {

QCoro::Task<FfmpegOutputRun> runFfmpegToOutput(std::shared_ptr<CommandRunner> runner,
                                               ProjectStorePtr store, ResolvedPath output,
                                               std::vector<std::string> args, std::size_t outIndex,
                                               AbortSignalPtr signal,
                                               std::optional<std::string> cwd,
                                               OutputHeadCheck acceptHead) {
    const std::string& finalPath = output.str();
    const std::string name(lastPathSegment(finalPath));
    const std::string ext = name.substr(name.size() - finalExtension(name).size());
    const std::string stem = name.substr(0, name.size() - ext.size());
    // The extension stays last because ffmpeg picks the container format from it.
    std::string tempRef =
        joinPath(parentOf(finalPath), "." + stem + ".part-" + randomHex(12) + ext);
    const std::optional<ResolvedPath> temp = co_await store->resolveWritable(std::move(tempRef));
    if (!temp) {
        co_return FfmpegOutputRun{
            commandFailedToRun("ffmpeg", "output folder is outside the project"), false};
    }
    args.at(outIndex) = programFileArgument(*temp);

    FfmpegOutputRun run;
    // A catch handler may not co_await, so the exception is held here until the temporary file is
    // removed, then rethrown.
    std::exception_ptr failure;
    try {
        run.result = co_await runner->run("ffmpeg", std::move(args), signal, std::move(cwd));
        if (run.result.code == 0) {
            const std::optional<std::uint64_t> size = co_await store->byteSize(temp->str());
            bool accepted = size && *size > 0;
            if (accepted && acceptHead) {
                const std::optional<MediaProbe> probe = co_await store->probeMedia(temp->str(), 64);
                accepted = probe && acceptHead(std::string_view(probe->head.constData(),
                                                                std::size_t(probe->head.size())));
            }
            if (accepted) {
                co_await store->rename(temp->str(), finalPath);
                // Set only after the rename returns, so a rename that throws still reaches the
                // cleanup below. A rejected file leaves the exit code at 0, so callers must test
                // this flag.
                run.produced = true;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!run.produced) {
        const bool left = co_await store->exists(temp->str());
        if (left) co_await store->remove(temp->str());
    }
    if (failure) std::rethrow_exception(failure);
    co_return run;
}

}  // namespace reelmint
