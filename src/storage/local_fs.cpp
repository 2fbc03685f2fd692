#include "storage/local_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <filesystem>
#include <system_error>
#include <vector>

#include "lib/async.h"
#include "lib/paths.h"
#include "lib/unique_fd.h"

// Every pool job is bound to a local before it is awaited: g++ 12 copies a capturing lambda
// written inside a co_await expression bit by bit, and its strings are then freed twice.

namespace reelmint {

namespace stdfs = std::filesystem;

namespace {

FsError errnoError(const std::string& path, int err) {
    const bool missing = err == ENOENT || err == ENOTDIR;
    return FsError(missing ? FsErrorKind::NotFound : FsErrorKind::Other,
                   path + ": " + std::generic_category().message(err));
}

FsError codeError(const std::string& path, const std::error_code& ec) {
    const bool missing =
        ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    return FsError(missing ? FsErrorKind::NotFound : FsErrorKind::Other,
                   path + ": " + ec.message());
}

// As the kernel counts them (MAXSYMLINKS).
constexpr int MAX_LINK_HOPS = 40;

// A NUL would silently cut the path short at the system call.
void checkPath(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        throw FsError(FsErrorKind::Other, "invalid path (holds a NUL character)");
}

std::string readWhole(const std::string& path) {
    checkPath(path);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw errnoError(path, errno);
    std::string out;
    struct ::stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(std::size_t(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errnoError(path, errno);
        }
        if (n == 0) break;
        out.append(buffer, std::size_t(n));
    }
    return out;
}

// Opens for writing, creating the file when nothing is there. A symbolic link as the last
// component is written through only to a file that already exists: creating the far end of
// a dangling link would put a new file wherever the link points, outside any folder the
// caller checked.
int openForWrite(const std::string& path, int flags) {
    checkPath(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0644);
    if (fd >= 0) return fd;
    if (errno != ELOOP) throw errnoError(path, errno);
    const int through = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
    if (through >= 0) return through;
    if (errno == ENOENT) throw FsError(FsErrorKind::Other, path + ": " + DANGLING_LINK_REFUSAL);
    throw errnoError(path, errno);
}

void writeAll(int fd, const std::string& path, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errnoError(path, errno);
        }
        data += n;
        size -= std::size_t(n);
    }
}

void writeWhole(const std::string& path, const char* data, std::size_t size, int flags) {
    UniqueFd fd(openForWrite(path, flags));
    writeAll(fd.get(), path, data, size);
    if (const int err = fd.close()) throw errnoError(path, err);
}

bool existsNow(const std::string& path) {
    checkPath(path);
    struct ::stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return false;
    throw errnoError(path, err);
}

// Copies up to `size` bytes without passing them through user space. Stops early where the
// kernel cannot copy between these files (another file system, an old kernel) or where it
// finds less than `size`, as with files whose size it makes up; the offsets then say where
// the copy stands, and the caller reads on from there.
void copyInKernel(int in, int out, const std::string& from, const std::string& to, off_t size) {
    off_t copied = 0;
    while (copied < size) {
        const ssize_t n = ::copy_file_range(
            in, nullptr, out, nullptr, std::size_t(std::min<off_t>(size - copied, 1 << 30)), 0);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL ||
                err == EBADF || err == EPERM)
                return;
            throw errnoError(err == ENOSPC || err == EFBIG || err == EDQUOT ? to : from, err);
        }
        if (n == 0) return;
        copied += n;
    }
}

void copyWhole(const std::string& from, const std::string& to) {
    checkPath(from);
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw errnoError(from, errno);
    struct ::stat source {};
    if (::fstat(in.get(), &source) != 0) throw errnoError(from, errno);
    if (S_ISDIR(source.st_mode)) throw errnoError(from, EISDIR);
    // Truncated only once it is known not to be the source itself.
    UniqueFd out(openForWrite(to, 0));
    struct ::stat dest {};
    if (::fstat(out.get(), &dest) != 0) throw errnoError(to, errno);
    if (dest.st_dev == source.st_dev && dest.st_ino == source.st_ino)
        throw FsError(FsErrorKind::Other, from + " -> " + to + ": the same file");
    if (::ftruncate(out.get(), 0) != 0) throw errnoError(to, errno);
    if (S_ISREG(source.st_mode)) copyInKernel(in.get(), out.get(), from, to, source.st_size);
    // Whatever the kernel left (or what was appended since the size was taken) follows from
    // the current offsets.
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errnoError(from, errno);
        }
        if (n == 0) break;
        writeAll(out.get(), to, buffer.data(), std::size_t(n));
    }
    if (const int err = out.close()) throw errnoError(to, err);
}

// Every symbolic link resolved, the last component's too, so a dangling link shows where
// it leads; from the first missing component on, the rest is kept as written.
std::string resolveLinks(const std::string& path) {
    checkPath(path);
    std::error_code ec;
    const stdfs::path absolute = stdfs::absolute(path, ec);
    if (ec) throw codeError(path, ec);
    std::deque<std::string> pending;
    for (const stdfs::path& part : absolute.relative_path()) pending.push_back(part.string());
    std::vector<std::string> done;
    auto joined = [&done] {
        std::string out;
        for (const std::string& part : done) out += "/" + part;
        return out.empty() ? std::string("/") : out;
    };
    bool missing = false;
    int hops = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!done.empty()) done.pop_back();
            continue;
        }
        done.push_back(std::move(part));
        if (missing) continue;
        const std::string at = joined();
        struct ::stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) throw errnoError(at, errno);
            missing = true;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) continue;
        if (++hops > MAX_LINK_HOPS) throw errnoError(path, ELOOP);
        std::string target(std::size_t(PATH_MAX), '\0');
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0) throw errnoError(at, errno);
        target.resize(std::size_t(n));
        done.pop_back();
        if (target.starts_with('/')) done.clear();
        const stdfs::path targetPath(target);
        std::vector<std::string> parts;
        for (const stdfs::path& p : targetPath.relative_path()) parts.push_back(p.string());
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return joined();
}

// 0 or the errno of the step that failed.
int flushToDisk(const std::string& path, int openFlags) {
    UniqueFd fd(::open(path.c_str(), openFlags | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) return errno;
    return 0;
}

}  // namespace

std::error_code renameDurably(const std::string& from, const std::string& to) {
    auto failure = [](int err) { return std::error_code(err, std::generic_category()); };
    struct ::stat st {};
    if (::stat(from.c_str(), &st) != 0) return failure(errno);
    if (S_ISREG(st.st_mode)) {
        if (const int err = flushToDisk(from, O_RDONLY)) return failure(err);
    }
    // rename(2) replaces an existing destination file in one step.
    if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno);
    // Make the new directory entry durable too; a failure here changes nothing.
    const std::string parent = parentOf(to);
    flushToDisk(parent.empty() ? "." : parent, O_RDONLY | O_DIRECTORY);
    return {};
}

LocalFs::LocalFs(std::set<FsCapability> omit) : omit_(std::move(omit)) {}

bool LocalFs::has(FsCapability op) const {
    return op != FsCapability::ProbeMedia && !omit_.contains(op);
}

void LocalFs::require(FsCapability op) const {
    if (!has(op)) throwUnsupported(op);
}

QCoro::Task<bool> LocalFs::exists(std::string path) {
    auto work = [path] { return existsNow(path); };
    co_return co_await runInPool(std::move(work));
}

QCoro::Task<std::vector<std::optional<bool>>> LocalFs::existsEach(std::vector<std::string> paths) {
    // A pool round trip costs far more than a stat, so each job probes a batch; the batches
    // still overlap where one slow mount would hold up the rest.
    constexpr std::size_t BATCH = 128;
    using Answers = std::vector<std::optional<bool>>;
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(paths));
    std::vector<QCoro::Task<Answers>> batches;
    for (std::size_t first = 0; first < shared->size(); first += BATCH) {
        const std::size_t last = std::min(first + BATCH, shared->size());
        auto work = [shared, first, last] {
            Answers out;
            out.reserve(last - first);
            for (std::size_t i = first; i < last; ++i) {
                try {
                    out.emplace_back(existsNow((*shared)[i]));
                } catch (...) {
                    out.emplace_back(std::nullopt);
                }
            }
            return out;
        };
        batches.push_back(runInPool(std::move(work)));
    }
    Answers all;
    all.reserve(shared->size());
    for (auto& batch : batches) {
        const Answers part = co_await std::move(batch);
        all.insert(all.end(), part.begin(), part.end());
    }
    co_return all;
}

QCoro::Task<std::string> LocalFs::readTextFile(std::string path) {
    auto work = [path] { return readWhole(path); };
    co_return co_await runInPool(std::move(work));
}

QCoro::Task<void> LocalFs::writeTextFile(std::string path, std::string contents) {
    auto work = [path, contents = std::move(contents)] {
        writeWhole(path, contents.data(), contents.size(), O_TRUNC);
    };
    co_await runInPool(std::move(work));
}

QCoro::Task<void> LocalFs::mkdir(std::string path) {
    auto work = [path] {
        checkPath(path);
        std::error_code ec;
        stdfs::create_directories(path, ec);
        if (ec) throw codeError(path, ec);
        if (!stdfs::is_directory(path, ec))
            throw FsError(FsErrorKind::Other, path + ": not a directory");
    };
    co_await runInPool(std::move(work));
}

QCoro::Task<QByteArray> LocalFs::readBytes(std::string path) {
    require(FsCapability::ReadBytes);
    auto work = [path] {
        std::string bytes = readWhole(path);
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    };
    co_return co_await runInPool(std::move(work));
}

QCoro::Task<void> LocalFs::writeBytes(std::string path, QByteArray data) {
    require(FsCapability::WriteBytes);
    auto work = [path, data] {
        writeWhole(path, data.constData(), std::size_t(data.size()), O_TRUNC);
    };
    co_await runInPool(std::move(work));
}

QCoro::Task<void> LocalFs::appendBytes(std::string path, QByteArray data) {
    require(FsCapability::AppendBytes);
    auto work = [path, data] {
        writeWhole(path, data.constData(), std::size_t(data.size()), O_APPEND);
    };
    co_await runInPool(std::move(work));
}

QCoro::Task<FileStat> LocalFs::stat(std::string path) {
    require(FsCapability::Stat);
    auto work = [path] {
        checkPath(path);
        struct ::stat st {};
        if (::stat(path.c_str(), &st) != 0) throw errnoError(path, errno);
        return FileStat{S_ISDIR(st.st_mode), std::uint64_t(st.st_size), std::uint64_t(st.st_ino),
                        std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    };
    co_return co_await runInPool(std::move(work));
}

QCoro::Task<std::vector<DirEntry>> LocalFs::readDir(std::string path) {
    require(FsCapability::ReadDir);
    auto work = [path] {
        checkPath(path);
        std::error_code ec;
        std::vector<DirEntry> entries;
        stdfs::directory_iterator it(path, ec);
        if (ec) throw codeError(path, ec);
        for (; it != stdfs::directory_iterator(); it.increment(ec)) {
            std::error_code kindError;
            entries.push_back({it->path().filename().string(), it->is_directory(kindError)});
        }
        if (ec) throw codeError(path, ec);
        return entries;
    };
    co_return co_await runInPool(std::move(work));
}

QCoro::Task<void> LocalFs::remove(std::string path) {
    require(FsCapability::Remove);
    auto work = [path] {
        checkPath(path);
        std::error_code ec;
        if (!stdfs::exists(stdfs::symlink_status(path, ec))) {
            throw errnoError(path, ENOENT);
        }
        stdfs::remove_all(path, ec);
        if (ec) throw codeError(path, ec);
    };
    co_await runInPool(std::move(work));
}

QCoro::Task<void> LocalFs::trash(std::string path) {
    require(FsCapability::Trash);
    auto work = [path] {
        checkPath(path);
        struct ::stat st {};
        if (::lstat(path.c_str(), &st) != 0) throw errnoError(path, errno);
        // The freedesktop trash of the volume (or the user's home trash).
        if (!QFile::moveToTrash(QString::fromStdString(path)))
            throw FsError(FsErrorKind::Other, path + ": could not be moved to the trash");
    };
    co_await runInPool(std::move(work));
}

QCoro::Task<void> LocalFs::copyFile(std::string from, std::string to) {
    require(FsCapability::CopyFile);
    auto work = [from, to] { copyWhole(from, to); };
    co_await runInPool(std::move(work));
}

QCoro::Task<void> LocalFs::rename(std::string from, std::string to) {
    require(FsCapability::Rename);
    auto work = [from, to] {
        checkPath(from);
        checkPath(to);
        if (const std::error_code ec = renameDurably(from, to))
            throw codeError(from + " -> " + to, ec);
    };
    co_await runInPool(std::move(work));
}

QCoro::Task<std::string> LocalFs::downloadDir() {
    require(FsCapability::DownloadDir);
    co_return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
}

QCoro::Task<std::string> LocalFs::realPath(std::string path) {
    require(FsCapability::RealPath);
    auto work = [path] { return resolveLinks(path); };
    co_return co_await runInPool(std::move(work));
}

}  // namespace reelmint
