/*
 * Supplies the defaults of the file system interface and its error helpers. An optional operation
 * that a subclass does not override fails with an Unsupported FsError, while existsEach works on
 * any fs because it is built on the required exists().
 */
#include "storage/fs_like.h"

namespace reelmint {

const char* fsCapabilityName(FsCapability op) {
    switch (op) {
        case FsCapability::ReadBytes:
            return "readBytes";
        case FsCapability::WriteBytes:
            return "writeBytes";
        case FsCapability::AppendBytes:
            return "appendBytes";
        case FsCapability::ProbeMedia:
            return "probeMedia";
        case FsCapability::Stat:
            return "stat";
        case FsCapability::ReadDir:
            return "readDir";
        case FsCapability::Remove:
            return "remove";
        case FsCapability::Trash:
            return "trash";
        case FsCapability::CopyFile:
            return "copyFile";
        case FsCapability::Rename:
            return "rename";
        case FsCapability::DownloadDir:
            return "downloadDir";
        case FsCapability::RealPath:
            return "realPath";
    }
    // Reached only for a value outside the enum. Without a default case, the compiler can warn
    // about an enumerator that has no name here.
    return "unknown";
}

// An exception_ptr can only be examined by rethrowing it. Null, and any exception that is not an
// FsError, gives false.
bool isNotFoundError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const FsError& e) {
        return e.notFound();
    } catch (...) {
        return false;
    }
}

void FsLike::throwUnsupported(FsCapability op) {
    throw FsError(FsErrorKind::Unsupported,
                  std::string("this filesystem has no ") + fsCapabilityName(op));
}

QCoro::Task<QByteArray> FsLike::readBytes(std::string) {
    // The co_return below is never reached, but it makes this a coroutine. The throw is therefore
    // held in the task and surfaces at co_await, not at the call; the other defaults work the same
    // way.
    throwUnsupported(FsCapability::ReadBytes);
    co_return {};
}

QCoro::Task<void> FsLike::writeBytes(std::string, QByteArray) {
    throwUnsupported(FsCapability::WriteBytes);
    co_return;
}

QCoro::Task<void> FsLike::appendBytes(std::string, QByteArray) {
    throwUnsupported(FsCapability::AppendBytes);
    co_return;
}

QCoro::Task<MediaProbe> FsLike::probeMedia(std::string, std::uint64_t) {
    throwUnsupported(FsCapability::ProbeMedia);
    co_return {};
}

QCoro::Task<FileStat> FsLike::stat(std::string) {
    throwUnsupported(FsCapability::Stat);
    co_return {};
}

QCoro::Task<std::vector<DirEntry>> FsLike::readDir(std::string) {
    throwUnsupported(FsCapability::ReadDir);
    co_return {};
}

QCoro::Task<void> FsLike::remove(std::string) {
    throwUnsupported(FsCapability::Remove);
    co_return;
}

namespace {

// Holds a bare pointer, so the fs must outlive the task. A failure becomes nullopt here, so one
// bad path does not cost the caller the other answers.
QCoro::Task<std::optional<bool>> probeOne(FsLike* fs, std::string path) {
    try {
        const bool there = co_await fs->exists(std::move(path));
        co_return std::optional<bool>(there);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace

QCoro::Task<std::vector<std::optional<bool>>> FsLike::existsEach(std::vector<std::string> paths) {
    // Tasks start at once, so every probe is in flight before the first is awaited.
    std::vector<QCoro::Task<std::optional<bool>>> probes;
    probes.reserve(paths.size());
    for (std::string& path : paths) probes.push_back(probeOne(this, std::move(path)));
    std::vector<std::optional<bool>> out;
    out.reserve(probes.size());
    // Awaited in the order of the paths, whichever probe finishes first, so out[i] answers
    // paths[i]. If the second of three probes fails, the result may be true, nullopt, false.
    for (auto& probe : probes) out.push_back(co_await std::move(probe));
    co_return out;
}

QCoro::Task<void> FsLike::trash(std::string) {
    throwUnsupported(FsCapability::Trash);
    co_return;
}

QCoro::Task<void> FsLike::copyFile(std::string, std::string) {
    throwUnsupported(FsCapability::CopyFile);
    co_return;
}

QCoro::Task<void> FsLike::rename(std::string, std::string) {
    throwUnsupported(FsCapability::Rename);
    co_return;
}

QCoro::Task<std::string> FsLike::downloadDir() {
    throwUnsupported(FsCapability::DownloadDir);
    co_return {};
}

// Throws instead of returning the path unchanged, which a containment check would mistake for a
// resolved one.
QCoro::Task<std::string> FsLike::realPath(std::string) {
    throwUnsupported(FsCapability::RealPath);
    co_return {};
}

}  // namespace reelmint
