// The file system the editor logic is written against. Four operations are required; the
// others are optional, and a caller asks `has()` before using one and degrades when it is
// absent. Every operation is asynchronous and runs its blocking work off the main thread;
// a failure throws FsError.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace reelmint {

enum class FsCapability {
    ReadBytes,
    WriteBytes,
    AppendBytes,
    ProbeMedia,
    Stat,
    ReadDir,
    Remove,
    Trash,
    CopyFile,
    Rename,
    DownloadDir,
    // Resolves symbolic links, so containment checks see where a path really leads.
    RealPath,
};

// The operation's own name ("rename", "readBytes", ...), for messages.
const char* fsCapabilityName(FsCapability op);

enum class FsErrorKind {
    NotFound,     // nothing is at the path
    Unsupported,  // the fs lacks the optional operation
    Other,        // anything else: permissions, a folder where a file was expected, ...
};

class FsError : public std::runtime_error {
public:
    FsError(FsErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    FsErrorKind kind() const { return kind_; }
    bool notFound() const { return kind_ == FsErrorKind::NotFound; }

private:
    FsErrorKind kind_;
};

// The reason a write refuses to create the file a dangling symbolic link points at.
inline constexpr const char* DANGLING_LINK_REFUSAL =
    "a symbolic link to nothing; refusing to create the file it points at";

// True when the error says nothing is at the path (as opposed to a file that exists but
// cannot be read).
bool isNotFoundError(const std::exception_ptr& error);

struct DirEntry {
    std::string name;
    bool isDirectory = false;
    bool operator==(const DirEntry&) const = default;
};

struct FileStat {
    bool isDirectory = false;
    std::uint64_t size = 0;
    // Which file this is and when it last changed; 0 when the fs cannot tell, and then a
    // reader never takes an unchanged identity for unchanged contents.
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;
};

// Content id (first 12 hex of the SHA-256), size and leading bytes of a media file,
// computed without loading the file whole.
struct MediaProbe {
    std::string id12;
    std::uint64_t size = 0;
    QByteArray head;
};

class FsLike {
public:
    virtual ~FsLike() = default;

    // Whether the optional operation exists on this fs.
    virtual bool has(FsCapability op) const = 0;

    virtual QCoro::Task<bool> exists(std::string path) = 0;
    // exists() for every path, answered in order; nullopt where the probe itself failed.
    // The default runs the probes together; an fs may answer them in fewer round trips.
    virtual QCoro::Task<std::vector<std::optional<bool>>> existsEach(
        std::vector<std::string> paths);
    virtual QCoro::Task<std::string> readTextFile(std::string path) = 0;
    // Creates or truncates. Every write (text, bytes, append, copy) goes through a symbolic
    // link only to a file that exists; the far end of a dangling link is never created.
    virtual QCoro::Task<void> writeTextFile(std::string path, std::string contents) = 0;
    // Creates every missing parent; succeeds when the folder is already there. A dangling
    // link in the way fails, as mkdir(2) does, rather than creating its target.
    virtual QCoro::Task<void> mkdir(std::string path) = 0;

    // Optional operations; the defaults throw FsError(Unsupported).
    virtual QCoro::Task<QByteArray> readBytes(std::string path);
    virtual QCoro::Task<void> writeBytes(std::string path, QByteArray data);
    // Appends, creating the file when absent.
    virtual QCoro::Task<void> appendBytes(std::string path, QByteArray data);
    virtual QCoro::Task<MediaProbe> probeMedia(std::string path, std::uint64_t headBytes);
    virtual QCoro::Task<FileStat> stat(std::string path);
    virtual QCoro::Task<std::vector<DirEntry>> readDir(std::string path);
    // A file, or a folder with everything in it.
    virtual QCoro::Task<void> remove(std::string path);
    // Moves a file or folder to the OS trash.
    virtual QCoro::Task<void> trash(std::string path);
    virtual QCoro::Task<void> copyFile(std::string from, std::string to);
    // Moves a file or folder, replacing an existing destination file.
    virtual QCoro::Task<void> rename(std::string from, std::string to);
    // The user's Downloads folder; empty when unknown.
    virtual QCoro::Task<std::string> downloadDir();
    // The path with every symbolic link resolved, the last component's too (a dangling link
    // gives the path it points at); from the first missing component on, the rest is kept
    // as written.
    virtual QCoro::Task<std::string> realPath(std::string path);

protected:
    [[noreturn]] static void throwUnsupported(FsCapability op);
};

using FsPtr = std::shared_ptr<FsLike>;

}  // namespace reelmint
