/*
 * Wraps project store calls for cache files so that a failed check, listing or removal does not
 * interrupt the caller's work. Temporary names are made by cacheTempPath and found again by
 * removeLeftoverTemps, so the two must agree on the pattern. Both bulk removals end in
 * removeCacheFile, which logs what it could not delete.
 */
#include "media/cache_files.h"

#include <fmt/format.h>

#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <utility>
#include <vector>

#include "lib/paths.h"
#include "lib/random.h"
#include "storage/atomic_write.h"

namespace reelmint {

namespace {

Q_LOGGING_CATEGORY(cacheLog, "reelmint.media.cache")

constexpr std::size_t TEMP_SUFFIX_LENGTH = 6;

}  // namespace

void cacheWarning(const std::string& line) {
    qCWarning(cacheLog).noquote() << QString::fromStdString(line);
}

QCoro::Task<bool> cacheFileExists(ProjectStorePtr store, std::string path) {
    try {
        co_return co_await store->exists(std::move(path));
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<void> removeCacheFile(ProjectStorePtr store, std::string path) {
    try {
        // Checked first so that a file already gone adds no warning to the log.
        const bool there = co_await store->exists(path);
        if (there) co_await store->remove(path);
    } catch (const std::exception& e) {
        cacheWarning(fmt::format("[mediaProxy] could not remove {}: {}", path, e.what()));
    }
}

QCoro::Task<void> removeCacheFilesNamedLike(ProjectStorePtr store, std::string sibling,
                                            std::string prefix, std::string suffix) {
    // Only the folder of `sibling` is used; the file itself need not exist.
    const std::string dir = parentOf(sibling);
    std::vector<DirEntry> entries;
    try {
        entries = co_await store->readDir(dir);
    } catch (const std::exception&) {
        co_return;  // nothing to list, nothing left over
    }
    for (const DirEntry& entry : entries) {
        const std::string& name = entry.name;
        // Something must stand between prefix and suffix: with "k-" and ".png", "k-1.png" goes on
        // to the match but "k-.png" is skipped. The length test also stops the two from
        // overlapping in a short name.
        if (entry.isDirectory || name.size() <= prefix.size() + suffix.size()) continue;
        if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
        co_await removeCacheFile(store, joinPath(dir, name));
    }
}

std::string cacheTempPath(const std::string& dest) {
    return textTempPath(dest, randomBase36(TEMP_SUFFIX_LENGTH));
}

QCoro::Task<void> removeLeftoverTemps(ProjectStorePtr store, std::string dest) {
    const std::string name(lastPathSegment(dest));
    const std::string ext = finalExtension(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    // The suffix is cut from the name because finalExtension gives lower case: "k.PNG" must look
    // for "k.tmp-" and ".PNG", the spelling on disk.
    co_await removeCacheFilesNamedLike(std::move(store), dest, stem + ".tmp-",
                                       name.substr(name.size() - ext.size()));
}

void logCacheRenameFailure(const std::string& from, const std::string& to,
                           const std::string& error) {
    cacheWarning(fmt::format("[mediaProxy] rename failed {} -> {}: {}", from, to, error));
}

}  // namespace reelmint
