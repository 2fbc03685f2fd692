/*
 * Turns HEIC and HEIF stills into PNG files by running heif-convert and checking what it left on
 * disk. exportableStill reuses a PNG kept under the source's key; otherwise it converts into a
 * temporary, renames the result onto the kept name and clears the remaining outputs. A failure
 * comes back as nullopt after a logged warning. Paths given as `png` must end in ".png", because
 * four characters are cut off to build the other output names.
 */
#include "media/heif_still.h"

#include <fmt/format.h>

#include <exception>
#include <utility>
#include <vector>

#include "lib/paths.h"
#include "media/cache_files.h"
#include "media/proxy_paths.h"
#include "platform/sidecar_programs.h"

namespace reelmint {

namespace {

constexpr std::size_t STDERR_EXCERPT = 300;

}  // namespace

bool isHeifStill(std::string_view path) {
    // The lower-case comparison suffices because finalExtension folds case.
    const std::string ext = finalExtension(path);
    return ext == ".heic" || ext == ".heif";
}

QCoro::Task<std::optional<std::string>> convertHeif(ProjectStorePtr store,
                                                    std::shared_ptr<CommandRunner> runner,
                                                    ResolvedPath source, std::string png,
                                                    AbortSignalPtr signal) {
    CommandResult result;
    try {
        std::vector<std::string> args = {"--quiet", source.str(), png};
        QCoro::Task<CommandResult> run =
            runner->run(std::string(HEIF_CONVERT_BIN), std::move(args), std::move(signal));
        result = co_await std::move(run);
    } catch (const std::exception& e) {
        // A runner that throws is recast as a failed run, so its message reaches the warning below
        // as stderr text.
        result = {-1, {}, e.what()};
    }
    // "p/k.png" gives "p/k-1.png", the name used when the source holds several images.
    const std::string first = png.substr(0, png.size() - 4) + "-1.png";
    if (result.code == 0) {
        // Exit code 0 alone is not taken as success: one of the two files must exist. If neither
        // does, the warning below is logged with code=0.
        const bool single = co_await cacheFileExists(store, png);
        if (single) co_return png;
        const bool several = co_await cacheFileExists(store, first);
        if (several) co_return first;
    }
    cacheWarning(fmt::format("[mediaProxy] heif-convert failed src={} code={} stderr={}",
                             source.str(), result.code.value_or(-1),
                             stderrExcerpt(result.stderr, STDERR_EXCERPT)));
    co_return std::nullopt;
}

QCoro::Task<void> removeHeifOutputs(ProjectStorePtr store, std::string png) {
    // The dash keeps the match to numbered outputs: for "k.png" it finds "k-1.png" and "k-2.png",
    // but not "k2.png".
    const std::string stem(lastPathSegment(png.substr(0, png.size() - 4)));
    co_await removeCacheFile(store, png);
    co_await removeCacheFilesNamedLike(store, png, stem + "-", ".png");
}

QCoro::Task<std::optional<ResolvedPath>> exportableStill(ProjectStorePtr store,
                                                         std::shared_ptr<CommandRunner> runner,
                                                         ResolvedPath source,
                                                         AbortSignalPtr signal) {
    if (!isHeifStill(source.str())) co_return source;
    const std::string key = proxyKey(source.str());
    const std::string kept =
        co_await store->prepareArtifact(joinPath(PROXIES_DIR, heifPngName(key)));
    const bool there = co_await cacheFileExists(store, kept);
    if (!there) {
        // Runs before the new temporary is named, so it cannot delete this conversion's own
        // output. Its pattern also matches numbered leftovers such as "k.tmp-abc123-1.png".
        co_await removeLeftoverTemps(store, kept);
        // Converting straight into `kept` could leave a half-written PNG there after a crash, and
        // the existence check above would then accept it on the next export.
        const std::string png = cacheTempPath(kept);
        const std::optional<std::string> converted =
            co_await convertHeif(store, std::move(runner), source, png, std::move(signal));
        // The text doubles as the failure mark for both steps. A failed conversion is not logged
        // again below, since convertHeif has already done so.
        std::string renameError = converted ? std::string() : std::string("conversion failed");
        if (converted) {
            try {
                co_await store->rename(*converted, kept);
            } catch (const std::exception& e) {
                renameError = e.what();
            }
            if (!renameError.empty()) logCacheRenameFailure(*converted, kept, renameError);
        }
        // Needed after success too: when "-1.png" was renamed, "-2.png" and later images are still
        // there. It runs before the failure return so neither outcome leaves files behind.
        co_await removeHeifOutputs(store, png);
        if (!renameError.empty()) co_return std::nullopt;
    }
    co_return co_await store->resolveWritable(kept);
}

}  // namespace reelmint
