#include "storage/atomic_write.h"

#include <exception>

#include "lib/random.h"

namespace reelmint {

namespace {

constexpr std::size_t TEMP_SUFFIX_LENGTH = 6;

bool allowed(const WriteGuard& guard) {
    return !guard || guard();
}

QCoro::Task<void> removeQuietly(FsPtr fs, std::string path) {
    if (!fs->has(FsCapability::Remove)) co_return;
    try {
        co_await fs->remove(path);
    } catch (...) {
        // Best effort: a leftover temp is harmless.
    }
}

}  // namespace

std::string textTempPath(const std::string& path, const std::string& suffix) {
    // Only a "." in the file name counts: a dotted folder name must not move the temp
    // into a folder that does not exist.
    const auto slash = path.find_last_of('/');
    const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return path + ".tmp-" + suffix;
    return path.substr(0, dot) + ".tmp-" + suffix + path.substr(dot);
}

std::string bytesTempPath(const std::string& path) {
    return path + ".tmp-" + randomBase36(TEMP_SUFFIX_LENGTH);
}

QCoro::Task<bool> atomicWriteText(FsPtr fs, std::string path, std::string contents,
                                  WriteGuard guard) {
    if (!fs->has(FsCapability::Rename)) {
        if (!allowed(guard)) co_return false;
        co_await fs->writeTextFile(path, std::move(contents));
        co_return true;
    }

    const std::string temp = textTempPath(path, randomBase36(TEMP_SUFFIX_LENGTH));
    // Handed over, not copied: copying the text of a large file here would stall the main
    // thread on every write. Should the rename fail, the temp holds the same text.
    co_await fs->writeTextFile(temp, std::move(contents));
    if (!allowed(guard)) {
        co_await removeQuietly(fs, temp);
        co_return false;
    }

    bool renamed = true;
    try {
        co_await fs->rename(temp, path);
    } catch (...) {
        renamed = false;
    }
    if (renamed) co_return true;

    if (!allowed(guard)) {
        co_await removeQuietly(fs, temp);
        co_return false;
    }
    std::string written = co_await fs->readTextFile(temp);
    co_await fs->writeTextFile(path, std::move(written));
    co_await removeQuietly(fs, temp);
    co_return true;
}

QCoro::Task<void> atomicWriteBytes(FsPtr fs, std::string path, QByteArray data) {
    if (!fs->has(FsCapability::WriteBytes))
        throw FsError(FsErrorKind::Unsupported, NO_BINARY_WRITES);
    if (!fs->has(FsCapability::Rename)) {
        co_await fs->writeBytes(path, data);
        co_return;
    }
    const std::string temp = bytesTempPath(path);
    co_await fs->writeBytes(temp, data);
    bool renamed = true;
    try {
        co_await fs->rename(temp, path);
    } catch (...) {
        renamed = false;
    }
    if (renamed) co_return;
    co_await fs->writeBytes(path, data);
    co_await removeQuietly(fs, temp);
}

}  // namespace reelmint
