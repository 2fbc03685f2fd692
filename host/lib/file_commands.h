// The host's file commands, blocking; the command table runs them on the thread pool.
// A failure throws std::runtime_error with the OS error text.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

#include "storage/local_fs.h"

namespace reelmint {

// The system calls whose failure a test cannot otherwise cause when it runs as root.
struct FileCommandOps {
    // Moves the staged file onto its destination in one step (commit_file's first try).
    std::function<std::error_code(const std::string& from, const std::string& to)> rename =
        renameDurably;
    // write(2) for the bytes of commit_file's copy.
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write = ::write;
    // unlink(2) for remove_file and for the staged file once its copy has committed.
    std::function<int(const char* path)> unlink = ::unlink;
};

// Moves a file or folder to the freedesktop trash; a symbolic link goes as the link.
void trashPath(const std::string& path);

// Moves `from` onto `to` (replacing it), creating `to`'s missing folders first. When the
// rename fails (another volume), copies with the permission bits through a temporary
// sibling that replaces `to` only once complete, then removes `from`; a failed copy leaves
// `to` as it was and keeps `from`. A `from` that cannot be removed afterwards is no failure.
void commitFile(const FileCommandOps& ops, const std::string& from, const std::string& to);

// Removes one file (or link), never a folder; a missing file counts as removed.
void removeFile(const FileCommandOps& ops, const std::string& path);

}  // namespace reelmint
