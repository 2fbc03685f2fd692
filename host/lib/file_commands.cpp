#include "host/lib/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QString>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

#include "lib/unique_fd.h"
#include "storage/atomic_write.h"

namespace reelmint {

namespace {

constexpr std::size_t COPY_CHUNK = 1 << 20;

[[noreturn]] void failWith(int err) {
    throw std::runtime_error(std::generic_category().message(err));
}

void writeAll(const FileCommandOps& ops, int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ops.write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            failWith(errno);
        }
        data += n;
        size -= std::size_t(n);
    }
}

// Copies `from` to a temporary sibling of `to` and renames it over `to` once it is complete
// and on disk, so a copy that fails half way never destroys the file already at `to`.
void copyOnto(const FileCommandOps& ops, const std::string& from, const std::string& to) {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) failWith(errno);
    struct ::stat st {};
    if (::fstat(source.get(), &st) != 0) failWith(errno);

    const std::string temp = bytesTempPath(to);
    UniqueFd target(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (target.get() < 0) failWith(errno);
    try {
        const auto buffer = std::make_unique_for_overwrite<char[]>(COPY_CHUNK);
        for (;;) {
            const ssize_t n = ::read(source.get(), buffer.get(), COPY_CHUNK);
            if (n < 0) {
                if (errno == EINTR) continue;
                failWith(errno);
            }
            if (n == 0) break;
            writeAll(ops, target.get(), buffer.get(), std::size_t(n));
        }
        // Explicit bits: the mode given to open() is cut by the umask.
        if (::fchmod(target.get(), st.st_mode & 07777) != 0) failWith(errno);
        if (const int err = target.close()) failWith(err);
        if (const std::error_code ec = renameDurably(temp, to)) failWith(ec.value());
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

}  // namespace

void trashPath(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.moveToTrash()) throw std::runtime_error(file.errorString().toStdString());
}

void commitFile(const FileCommandOps& ops, const std::string& from, const std::string& to) {
    const std::filesystem::path parent = std::filesystem::path(to).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) failWith(ec.value());
    }
    if (!ops.rename(from, to)) return;
    copyOnto(ops, from, to);
    // The destination is complete; a staged file left behind is only clutter.
    ops.unlink(from.c_str());
}

void removeFile(const FileCommandOps& ops, const std::string& path) {
    if (ops.unlink(path.c_str()) == 0) return;
    const int err = errno;
    if (err != ENOENT) failWith(err);
}

}  // namespace reelmint
