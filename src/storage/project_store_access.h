// One project folder seen through one FsLike: the typed operations every feature uses to
// reach a project's files (atomic JSON writes, bounded byte reads, media reference
// resolution). An instance remembers the session generation it was built in; writes of a
// deleted (tombstoned) folder are dropped.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "storage/atomic_write.h"
#include "storage/catalogue_index.h"
#include "storage/fs_like.h"
#include "storage/resolved_path.h"

namespace reelmint {

inline constexpr std::uint64_t DEFAULT_PROBE_HEAD_BYTES = 65536;

class ProjectStoreAccess : public std::enable_shared_from_this<ProjectStoreAccess> {
public:
    // Captures the project's current session generation for the instance's whole life.
    static std::shared_ptr<ProjectStoreAccess> create(std::string projectDir, FsPtr fs);

    const std::string& projectDir() const { return projectDir_; }

    // The generation captured at construction is still the project's current one.
    bool sessionLive() const;

    // Rows of internals/library.json; [] when it is missing, unreadable, not JSON or has no
    // clips array. Never throws.
    QCoro::Task<std::vector<Json>> listClips();
    // listClips, indexed: one read that many resolutions below can share.
    QCoro::Task<CataloguePtr> readCatalogue();
    // readCatalogue, or the one read last while the file's identity (inode, size,
    // modification time) is unchanged: the same pointer, not parsed again. Callers that run
    // often (after every commit) read through this.
    QCoro::Task<CataloguePtr> currentCatalogue();

    // Trusted resolution of a clip-derived reference (it may be a linked absolute path, or a
    // path through a link). A catalogue row still names a file only by catalogueRowPath.
    QCoro::Task<std::optional<std::string>> resolveRef(std::string ref);
    // resolveRef of every reference, answered in order, against one catalogue: read at most
    // once, and not at all while the file is the one (inode, size, modification time) this
    // instance last read. Files are still checked on every call.
    QCoro::Task<std::vector<std::optional<std::string>>> resolveRefs(std::vector<std::string> refs);
    // Resolution of a reference the model typed: library media (id, file name, alias) or a
    // project-relative path. Only a linked row's file may lie outside; an owned row's file
    // and a plain path must really stay inside the project (links resolved).
    QCoro::Task<std::optional<ResolvedPath>> resolveMediaRef(std::string ref);
    // The same against a catalogue already read (readCatalogue).
    QCoro::Task<std::optional<ResolvedPath>> resolveMediaRef(std::string ref,
                                                             CataloguePtr catalogue);
    // A reference the project's own timeline names: as resolveMediaRef, and also an
    // absolute path that exists (media linked in place is stored so). Never a path the
    // model typed: those go through resolveMediaRef.
    QCoro::Task<std::optional<ResolvedPath>> resolveDocumentRef(std::string ref,
                                                                CataloguePtr catalogue);
    // The catalogue id of the file at that path, else its portable form (toRef).
    QCoro::Task<std::string> toMediaRef(std::string absOrRef);
    std::string toMediaRef(std::string_view absOrRef, const CatalogueIndex& catalogue) const;
    // The on-disk path of a catalogue row, trusted no further than a model reference (a hand
    // edit or an imported bundle may have written the row): a linked row's own path, which
    // may lie anywhere; an owned row's path only when it is a safe project-relative
    // reference that really stays in the project (links resolved). nullopt otherwise.
    QCoro::Task<std::optional<std::string>> catalogueRowPath(Json row);

    std::string artifactPath(std::string_view rel) const;
    // artifactPath after creating its parent folder (nothing is created when dropped).
    QCoro::Task<std::string> prepareArtifact(std::string rel);
    // <Downloads>/<filename> when the fs knows Downloads, else an exports artifact.
    QCoro::Task<std::string> exportPath(std::string filename);

    // Pass-throughs; never dropped.
    QCoro::Task<bool> exists(std::string path);
    QCoro::Task<std::string> readText(std::string path);
    // Every symbolic link on the way resolved (FsLike::realPath); nullopt when the fs cannot.
    QCoro::Task<std::optional<std::string>> realPath(std::string path);

    // Direct write without creating the parent.
    QCoro::Task<void> writeText(std::string path, std::string contents);
    // atomicWriteText; false when dropped or abandoned.
    QCoro::Task<bool> writeTextAtomic(std::string path, std::string contents,
                                      WriteGuard guard = {});
    // Refuses a file above MAX_HEAP_READ_BYTES when its size can be learned by stat.
    QCoro::Task<QByteArray> readBytes(std::string path);
    // Without the ceiling; only the bundle writer uses it, under its own budget.
    QCoro::Task<QByteArray> readBytesForArchive(std::string path);
    // nullopt without stat, on a failed stat, or for a folder.
    QCoro::Task<std::optional<std::uint64_t>> byteSize(std::string path);
    // Kind, size and modification time; nullopt without stat or on a failed stat.
    QCoro::Task<std::optional<FileStat>> fileStat(std::string path);
    QCoro::Task<bool> isDirectory(std::string path);
    // Both create the parent first.
    QCoro::Task<void> writeBytes(std::string path, QByteArray data);
    QCoro::Task<void> writeBytesAtomic(std::string path, QByteArray data);
    // false when dropped or the fs cannot append.
    QCoro::Task<bool> appendBytes(std::string path, QByteArray data);
    // nullopt when the fs cannot probe.
    QCoro::Task<std::optional<MediaProbe>> probeMedia(
        std::string path, std::uint64_t headBytes = DEFAULT_PROBE_HEAD_BYTES);

    bool canStreamImport() const;
    bool canRename() const;
    bool canWriteBytes() const;
    bool canRescanLibrary() const;
    bool canRemove() const;

    // Never dropped, so clean-ups still run on a deleted folder; nothing without fs remove.
    QCoro::Task<void> remove(std::string path);
    // Creates the destination's parent first.
    QCoro::Task<void> rename(std::string from, std::string to);
    // Creates the destination's parent first.
    QCoro::Task<void> copyFile(std::string src, std::string dst);
    // [] when the fs cannot list; a failing listing throws.
    QCoro::Task<std::vector<DirEntry>> readDir(std::string dir);
    QCoro::Task<std::optional<std::string>> downloadDir();

    QCoro::Task<Json> readJson(std::string path, Json fallback);
    // For a read-modify-write: a file that is there but unreadable throws.
    QCoro::Task<Json> readJsonForRewrite(std::string path, Json fallback);

    // The raw fs, for the project registry, the project lock and the lock's wiring only.
    FsPtr fsForProjectRegistry() const { return fs_; }

    // A path inside the project folder (links resolved), or nullopt.
    QCoro::Task<std::optional<ResolvedPath>> resolveWritable(std::string ref);
    // The project-relative form of a path inside the project; anything else unchanged.
    std::string toRef(std::string_view absOrRef) const;
    // Creates the parent, then atomicWriteText; false when dropped or abandoned.
    QCoro::Task<bool> writeProjectText(std::string full, std::string contents,
                                       WriteGuard guard = {});

private:
    QCoro::Task<void> writeBytesVia(std::string path, QByteArray data, bool atomic);
    ProjectStoreAccess(std::string projectDir, FsPtr fs);

    struct Resolved {
        std::string path;
        bool fromCatalogue = false;  // checked by catalogueRowPath
    };
    // `catalogue` is read only when the reference needs it, when none is given.
    QCoro::Task<std::optional<Resolved>> resolveDetailed(std::string ref, CataloguePtr catalogue);
    // True when `path` really lies in the project folder, symbolic links resolved.
    QCoro::Task<bool> reallyInside(std::string path);
    bool dropped() const;
    WriteGuard liveGuard(WriteGuard guard) const;
    QCoro::Task<void> makeParent(std::string path);

    std::string projectDir_;
    std::string key_;  // projectDir with "/" separators and no trailing "/"
    FsPtr fs_;
    std::uint64_t generation_;
    CataloguePtr lastCatalogue_;
    FileStat lastCatalogueStat_;
};

using ProjectStorePtr = std::shared_ptr<ProjectStoreAccess>;

}  // namespace reelmint
