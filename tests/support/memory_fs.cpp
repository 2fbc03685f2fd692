/*
 * Keeps a whole file system in one sorted map from resolved path to node, and wraps any such file
 * system to inject faults. MemoryFs operations check their capability where it is optional, yield
 * once, then turn the caller's path into a map key with resolve() and work on the map without
 * suspending again, so each one's change is seen whole by other coroutines. Errors carry the path
 * as the caller wrote it, not the key. FaultyFs sends each forwarded operation through enter()
 * first, so a failure injected there leaves the inner file system untouched.
 */
#include "support/memory_fs.h"

#include <QCryptographicHash>
#include <chrono>
#include <deque>

#include "lib/async.h"
#include "lib/paths.h"

namespace reelmint::test {

namespace {

constexpr int MAX_LINK_HOPS = 40;

// Drops empty parts and ".", so "/a//b/./c/" gives a, b, c and a trailing slash has no effect.
// ".." is kept, because resolve() can only apply it once the links before it are followed.
std::vector<std::string> splitComponents(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") out.push_back(std::move(part));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

std::string joinComponents(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::string nameOf(const std::string& resolved) {
    return resolved.substr(resolved.find_last_of('/') + 1);
}

// Strictly below: a path is not under itself. The check for '/' after the prefix keeps "/ab" from
// counting as under "/a".
bool isUnder(const std::string& path, const std::string& dir) {
    if (dir == "/") return path != "/";
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

FsError notFound(const std::string& path) {
    return FsError(FsErrorKind::NotFound, path + ": No such file or directory");
}

FsError other(const std::string& path, const char* what) {
    return FsError(FsErrorKind::Other, path + ": " + what);
}

QCoro::Task<void> yieldOnce() {
    co_await sleepFor(std::chrono::milliseconds(0));
}

}  // namespace

MemoryFs::MemoryFs(std::set<FsCapability> omit) : omit_(std::move(omit)) {}

bool MemoryFs::has(FsCapability op) const {
    return !omit_.contains(op);
}

void MemoryFs::require(FsCapability op) const {
    if (!has(op)) throwUnsupported(op);
}

// Walks the path with a queue of components still to visit and a stack of those resolved. With
// "/a/l" a link to "../b", "/a/l/x" reaches l, drops it from the stack and queues "..", "b", "x",
// which ends as "/b/x". A missing node or a file in mid-path raises no error here; callers find
// that out through find() or requireParentDir().
std::string MemoryFs::resolve(const std::string& path, bool followLast) const {
    if (path.empty() || path.front() != '/') throw other(path, "not an absolute path");
    std::deque<std::string> pending;
    for (auto& c : splitComponents(path)) pending.push_back(std::move(c));
    std::vector<std::string> done;
    int hops = 0;
    while (!pending.empty()) {
        std::string c = std::move(pending.front());
        pending.pop_front();
        if (c == "..") {
            // At the root ".." stays at the root, as in POSIX.
            if (!done.empty()) done.pop_back();
            continue;
        }
        done.push_back(c);
        const Node* node = find(joinComponents(done));
        // A link with components after it is followed whatever `followLast` says; the flag only
        // spares a link in last place, which remove and rename need to act on the link itself.
        if (node && node->kind == Kind::Link && (followLast || !pending.empty())) {
            // Forty links may be followed in one path and the next one throws, which is what ends
            // a loop such as a link to itself.
            if (++hops > MAX_LINK_HOPS) throw other(path, "Too many levels of symbolic links");
            // A relative target starts from the folder that holds the link, so the link's own name
            // comes off; an absolute one starts again from the root.
            done.pop_back();
            if (!node->target.empty() && node->target.front() == '/') done.clear();
            const auto target = splitComponents(node->target);
            pending.insert(pending.begin(), target.begin(), target.end());
        }
    }
    return joinComponents(done);
}

const MemoryFs::Node* MemoryFs::find(const std::string& resolved) const {
    // The root has no entry in the map, so lookups of "/" get this fixed node.
    static const Node root{Kind::Dir, {}, {}};
    if (resolved == "/") return &root;
    const auto it = nodes_.find(resolved);
    return it == nodes_.end() ? nullptr : &it->second;
}

void MemoryFs::requireParentDir(const std::string& resolved, const std::string& path) const {
    const Node* parent = find(parentOf(resolved));
    if (!parent) throw notFound(path);
    if (parent->kind != Kind::Dir) throw other(path, "Not a directory");
}

const MemoryFs::Node& MemoryFs::fileAt(const std::string& path, std::string* resolvedOut) const {
    const std::string resolved = resolve(path);
    const Node* node = find(resolved);
    if (!node) throw notFound(path);
    // Only a folder needs refusing: resolve() has followed a link in last place, so the node found
    // is never a Link.
    if (node->kind == Kind::Dir) throw other(path, "Is a directory");
    if (resolvedOut) *resolvedOut = resolved;
    return *node;
}

MemoryFs::Node& MemoryFs::writableNode(const std::string& path) {
    const std::string resolved = resolve(path);
    const Node* existing = find(resolved);
    // The last component is a link to nothing: its target is never created.
    if (!existing && resolved != resolve(path, false)) throw other(path, DANGLING_LINK_REFUSAL);
    if (existing && existing->kind == Kind::Dir) throw other(path, "Is a directory");
    requireParentDir(resolved, path);
    // Comes after every check, since operator[] inserts: a refused write leaves no empty node
    // behind. An existing file keeps its contents here, which an append builds on.
    Node& node = nodes_[resolved];
    node.kind = Kind::File;
    return node;
}

void MemoryFs::putFile(const std::string& path, QByteArray data, bool append) {
    Node& node = writableNode(path);
    if (append) {
        // Text lives in the other field, so it is moved over to bytes first; appending "b" to a
        // file written as text "a" would otherwise leave only "b".
        if (node.isText) node.data = node.bytes();
        node.data.append(data);
    } else {
        node.data = std::move(data);
    }
    node.isText = false;
    node.text.clear();
}

void MemoryFs::putText(const std::string& path, std::string text) {
    Node& node = writableNode(path);
    node.text = std::move(text);
    node.isText = true;
    node.data.clear();
}

// Expects links to be resolved already: one met here is not a folder and throws. Folders that
// exist are accepted, so a repeated call changes nothing.
void MemoryFs::makeDirs(const std::string& resolved, const std::string& path) {
    std::vector<std::string> done;
    for (const auto& c : splitComponents(resolved)) {
        done.push_back(c);
        const std::string at = joinComponents(done);
        const Node* node = find(at);
        if (!node)
            nodes_[at] = Node{Kind::Dir};
        else if (node->kind != Kind::Dir)
            throw other(path, "Not a directory");
    }
}

std::pair<MemoryFs::NodeMap::iterator, MemoryFs::NodeMap::iterator> MemoryFs::below(
    const std::string& resolved) {
    if (resolved == "/") return {nodes_.begin(), nodes_.end()};
    // Paths under `dir` sort together: from "dir/" up to "dir0" ('0' follows '/').
    return {nodes_.lower_bound(resolved + "/"), nodes_.lower_bound(resolved + "0")};
}

void MemoryFs::eraseTree(const std::string& resolved) {
    // The node's own key lies outside the range from below(), so it is erased separately. For a
    // file or a link the range is normally empty, and a link's target is not touched.
    nodes_.erase(resolved);
    const auto [first, last] = below(resolved);
    nodes_.erase(first, last);
}

// Follows links and makes missing parents, so unlike writeTextFile it does create the far end of a
// dangling link. A file already there is replaced.
void MemoryFs::addFile(const std::string& path, const std::string& contents) {
    const std::string resolved = resolve(path);
    makeDirs(parentOf(resolved), path);
    Node file;
    file.text = contents;
    file.isText = true;
    nodes_[resolved] = std::move(file);
}

void MemoryFs::addBinaryFile(const std::string& path, QByteArray contents) {
    const std::string resolved = resolve(path);
    makeDirs(parentOf(resolved), path);
    Node file;
    file.data = std::move(contents);
    nodes_[resolved] = std::move(file);
}

void MemoryFs::addDir(const std::string& path) {
    makeDirs(resolve(path), path);
}

void MemoryFs::addSymlink(const std::string& path, const std::string& target) {
    // The last component is not followed, so adding over an existing link replaces that link and
    // not what it points to. The target is stored unchecked and may lead nowhere.
    const std::string resolved = resolve(path, false);
    makeDirs(parentOf(resolved), path);
    Node link;
    link.kind = Kind::Link;
    link.target = target;
    nodes_[resolved] = std::move(link);
}

std::optional<std::string> MemoryFs::fileText(const std::string& path) const {
    const Node* node = find(resolve(path));
    if (!node || node->kind != Kind::File) return std::nullopt;
    return node->str();
}

std::vector<std::string> MemoryFs::paths(const std::string& under) const {
    std::vector<std::string> out;
    // `under` is compared with the keys as given, without following links. An entry at `under`
    // itself is included, which rename() counts on when it tests for an empty folder.
    for (const auto& [path, node] : nodes_)
        if (path == under || isUnder(path, under)) out.push_back(path);
    return out;
}

QCoro::Task<bool> MemoryFs::exists(std::string path) {
    co_await yieldOnce();
    // Links are followed, so a dangling link counts as not existing.
    co_return find(resolve(path)) != nullptr;
}

QCoro::Task<std::string> MemoryFs::readTextFile(std::string path) {
    co_await yieldOnce();
    co_return fileAt(path).str();
}

QCoro::Task<void> MemoryFs::writeTextFile(std::string path, std::string contents) {
    co_await yieldOnce();
    putText(path, std::move(contents));
}

QCoro::Task<void> MemoryFs::mkdir(std::string path) {
    co_await yieldOnce();
    // As mkdir(2): a dangling link in the way is an entry that exists, not a folder to make.
    std::string prefix;
    // Checks each prefix before anything is made, so a dangling link halfway down refuses the call
    // with no folder created. Missing parents are made as well, and a folder that already exists
    // is no error.
    for (const auto& c : splitComponents(path)) {
        prefix += "/" + c;
        const Node* own = find(resolve(prefix, false));
        if (own && own->kind == Kind::Link && !find(resolve(prefix)))
            throw other(path, "File exists");
    }
    makeDirs(resolve(path), path);
}

QCoro::Task<QByteArray> MemoryFs::readBytes(std::string path) {
    // Runs before the yield, so an omitted operation fails without waiting for a turn of the event
    // loop.
    require(FsCapability::ReadBytes);
    co_await yieldOnce();
    co_return fileAt(path).bytes();
}

QCoro::Task<void> MemoryFs::writeBytes(std::string path, QByteArray data) {
    require(FsCapability::WriteBytes);
    co_await yieldOnce();
    putFile(path, std::move(data), false);
}

QCoro::Task<void> MemoryFs::appendBytes(std::string path, QByteArray data) {
    require(FsCapability::AppendBytes);
    co_await yieldOnce();
    putFile(path, std::move(data), true);
}

QCoro::Task<MediaProbe> MemoryFs::probeMedia(std::string path, std::uint64_t headBytes) {
    require(FsCapability::ProbeMedia);
    co_await yieldOnce();
    const QByteArray data = fileAt(path).bytes();
    // The digest covers the whole file, not just the head, and is cut to 12 hex digits, the first
    // 6 bytes of the hash.
    const QByteArray digest =
        QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(12);
    // The smaller value is taken while still unsigned, so a huge `headBytes` cannot turn negative
    // in the cast; asking for 64 bytes of a 10-byte file gives 10.
    co_return MediaProbe{digest.toStdString(), std::uint64_t(data.size()),
                         data.left(qsizetype(std::min<std::uint64_t>(headBytes, data.size())))};
}

QCoro::Task<FileStat> MemoryFs::stat(std::string path) {
    require(FsCapability::Stat);
    co_await yieldOnce();
    const Node* node = find(resolve(path));
    if (!node) throw notFound(path);
    co_return FileStat{node->kind == Kind::Dir, std::uint64_t(node->size())};
}

QCoro::Task<std::vector<DirEntry>> MemoryFs::readDir(std::string path) {
    require(FsCapability::ReadDir);
    co_await yieldOnce();
    const std::string resolved = resolve(path);
    const Node* dir = find(resolved);
    if (!dir) throw notFound(path);
    if (dir->kind != Kind::Dir) throw other(path, "Not a directory");
    std::vector<DirEntry> entries;
    // Where a child's name begins in its key: after "/" for the root, after "/a/" (index 3) for
    // "/a".
    const std::size_t nameStart = resolved == "/" ? 1 : resolved.size() + 1;
    auto [it, last] = below(resolved);
    while (it != last) {
        const std::string& child = it->first;
        // A deeper entry: skip the rest of that child's subtree in one step.
        if (const auto slash = child.find('/', nameStart); slash != std::string::npos) {
            // From "/a/b/c" in a listing of "/a" this jumps to the first key not below "/a/b/".
            // That is at most `last`, because "/a/b0" sorts before "/a0", so the loop cannot run
            // past its end.
            it = nodes_.lower_bound(child.substr(0, slash) + "0");
            continue;
        }
        bool isDir = it->second.kind == Kind::Dir;
        // A link is reported as a folder when its target is one; a dangling link is listed as a
        // non-folder.
        if (it->second.kind == Kind::Link) {
            const Node* target = find(resolve(child));
            isDir = target && target->kind == Kind::Dir;
        }
        entries.push_back({nameOf(child), isDir});
        ++it;
    }
    co_return entries;
}

QCoro::Task<void> MemoryFs::remove(std::string path) {
    require(FsCapability::Remove);
    co_await yieldOnce();
    const std::string resolved = resolve(path, false);
    // find() does return a node for "/", so the root needs its own test to be refused. A folder
    // goes with all its contents.
    if (!find(resolved) || resolved == "/") throw notFound(path);
    eraseTree(resolved);
}

QCoro::Task<void> MemoryFs::trash(std::string path) {
    require(FsCapability::Trash);
    co_await yieldOnce();
    const std::string resolved = resolve(path, false);
    if (!find(resolved) || resolved == "/") throw notFound(path);
    eraseTree(resolved);
    // Records the path as the caller gave it, and only once the entry was found and erased.
    trashed_.push_back(path);
}

QCoro::Task<void> MemoryFs::copyFile(std::string from, std::string to) {
    require(FsCapability::CopyFile);
    co_await yieldOnce();
    // The reference stays good through the write: map nodes do not move on insertion, and the
    // contents are copied into the by-value argument before the destination changes. That also
    // makes copying a file onto itself harmless. The copy keeps the source's form, text or bytes.
    const Node& source = fileAt(from);
    if (source.isText)
        putText(to, source.text);
    else
        putFile(to, source.data, false);
}

QCoro::Task<void> MemoryFs::rename(std::string from, std::string to) {
    require(FsCapability::Rename);
    co_await yieldOnce();
    // Neither last component is followed: a link is moved as a link, and a link at the destination
    // is itself replaced.
    const std::string source = resolve(from, false);
    const std::string dest = resolve(to, false);
    const Node* node = find(source);
    if (!node || source == "/") throw notFound(from);
    if (source == dest) co_return;
    // Moving "/a" to "/a/b" would put the folder inside itself.
    if (isUnder(dest, source)) throw other(to, "Invalid argument");
    requireParentDir(dest, to);
    // A file may replace a file or link, and a folder an empty folder. All refusals come before
    // eraseTree(), so a failed rename changes nothing. The source cannot be erased along with the
    // destination, since a folder holding it is refused as a folder or as not empty.
    if (const Node* existing = find(dest)) {
        if (existing->kind == Kind::Dir && node->kind != Kind::Dir)
            throw other(to, "Is a directory");
        if (existing->kind != Kind::Dir && node->kind == Kind::Dir)
            throw other(to, "Not a directory");
        // paths() counts the folder itself, so more than one entry means it has contents.
        if (existing->kind == Kind::Dir && paths(dest).size() > 1)
            throw other(to, "Directory not empty");
        eraseTree(dest);
    }
    // The new nodes are collected first because the map cannot take new keys while it is being
    // walked for the old ones. Moving "/a" to "/x/y", the key "/a/b/c" keeps its tail "/b/c" and
    // becomes "/x/y/b/c"; the source's own tail is empty, giving "/x/y".
    std::vector<std::pair<std::string, Node>> moved;
    for (const auto& [path, n] : nodes_)
        if (path == source || isUnder(path, source))
            moved.emplace_back(dest + path.substr(source.size()), n);
    eraseTree(source);
    for (auto& [path, n] : moved) nodes_[path] = std::move(n);
}

QCoro::Task<std::string> MemoryFs::downloadDir() {
    require(FsCapability::DownloadDir);
    co_await yieldOnce();
    co_return std::string(downloadDir_);  // a copy: QCoro would move from the member
}

QCoro::Task<std::string> MemoryFs::realPath(std::string path) {
    require(FsCapability::RealPath);
    co_await yieldOnce();
    // A path that leads to nothing is not an error here: the resolved form comes back with its
    // missing tail.
    co_return resolve(path);
}

// FaultyFs

Deferred<void> FaultyFs::hold(const std::string& op) {
    Deferred<void> gate;
    // One hold is kept per operation name: a second hold() before any call has taken the first
    // replaces it, and the first Deferred then no longer affects a call.
    holds_.insert_or_assign(op, gate);
    return gate;
}

QCoro::Task<void> FaultyFs::enter(const char* op, std::string path, bool reads) {
    calls_.push_back({op, path});
    if (hook_) hook_(calls_.back());
    if (auto held = holds_.find(op); held != holds_.end()) {
        // Taken out of the map before waiting, so a hold stops one call only and later calls of
        // the same operation go through.
        Deferred<void> gate = std::move(held->second);
        holds_.erase(held);
        co_await gate;
    }
    // Checked after the wait, so failOperation() or healOperation() called during a hold still
    // decides the held call's result.
    if (failing_.contains(op))
        throw FsError(FsErrorKind::Other, std::string(op) + " failed: " + path + " (injected)");
    // Compares the path exactly as passed: a file reached through a link or another spelling is
    // not matched. Only readTextFile, readBytes and probeMedia set `reads`, so stat, exists and
    // copyFile still work on an unreadable file.
    if (reads && unreadable_.contains(path)) throw other(path, "Permission denied");
}

std::vector<std::string> FaultyFs::pathsOf(const std::string& op) const {
    std::vector<std::string> out;
    for (const auto& call : calls_)
        if (call.op == op) out.push_back(call.path);
    return out;
}

QCoro::Task<bool> FaultyFs::exists(std::string path) {
    co_await enter("exists", path);
    co_return co_await inner_->exists(path);
}

QCoro::Task<std::string> FaultyFs::readTextFile(std::string path) {
    co_await enter("readTextFile", path, true);
    co_return co_await inner_->readTextFile(path);
}

QCoro::Task<void> FaultyFs::writeTextFile(std::string path, std::string contents) {
    // The inner call starts only if enter() returns, so a failed write is logged but stores
    // nothing.
    co_await enter("writeTextFile", path);
    co_await inner_->writeTextFile(path, std::move(contents));
}

QCoro::Task<void> FaultyFs::mkdir(std::string path) {
    co_await enter("mkdir", path);
    co_await inner_->mkdir(path);
}

QCoro::Task<QByteArray> FaultyFs::readBytes(std::string path) {
    co_await enter("readBytes", path, true);
    co_return co_await inner_->readBytes(path);
}

QCoro::Task<void> FaultyFs::writeBytes(std::string path, QByteArray data) {
    co_await enter("writeBytes", path);
    co_await inner_->writeBytes(path, std::move(data));
}

QCoro::Task<void> FaultyFs::appendBytes(std::string path, QByteArray data) {
    co_await enter("appendBytes", path);
    co_await inner_->appendBytes(path, std::move(data));
}

QCoro::Task<MediaProbe> FaultyFs::probeMedia(std::string path, std::uint64_t headBytes) {
    co_await enter("probeMedia", path, true);
    co_return co_await inner_->probeMedia(path, headBytes);
}

QCoro::Task<FileStat> FaultyFs::stat(std::string path) {
    co_await enter("stat", path);
    co_return co_await inner_->stat(path);
}

QCoro::Task<std::vector<DirEntry>> FaultyFs::readDir(std::string path) {
    co_await enter("readDir", path);
    co_return co_await inner_->readDir(path);
}

QCoro::Task<void> FaultyFs::remove(std::string path) {
    co_await enter("remove", path);
    co_await inner_->remove(path);
}

QCoro::Task<void> FaultyFs::trash(std::string path) {
    co_await enter("trash", path);
    co_await inner_->trash(path);
}

QCoro::Task<void> FaultyFs::copyFile(std::string from, std::string to) {
    // Only the source path is logged, as in rename, so pathsOf("copyFile") does not show
    // destinations.
    co_await enter("copyFile", from);
    co_await inner_->copyFile(from, to);
}

QCoro::Task<void> FaultyFs::rename(std::string from, std::string to) {
    co_await enter("rename", from);
    co_await inner_->rename(from, to);
}

QCoro::Task<std::string> FaultyFs::downloadDir() {
    co_await enter("downloadDir", "");
    co_return co_await inner_->downloadDir();
}

QCoro::Task<std::string> FaultyFs::realPath(std::string path) {
    co_await enter("realPath", path);
    co_return co_await inner_->realPath(path);
}

}  // namespace reelmint::test
