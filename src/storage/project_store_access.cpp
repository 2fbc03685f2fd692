/*
 * Gives access to one project folder through an FsLike. References go through resolveDetailed,
 * which weighs disk paths against catalogue rows; the public resolvers then decide how far the
 * result may be trusted, with reallyInside as the containment test. Optional file-system abilities
 * are asked for with has() first, and a missing one yields a fallback value or an Unsupported
 * error. Writes consult the tombstone through dropped(), and those that create a parent folder
 * consult it again afterwards, because the folder may be deleted while they are suspended.
 * Coroutines that use members across a wait hold a shared self to keep the instance alive.
 */
#include "storage/project_store_access.h"

#include <exception>
#include <stdexcept>

#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "storage/json_file.h"
#include "storage/project_key.h"
#include "storage/project_session.h"
#include "storage/tombstones.h"

namespace reelmint {

namespace {

constexpr const char* NO_BINARY_READS = "this filesystem does not support binary reads";
constexpr const char* NO_RENAME = "this filesystem does not support rename";
constexpr const char* NO_COPY = "this filesystem does not support copy";

// Compares text only, so both sides need "/" separators and dir no trailing one. The slash test
// keeps "/a/proj2/x" out of "/a/proj". An empty dir stands for the root: "/x" then counts as
// inside.
bool isInside(std::string_view path, std::string_view dir) {
    return path == dir ||
           (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

// Cuts at the last dot only: "clip.tar.gz" gives "clip.tar". A name without a dot, or with nothing
// after it as in "clip.", comes back whole.
std::string stemOf(const std::string& base) {
    const auto dot = base.find_last_of('.');
    if (dot == std::string::npos || dot + 1 >= base.size()) return base;
    return base.substr(0, dot);
}

// Looks at whole segments, so "a/../b" is caught while "a..b/c" passes. Backslashes must have been
// turned into "/" beforehand, or "a\..\b" would be seen as one segment.
bool hasDotDotSegment(std::string_view normalized) {
    std::size_t start = 0;
    for (;;) {
        const auto slash = normalized.find('/', start);
        const auto segment = normalized.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == "..") return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// Divides by 1024 twice, so 104857600 bytes reads as 100.0 MB. The 64.0 is plain text, not derived
// from MAX_HEAP_READ_BYTES, so a change of that limit does not reach this message.
std::string ceilingMessage(std::uint64_t size, const std::string& path) {
    return "refusing to read " + toFixed(double(size) / (1024.0 * 1024.0), 1) +
           " MB into memory (" + path +
           "). The ceiling is 64.0 MB: reading a file this size through the webview costs "
           "several times its own size in RAM. Reference it by path, or stream it with "
           "probeMedia.";
}

}  // namespace

// The methods call shared_from_this, which needs a shared_ptr owner, so this is the way to build
// an instance. The constructor is private, which rules out make_shared here.
std::shared_ptr<ProjectStoreAccess> ProjectStoreAccess::create(std::string projectDir, FsPtr fs) {
    return std::shared_ptr<ProjectStoreAccess>(
        new ProjectStoreAccess(std::move(projectDir), std::move(fs)));
}

// The parameter is moved from by the first initializer, so key_ and generation_ are computed from
// the member projectDir_. This relies on projectDir_ being declared before both in the class.
ProjectStoreAccess::ProjectStoreAccess(std::string projectDir, FsPtr fs)
    : projectDir_(std::move(projectDir)),
      key_(projectDirPath(projectDir_)),
      fs_(std::move(fs)),
      generation_(currentProjectSession(projectDir_)) {}

// The count only rises, so once this turns false it stays false for the instance. One built at
// generation 0 is stale after the first close; a new instance is needed to work in the next
// session.
bool ProjectStoreAccess::sessionLive() const {
    return generation_ == currentProjectSession(projectDir_);
}

// Asked afresh on each call and never stored, so a deletion that happens during a co_await is
// noticed by the next check.
bool ProjectStoreAccess::dropped() const {
    return isProjectDirDead(projectDir_);
}

// Wraps the caller's guard so that a commit needs both a living folder and the caller's consent.
// The closure owns a shared self, so it stays valid for as long as the writer keeps it.
WriteGuard ProjectStoreAccess::liveGuard(WriteGuard guard) const {
    // The tombstone is read at each commit point, not only when the write starts.
    return [self = shared_from_this(), guard = std::move(guard)] {
        // An empty guard counts as consent. The tombstone comes first, so the caller's guard is
        // not run for a dropped folder.
        return !self->dropped() && (!guard || guard());
    };
}

// Takes the path by value because the coroutine may suspend. A path without a parent needs no
// folder; a failing mkdir throws to the caller, which then writes nothing.
QCoro::Task<void> ProjectStoreAccess::makeParent(std::string path) {
    auto self = shared_from_this();
    const std::string parent = parentOf(path);
    if (!parent.empty()) co_await fs_->mkdir(parent);
}

QCoro::Task<std::vector<Json>> ProjectStoreAccess::listClips() {
    auto self = shared_from_this();
    const std::string path = joinPath(projectDir_, INTERNAL_DIR, "library.json");
    // One read, no exists() first: missing and unreadable both give [] alike.
    std::string text;
    try {
        text = co_await fs_->readTextFile(path);
    } catch (...) {
        co_return std::vector<Json>{};
    }
    const std::optional<Json> parsed = parseJson(text);
    // The object test must come before the lookup of "clips", since a valid JSON file may hold an
    // array or a bare number at its top.
    if (!parsed || !parsed->is_object()) co_return std::vector<Json>{};
    const auto clips = parsed->find("clips");
    if (clips == parsed->end() || !clips->is_array()) co_return std::vector<Json>{};
    // Only the array itself was checked: a row may still be any JSON value, so readers of rows
    // must check their fields.
    co_return std::vector<Json>(clips->begin(), clips->end());
}

// Reads the file on every call and never returns null; a missing library gives an index over no
// rows.
QCoro::Task<CataloguePtr> ProjectStoreAccess::readCatalogue() {
    auto self = shared_from_this();
    std::vector<Json> rows = co_await listClips();
    co_return std::make_shared<const CatalogueIndex>(projectDir_, std::move(rows));
}

// The order depends on the shape of the reference. An absolute path is only checked for existence.
// A path-like one such as "footage/a.mov" is tried on disk first, then in the catalogue. A bare
// one such as "a.mov" is tried in the catalogue first, so a matching row whose file exists wins
// over a file of that name in the project folder. Plain paths are not checked for containment
// here; fromCatalogue tells the caller which results still need it.
QCoro::Task<std::optional<ProjectStoreAccess::Resolved>> ProjectStoreAccess::resolveDetailed(
    std::string ref, CataloguePtr catalogue) {
    auto self = shared_from_this();
    const std::string trimmed(jsTrim(ref));
    if (trimmed.empty()) co_return std::nullopt;

    if (isAbsolutePath(trimmed)) {
        std::string path = normalizeSeparators(trimmed);
        if (co_await fs_->exists(path)) co_return Resolved{path, false};
        co_return std::nullopt;
    }

    const bool bare = trimmed.find_first_of("/\\") == std::string::npos;
    const std::string joined = joinPath(projectDir_, trimmed);
    if (!bare) {
        const bool there = co_await fs_->exists(joined);
        if (there) co_return Resolved{joined, false};
    }

    // Left until now so that a reference already found on disk costs no library read.
    if (!catalogue) catalogue = co_await readCatalogue();
    const std::string base(lastPathSegment(trimmed));
    // Id beats name or alias, which beats base name or stem. Just one row is picked: if its file
    // is refused or missing, no other row is tried. The stem is offered for bare references only:
    // "shot.mov" searches with "shot.mov" and "shot", "old/shot.mov" with "shot.mov" and an empty
    // stem.
    const Json* match = catalogue->byId(trimmed);
    if (!match) match = catalogue->byNameOrAlias(trimmed);
    if (!match) match = catalogue->byBaseNameOrStem(base, bare ? stemOf(base) : std::string());
    if (match) {
        // A hostile owned row names no file; the reference may still be a path.
        const std::optional<std::string> path = co_await catalogueRowPath(*match);
        if (path) {
            const bool there = co_await fs_->exists(*path);
            if (there) co_return Resolved{*path, true};
        }
    }

    // A path-like reference was already tried as a path above.
    if (!bare) co_return std::nullopt;
    const bool there = co_await fs_->exists(joined);
    if (there) co_return Resolved{joined, false};
    co_return std::nullopt;
}

// Applies no containment check, so an existing absolute path outside the project is returned.
// References that came from the model belong in resolveMediaRef.
QCoro::Task<std::optional<std::string>> ProjectStoreAccess::resolveRef(std::string ref) {
    auto self = shared_from_this();
    const auto resolved = co_await resolveDetailed(std::move(ref), nullptr);
    if (!resolved) co_return std::nullopt;
    co_return resolved->path;
}

// Remembers one catalogue together with the stat that identifies its file. The stat is taken
// before the read on purpose: if the file changes in between, the newer rows are stored under the
// older stat and the next call reads again. The other order could pin old rows to a new stat.
QCoro::Task<CataloguePtr> ProjectStoreAccess::currentCatalogue() {
    auto self = shared_from_this();
    std::optional<FileStat> now;
    if (fs_->has(FsCapability::Stat)) {
        try {
            now = co_await fs_->stat(joinPath(projectDir_, INTERNAL_DIR, "library.json"));
        } catch (...) {
            now.reset();  // missing or unreadable: read (and get []) as without stat
        }
    }
    // With inode and modification time both 0 only the size is left, which cannot tell two
    // versions of equal length apart, so such a stat is not used for caching.
    const bool known = now && (now->inode != 0 || now->modifiedNs != 0);
    if (known && lastCatalogue_ && now->inode == lastCatalogueStat_.inode &&
        now->size == lastCatalogueStat_.size && now->modifiedNs == lastCatalogueStat_.modifiedNs)
        co_return CataloguePtr(lastCatalogue_);  // a copy: a returned member would be moved out
    CataloguePtr catalogue = co_await readCatalogue();
    // Catalogue and stat are set with no wait between them, so overlapping calls cannot leave a
    // mismatched pair. Without a usable stat the cached catalogue is cleared.
    lastCatalogue_ = known ? catalogue : nullptr;
    if (known) lastCatalogueStat_ = *now;
    co_return catalogue;
}

// Each answer keeps the index of its reference: if the second of three is not found, the result is
// path, nullopt, path.
QCoro::Task<std::vector<std::optional<std::string>>> ProjectStoreAccess::resolveRefs(
    std::vector<std::string> refs) {
    auto self = shared_from_this();
    // Never null, so none of the lookups below reads the library for itself.
    const CataloguePtr catalogue = co_await currentCatalogue();
    // Tasks start at once, so every lookup is in flight before the first is awaited.
    std::vector<QCoro::Task<std::optional<Resolved>>> lookups;
    lookups.reserve(refs.size());
    for (std::string& ref : refs) lookups.push_back(resolveDetailed(std::move(ref), catalogue));
    std::vector<std::optional<std::string>> out;
    out.reserve(lookups.size());
    for (auto& lookup : lookups) {
        std::optional<Resolved> resolved = co_await std::move(lookup);
        out.push_back(resolved ? std::optional<std::string>(std::move(resolved->path))
                               : std::nullopt);
    }
    co_return out;
}

// Tests the text first, then the real locations. The text test rejects plain outsiders without
// touching the disk; the second catches a link inside the project that leads out of it.
QCoro::Task<bool> ProjectStoreAccess::reallyInside(std::string path) {
    auto self = shared_from_this();
    if (!isInside(normalizeSeparators(path), key_)) co_return false;
    // Without link resolution the text test is the whole answer.
    if (!fs_->has(FsCapability::RealPath)) co_return true;
    // key_ has lost its trailing slash, so a project at the root has an empty key; the file system
    // needs "/" instead.
    const std::string dir = key_.empty() ? std::string("/") : key_;
    std::string realDir;
    std::string realPath;
    try {
        // The folder is resolved too, because it may itself be reached through a link. If
        // /home/proj points to /data/proj, a file's real path /data/proj/a.mov matches only the
        // resolved folder.
        realDir = co_await fs_->realPath(dir);
        realPath = co_await fs_->realPath(path);
    } catch (...) {
        co_return false;  // a path that cannot be resolved is not known to be inside
    }
    co_return isInside(realPath, projectDirPath(realDir));
}

// The null catalogue lets the lookup read the library, and only if the reference needs it.
QCoro::Task<std::optional<ResolvedPath>> ProjectStoreAccess::resolveMediaRef(std::string ref) {
    co_return co_await resolveMediaRef(std::move(ref), nullptr);
}

QCoro::Task<std::optional<ResolvedPath>> ProjectStoreAccess::resolveMediaRef(
    std::string ref, CataloguePtr catalogue) {
    auto self = shared_from_this();
    const std::string trimmed(jsTrim(ref));
    // Refused before any lookup, so an unsafe reference does not even cause an existence check.
    if (trimmed.empty() || isUnsafeAgentRef(trimmed)) co_return std::nullopt;
    auto resolved = co_await resolveDetailed(trimmed, std::move(catalogue));
    if (!resolved) co_return std::nullopt;
    // A catalogue row's path was checked as the row was read; a plain path must stay inside.
    if (resolved->fromCatalogue) co_return ResolvedPath(std::move(resolved->path));
    // Reached by paths found directly on disk, including absolute ones: they are accepted only if
    // they lie in the project.
    const bool inside = co_await reallyInside(resolved->path);
    if (!inside) co_return std::nullopt;
    co_return ResolvedPath(std::move(resolved->path));
}

QCoro::Task<std::optional<ResolvedPath>> ProjectStoreAccess::resolveDocumentRef(
    std::string ref, CataloguePtr catalogue) {
    auto self = shared_from_this();
    const std::string trimmed(jsTrim(ref));
    // exec() and the file system would both cut the text at a NUL and name another file.
    if (trimmed.find('\0') != std::string::npos) co_return std::nullopt;
    // Absolute paths are settled here, needing only to exist, because resolveMediaRef would refuse
    // one outside the project. Everything else, including an empty reference, takes the stricter
    // route below.
    if (isAbsolutePath(trimmed)) {
        std::string path = normalizeSeparators(trimmed);
        const bool there = co_await fs_->exists(path);
        if (!there) co_return std::nullopt;
        co_return ResolvedPath(std::move(path));
    }
    co_return co_await resolveMediaRef(trimmed, std::move(catalogue));
}

// Reads the library on each call; to convert many paths, read the catalogue once and use the
// overload below.
QCoro::Task<std::string> ProjectStoreAccess::toMediaRef(std::string absOrRef) {
    auto self = shared_from_this();
    const CataloguePtr catalogue = co_await readCatalogue();
    co_return toMediaRef(absOrRef, *catalogue);
}

// Prefers the catalogue id, which does not depend on where the file lies, and falls back to toRef.
// Nothing is looked up on disk, so a path to a missing file converts as well.
std::string ProjectStoreAccess::toMediaRef(std::string_view absOrRef,
                                           const CatalogueIndex& catalogue) const {
    const std::string input = normalizeSeparators(jsTrim(absOrRef));
    if (input.empty()) return {};
    if (const std::string* id = catalogue.idAtPath(input)) return *id;
    return toRef(input);
}

// Says where a row's file may be, not that it exists; resolveDetailed checks that afterwards.
QCoro::Task<std::optional<std::string>> ProjectStoreAccess::catalogueRowPath(Json row) {
    auto self = shared_from_this();
    std::string path = clipAbs(projectDir_, row);
    // Must precede the checks below: a linked file may lie outside the project, where reallyInside
    // would reject it.
    if (isLinkedClip(row)) co_return path;
    // The program only ever writes library/<id><ext> here.
    const std::string* rel = stringMember(row, "path");
    // An owned row without a string path, or with a blank one, is refused here before the computed
    // path is used.
    if (!rel || jsTrim(*rel).empty() || isUnsafeAgentRef(*rel)) co_return std::nullopt;
    const bool inside = co_await reallyInside(path);
    if (!inside) co_return std::nullopt;
    co_return path;
}

// Only builds the text: "thumbs/a.png" becomes cache/thumbs/a.png under the project's internal
// folder. Use prepareArtifact when the parent has to exist.
std::string ProjectStoreAccess::artifactPath(std::string_view rel) const {
    return joinPath(projectDir_, INTERNAL_DIR, "cache", rel);
}

QCoro::Task<std::string> ProjectStoreAccess::prepareArtifact(std::string rel) {
    auto self = shared_from_this();
    std::string path = artifactPath(rel);
    // Skipped for a dropped folder, since mkdir could bring part of the deleted tree back. The
    // caller still gets a path.
    if (!dropped()) co_await makeParent(path);
    co_return path;
}

// For "cut.mp4" the result is cut.mp4 in Downloads, or exports/cut.mp4 in the artifact cache. Only
// the second route creates the parent folder.
QCoro::Task<std::string> ProjectStoreAccess::exportPath(std::string filename) {
    auto self = shared_from_this();
    const std::optional<std::string> downloads = co_await downloadDir();
    if (downloads) co_return joinPath(*downloads, filename);
    std::string rel = "exports/" + filename;
    co_return co_await prepareArtifact(std::move(rel));
}

QCoro::Task<bool> ProjectStoreAccess::exists(std::string path) {
    auto self = shared_from_this();
    co_return co_await fs_->exists(std::move(path));
}

// nullopt means only that the file system lacks the ability; a path that fails to resolve throws.
QCoro::Task<std::optional<std::string>> ProjectStoreAccess::realPath(std::string path) {
    auto self = shared_from_this();
    if (!fs_->has(FsCapability::RealPath)) co_return std::nullopt;
    std::string real = co_await fs_->realPath(std::move(path));
    co_return std::optional<std::string>(std::move(real));
}

QCoro::Task<std::string> ProjectStoreAccess::readText(std::string path) {
    auto self = shared_from_this();
    co_return co_await fs_->readTextFile(std::move(path));
}

QCoro::Task<void> ProjectStoreAccess::writeText(std::string path, std::string contents) {
    auto self = shared_from_this();
    if (dropped()) co_return;
    co_await fs_->writeTextFile(std::move(path), std::move(contents));
}

// The check at the start spares a dropped folder the whole write; liveGuard then covers a deletion
// that comes while the write is under way.
QCoro::Task<bool> ProjectStoreAccess::writeTextAtomic(std::string path, std::string contents,
                                                      WriteGuard guard) {
    auto self = shared_from_this();
    if (dropped()) co_return false;
    co_return co_await atomicWriteText(fs_, std::move(path), std::move(contents),
                                       liveGuard(std::move(guard)));
}

QCoro::Task<QByteArray> ProjectStoreAccess::readBytes(std::string path) {
    auto self = shared_from_this();
    if (!fs_->has(FsCapability::ReadBytes))
        throw FsError(FsErrorKind::Unsupported, NO_BINARY_READS);
    // The size is learned before any byte is loaded, as a check after the read would come too late
    // to save memory.
    if (fs_->has(FsCapability::Stat)) {
        std::optional<FileStat> info;
        try {
            info = co_await fs_->stat(path);
        } catch (...) {
            // Size unknown: the read itself reports what is wrong.
        }
        // A file of exactly the ceiling still passes. Folders skip the size test and are left to
        // the read.
        if (info && !info->isDirectory && info->size > std::uint64_t(MAX_HEAP_READ_BYTES))
            throw std::runtime_error(ceilingMessage(info->size, path));
    }
    co_return co_await fs_->readBytes(std::move(path));
}

QCoro::Task<QByteArray> ProjectStoreAccess::readBytesForArchive(std::string path) {
    auto self = shared_from_this();
    if (!fs_->has(FsCapability::ReadBytes))
        throw FsError(FsErrorKind::Unsupported, NO_BINARY_READS);
    co_return co_await fs_->readBytes(std::move(path));
}

// An empty file gives 0, which is distinct from nullopt, so callers should test for a value and
// not for zero.
QCoro::Task<std::optional<std::uint64_t>> ProjectStoreAccess::byteSize(std::string path) {
    auto self = shared_from_this();
    if (!fs_->has(FsCapability::Stat)) co_return std::nullopt;
    std::optional<FileStat> info;
    try {
        info = co_await fs_->stat(std::move(path));
    } catch (...) {
        co_return std::nullopt;
    }
    // info is set here, because a failed stat has already returned.
    if (info->isDirectory) co_return std::nullopt;
    co_return info->size;
}

QCoro::Task<std::optional<FileStat>> ProjectStoreAccess::fileStat(std::string path) {
    auto self = shared_from_this();
    std::optional<FileStat> info;
    if (!fs_->has(FsCapability::Stat)) co_return info;
    try {
        info = co_await fs_->stat(std::move(path));
    } catch (...) {
        info.reset();
    }
    co_return info;
}

// A stat that succeeds decides the answer. Otherwise a listing is tried, and only one with entries
// proves a folder: an empty folder then gives false.
QCoro::Task<bool> ProjectStoreAccess::isDirectory(std::string path) {
    auto self = shared_from_this();
    if (fs_->has(FsCapability::Stat)) {
        try {
            // The path is copied, not moved, because the listing below needs it if stat fails.
            const FileStat info = co_await fs_->stat(path);
            co_return info.isDirectory;
        } catch (...) {
        }
    }
    if (!fs_->has(FsCapability::ReadDir)) co_return false;
    try {
        const std::vector<DirEntry> children = co_await fs_->readDir(std::move(path));
        co_return !children.empty();
    } catch (...) {
        co_return false;
    }
}

// Holds no self of its own: writeBytesVia starts at once and keeps the instance alive for the
// whole write.
QCoro::Task<void> ProjectStoreAccess::writeBytes(std::string path, QByteArray data) {
    co_await writeBytesVia(std::move(path), std::move(data), /*atomic=*/false);
}

QCoro::Task<void> ProjectStoreAccess::writeBytesAtomic(std::string path, QByteArray data) {
    co_await writeBytesVia(std::move(path), std::move(data), /*atomic=*/true);
}

QCoro::Task<void> ProjectStoreAccess::writeBytesVia(std::string path, QByteArray data,
                                                    bool atomic) {
    auto self = shared_from_this();
    // Comes before the ability check, so a write to a dropped folder ends quietly even where
    // binary writes are unsupported.
    if (dropped()) co_return;
    if (!fs_->has(FsCapability::WriteBytes))
        throw FsError(FsErrorKind::Unsupported, NO_BINARY_WRITES);
    co_await makeParent(path);
    // Creating the parent suspends, and the folder may have been deleted meanwhile.
    if (dropped()) co_return;
    if (atomic)
        co_await atomicWriteBytes(fs_, std::move(path), std::move(data));
    else
        co_await fs_->writeBytes(std::move(path), std::move(data));
}

// false means that nothing was appended, and callers must test for it; an append that fails throws
// instead.
QCoro::Task<bool> ProjectStoreAccess::appendBytes(std::string path, QByteArray data) {
    auto self = shared_from_this();
    if (dropped() || !fs_->has(FsCapability::AppendBytes)) co_return false;
    co_await makeParent(path);
    if (dropped()) co_return false;
    co_await fs_->appendBytes(std::move(path), std::move(data));
    co_return true;
}

// nullopt stands for a missing ability only; a failing probe throws.
QCoro::Task<std::optional<MediaProbe>> ProjectStoreAccess::probeMedia(std::string path,
                                                                      std::uint64_t headBytes) {
    auto self = shared_from_this();
    if (!fs_->has(FsCapability::ProbeMedia)) co_return std::nullopt;
    co_return co_await fs_->probeMedia(std::move(path), headBytes);
}

// Both are needed: without them appendBytes answers false and probeMedia gives nullopt.
bool ProjectStoreAccess::canStreamImport() const {
    return fs_->has(FsCapability::AppendBytes) && fs_->has(FsCapability::ProbeMedia);
}

bool ProjectStoreAccess::canRename() const {
    return fs_->has(FsCapability::Rename);
}

bool ProjectStoreAccess::canWriteBytes() const {
    return fs_->has(FsCapability::WriteBytes);
}

// Worth asking before a rescan: without listing, readDir returns [] and the library would look
// empty, and without binary reads readBytes throws.
bool ProjectStoreAccess::canRescanLibrary() const {
    return fs_->has(FsCapability::ReadDir) && fs_->has(FsCapability::ReadBytes);
}

// remove does nothing when the ability is missing, so this is how a caller learns beforehand
// whether files will really go.
bool ProjectStoreAccess::canRemove() const {
    return fs_->has(FsCapability::Remove);
}

QCoro::Task<void> ProjectStoreAccess::remove(std::string path) {
    auto self = shared_from_this();
    if (!fs_->has(FsCapability::Remove)) co_return;
    co_await fs_->remove(std::move(path));
}

QCoro::Task<void> ProjectStoreAccess::rename(std::string from, std::string to) {
    auto self = shared_from_this();
    if (!fs_->has(FsCapability::Rename)) throw FsError(FsErrorKind::Unsupported, NO_RENAME);
    // For a dropped folder no parent is created, so mkdir does not revive the deleted tree; the
    // rename itself is still attempted.
    if (!dropped()) co_await makeParent(to);
    co_await fs_->rename(std::move(from), std::move(to));
}

// A dropped folder returns quietly before the ability check can throw. The tombstone is read again
// after mkdir, as it may have appeared during that wait.
QCoro::Task<void> ProjectStoreAccess::copyFile(std::string src, std::string dst) {
    auto self = shared_from_this();
    if (dropped()) co_return;
    if (!fs_->has(FsCapability::CopyFile)) throw FsError(FsErrorKind::Unsupported, NO_COPY);
    co_await makeParent(dst);
    if (dropped()) co_return;
    co_await fs_->copyFile(std::move(src), std::move(dst));
}

QCoro::Task<std::vector<DirEntry>> ProjectStoreAccess::readDir(std::string dir) {
    auto self = shared_from_this();
    if (!fs_->has(FsCapability::ReadDir)) co_return std::vector<DirEntry>{};
    co_return co_await fs_->readDir(std::move(dir));
}

// A missing ability, a failed query and an empty answer all become nullopt, so exportPath needs a
// single test to choose its fallback.
QCoro::Task<std::optional<std::string>> ProjectStoreAccess::downloadDir() {
    auto self = shared_from_this();
    if (!fs_->has(FsCapability::DownloadDir)) co_return std::nullopt;
    std::string dir;
    try {
        dir = co_await fs_->downloadDir();
    } catch (...) {
        co_return std::nullopt;  // the fs cannot tell
    }
    if (dir.empty()) co_return std::nullopt;
    co_return dir;
}

QCoro::Task<Json> ProjectStoreAccess::readJson(std::string path, Json fallback) {
    auto self = shared_from_this();
    co_return co_await readJsonOrRecover(fs_, std::move(path), std::move(fallback));
}

QCoro::Task<Json> ProjectStoreAccess::readJsonForRewrite(std::string path, Json fallback) {
    auto self = shared_from_this();
    // The namespace must be spelled out: the bare name would find this member function, which
    // hides the free one.
    co_return co_await reelmint::readJsonForRewrite(fs_, std::move(path), std::move(fallback));
}

QCoro::Task<std::optional<ResolvedPath>> ProjectStoreAccess::resolveWritable(std::string ref) {
    auto self = shared_from_this();
    const std::string path = normalizeSeparators(jsTrim(ref));
    // ".." must go before the containment test, whose text part would accept "/p/../x" as lying in
    // "/p". A NUL could make the file system act on a shorter name than the one checked.
    if (path.empty() || path.find('\0') != std::string::npos || hasDotDotSegment(path))
        co_return std::nullopt;
    // Both forms are welcome, but an absolute path still has to lie in the project.
    std::string full = isAbsolutePath(path) ? path : joinPath(projectDir_, path);
    const bool inside = co_await reallyInside(full);
    if (!inside) co_return std::nullopt;
    co_return ResolvedPath(std::move(full));
}

// For the project "/p", "/p/a/b.mov" becomes "a/b.mov", cut at offset 3, while "/p2/x" stays as it
// is. A relative input is returned trimmed and with "/" separators.
std::string ProjectStoreAccess::toRef(std::string_view absOrRef) const {
    std::string path = normalizeSeparators(jsTrim(absOrRef));
    if (!isAbsolutePath(path)) return path;
    // The folder itself needs its own case: isInside accepts it too, and cutting one past its end
    // would make substr throw.
    if (path == key_) return std::string();
    if (isInside(path, key_)) return path.substr(key_.size() + 1);
    return path;
}

QCoro::Task<bool> ProjectStoreAccess::writeProjectText(std::string full, std::string contents,
                                                       WriteGuard guard) {
    auto self = shared_from_this();
    if (dropped()) co_return false;
    // No second check of the tombstone is needed after this wait, because liveGuard reads it again
    // at the commit.
    co_await makeParent(full);
    co_return co_await atomicWriteText(fs_, std::move(full), std::move(contents),
                                       liveGuard(std::move(guard)));
}

}  // namespace reelmint
