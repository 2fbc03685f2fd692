// An in-memory FsLike for tests, and a wrapper that injects faults into any FsLike.
//
// MemoryFs behaves like a small POSIX file system: absolute "/" paths, folders that must
// exist before a file is written into them, symbolic links followed on every operation
// (but a write never creates the far end of a dangling link, nor mkdir a folder there),
// errors that tell "not found" from anything else. Every operation yields to the event
// loop once, as real file access does. Optional operations can be left out.
//
// FaultyFs forwards to another FsLike and can make operations fail, files unreadable, and
// run a hook before each operation (to flip a guard at a commit point, for instance).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/async.h"
#include "storage/fs_like.h"

namespace reelmint::test {

class MemoryFs : public FsLike {
public:
    explicit MemoryFs(std::set<FsCapability> omit = {});

    // Optional operations this fs pretends not to have from now on.
    void setOmitted(std::set<FsCapability> omit) { omit_ = std::move(omit); }

    // Setup and inspection, synchronous. Parents are created as needed.
    void addFile(const std::string& path, const std::string& contents);
    // Kept as bytes: a read hands out the shared buffer instead of a copy.
    void addBinaryFile(const std::string& path, QByteArray contents);
    void addDir(const std::string& path);
    void addSymlink(const std::string& path, const std::string& target);
    void setDownloadDir(std::string dir) { downloadDir_ = std::move(dir); }
    // The file's contents (links followed), or nullopt when no file is there.
    std::optional<std::string> fileText(const std::string& path) const;
    // Every entry below `under` (files, folders and links), sorted.
    std::vector<std::string> paths(const std::string& under = "/") const;
    const std::vector<std::string>& trashed() const { return trashed_; }

    bool has(FsCapability op) const override;
    QCoro::Task<bool> exists(std::string path) override;
    QCoro::Task<std::string> readTextFile(std::string path) override;
    QCoro::Task<void> writeTextFile(std::string path, std::string contents) override;
    QCoro::Task<void> mkdir(std::string path) override;
    QCoro::Task<QByteArray> readBytes(std::string path) override;
    QCoro::Task<void> writeBytes(std::string path, QByteArray data) override;
    QCoro::Task<void> appendBytes(std::string path, QByteArray data) override;
    QCoro::Task<MediaProbe> probeMedia(std::string path, std::uint64_t headBytes) override;
    QCoro::Task<FileStat> stat(std::string path) override;
    QCoro::Task<std::vector<DirEntry>> readDir(std::string path) override;
    QCoro::Task<void> remove(std::string path) override;
    QCoro::Task<void> trash(std::string path) override;
    QCoro::Task<void> copyFile(std::string from, std::string to) override;
    QCoro::Task<void> rename(std::string from, std::string to) override;
    QCoro::Task<std::string> downloadDir() override;
    QCoro::Task<std::string> realPath(std::string path) override;

private:
    enum class Kind { File, Dir, Link };
    struct Node {
        Kind kind = Kind::File;
        // A file keeps the form it was last written in, so text written whole and read
        // back whole is never converted (catalogues run to megabytes).
        QByteArray data{};   // File written as bytes
        std::string text{};  // File written as text
        bool isText = false;
        std::string target{};  // Link

        QByteArray bytes() const { return isText ? QByteArray::fromStdString(text) : data; }
        std::string str() const { return isText ? text : data.toStdString(); }
        qsizetype size() const { return isText ? qsizetype(text.size()) : data.size(); }
    };

    // The path with every link resolved (the last component too when `followLast`); a
    // missing tail is kept as written. Throws on a link loop.
    std::string resolve(const std::string& path, bool followLast = true) const;
    const Node* find(const std::string& resolved) const;
    void require(FsCapability op) const;
    void requireParentDir(const std::string& resolved, const std::string& path) const;
    const Node& fileAt(const std::string& path, std::string* resolvedOut = nullptr) const;
    void putFile(const std::string& path, QByteArray data, bool append);
    void putText(const std::string& path, std::string text);
    // The file node a write at `path` creates or replaces.
    Node& writableNode(const std::string& path);
    void makeDirs(const std::string& resolved, const std::string& path);
    void eraseTree(const std::string& resolved);

    using NodeMap = std::map<std::string, Node>;
    // Every node under a folder (not the folder itself): one range of the sorted map, so a
    // listing or removal does not walk the whole file system.
    std::pair<NodeMap::iterator, NodeMap::iterator> below(const std::string& resolved);

    std::set<FsCapability> omit_;
    NodeMap nodes_;  // resolved path -> node; "/" is implicit
    std::string downloadDir_;
    std::vector<std::string> trashed_;
};

struct FsCall {
    std::string op;  // the FsLike operation's name ("writeTextFile", "rename", ...)
    std::string path;
};

class FaultyFs : public FsLike {
public:
    explicit FaultyFs(FsPtr inner) : inner_(std::move(inner)) {}

    // Every call of the operation fails with an FsError after it was logged.
    void failOperation(std::string op) { failing_.insert(std::move(op)); }
    void healOperation(const std::string& op) { failing_.erase(op); }
    // The file exists but every read of it fails (not as "not found").
    void makeUnreadable(std::string path) { unreadable_.insert(std::move(path)); }
    // Runs before each operation, after it was logged.
    void onCall(std::function<void(const FsCall&)> hook) { hook_ = std::move(hook); }
    // The next call of the operation waits, once logged, until the returned Deferred
    // settles: resolving it lets the call go on, rejecting it makes the call fail with that
    // error.
    Deferred<void> hold(const std::string& op);
    const std::vector<FsCall>& calls() const { return calls_; }
    std::vector<std::string> pathsOf(const std::string& op) const;
    FsPtr inner() const { return inner_; }

    bool has(FsCapability op) const override { return inner_->has(op); }
    QCoro::Task<bool> exists(std::string path) override;
    QCoro::Task<std::string> readTextFile(std::string path) override;
    QCoro::Task<void> writeTextFile(std::string path, std::string contents) override;
    QCoro::Task<void> mkdir(std::string path) override;
    QCoro::Task<QByteArray> readBytes(std::string path) override;
    QCoro::Task<void> writeBytes(std::string path, QByteArray data) override;
    QCoro::Task<void> appendBytes(std::string path, QByteArray data) override;
    QCoro::Task<MediaProbe> probeMedia(std::string path, std::uint64_t headBytes) override;
    QCoro::Task<FileStat> stat(std::string path) override;
    QCoro::Task<std::vector<DirEntry>> readDir(std::string path) override;
    QCoro::Task<void> remove(std::string path) override;
    QCoro::Task<void> trash(std::string path) override;
    QCoro::Task<void> copyFile(std::string from, std::string to) override;
    QCoro::Task<void> rename(std::string from, std::string to) override;
    QCoro::Task<std::string> downloadDir() override;
    QCoro::Task<std::string> realPath(std::string path) override;

private:
    // Logs the call, runs the hook, waits for a hold and throws an injected failure.
    QCoro::Task<void> enter(const char* op, std::string path, bool reads = false);

    FsPtr inner_;
    std::set<std::string> failing_;
    std::set<std::string> unreadable_;
    std::function<void(const FsCall&)> hook_;
    std::map<std::string, Deferred<void>> holds_;
    std::vector<FsCall> calls_;
};

}  // namespace reelmint::test
