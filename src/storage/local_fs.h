// FsLike over the real file system. Blocking system calls run on the thread pool and the
// result comes back on the main thread. Optional operations can be left out so the
// degraded paths of the callers can run against real files.
#pragma once

#include <set>
#include <string>
#include <system_error>

#include "storage/fs_like.h"

namespace reelmint {

// The blocking core of LocalFs::rename, shared with the host's file commands: flushes a
// regular file's contents to disk, renames it over `to` in one step, then makes the new
// directory entry durable. Gives the failure of the step that failed, or no error.
std::error_code renameDurably(const std::string& from, const std::string& to);

class LocalFs : public FsLike {
public:
    // `omit`: optional operations this instance pretends not to have. Media probing is never
    // offered here: it belongs to the host's streaming probe.
    explicit LocalFs(std::set<FsCapability> omit = {});

    bool has(FsCapability op) const override;

    QCoro::Task<bool> exists(std::string path) override;
    QCoro::Task<std::vector<std::optional<bool>>> existsEach(
        std::vector<std::string> paths) override;
    QCoro::Task<std::string> readTextFile(std::string path) override;
    QCoro::Task<void> writeTextFile(std::string path, std::string contents) override;
    QCoro::Task<void> mkdir(std::string path) override;

    QCoro::Task<QByteArray> readBytes(std::string path) override;
    QCoro::Task<void> writeBytes(std::string path, QByteArray data) override;
    QCoro::Task<void> appendBytes(std::string path, QByteArray data) override;
    QCoro::Task<FileStat> stat(std::string path) override;
    QCoro::Task<std::vector<DirEntry>> readDir(std::string path) override;
    QCoro::Task<void> remove(std::string path) override;
    QCoro::Task<void> trash(std::string path) override;
    QCoro::Task<void> copyFile(std::string from, std::string to) override;
    // Flushes a file to disk before it replaces the destination, so a crash never leaves a
    // renamed-but-empty file behind an atomic write.
    QCoro::Task<void> rename(std::string from, std::string to) override;
    QCoro::Task<std::string> downloadDir() override;
    QCoro::Task<std::string> realPath(std::string path) override;

private:
    void require(FsCapability op) const;

    std::set<FsCapability> omit_;
};

}  // namespace reelmint
