// The recent-projects registry (<data root>/projects.json) and each project's settings file
// (internals/project.json), with the life of a project folder on disk: ids, locations, the
// schema check at open, deletion, the registry repairs and the staged folder copy. The data
// root and projects folder are passed in: where they are belongs to the platform layer, and
// storage never asks it.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "storage/fs_like.h"

namespace reelmint {

inline constexpr std::size_t MAX_PROJECT_ID_LENGTH = 64;
inline constexpr int PROJECT_SCHEMA_VERSION = 1;

// 1 to 64 characters of [a-z0-9_], and not a reserved device name (con, prn, aux, nul,
// com0-com9, lpt0-lpt9). The character set alone keeps <projects folder>/<id> a direct child
// of the projects folder.
bool isSafeProjectId(std::string_view id);

// The name trimmed and lower-cased, every run outside [a-z0-9] one "_", outer "_" dropped,
// "project" when nothing is left, cut to 32 characters.
std::string projectSlug(std::string_view name);

// "<slug>_<6 lower-case hex>"; always a safe id.
std::string newProjectId(std::string_view name);

// <dataRoot>/projects.json
std::string registryFileIn(std::string_view dataRoot);

// The folder the registry records for the project: its entry's absolute path with "/"
// separators and no trailing slash. nullopt for a missing, unreadable or malformed
// registry, no entry, or a path that is not absolute or names no folder ("/"). Never
// throws.
QCoro::Task<std::optional<std::string>> registeredProjectDir(FsPtr fs, std::string dataRoot,
                                                             std::string id);

// Milliseconds since the epoch; tests fix it.
using Clock = std::function<std::int64_t()>;

// ISO 8601 UTC with milliseconds ("2024-05-01T10:00:00.000Z").
std::string isoTimeMs(std::int64_t epochMs);

struct OpenProjectData {
    bool ok = false;
    Json data;       // when ok
    int tooNew = 0;  // when refused: the file's version
    int current = PROJECT_SCHEMA_VERSION;
};

struct DeleteProjectResult {
    std::string id;
    bool deleted = false;
    bool trashFailed = false;
    std::optional<std::string> error;
    std::optional<std::string> activeProjectId;
    // {id, deleted, trashFailed?, error?, active_project_id}
    Json toJson() const;
};

inline constexpr const char* TRASH_FAILED_MESSAGE = "couldn't move the project to the trash";

struct UnsafeIdRepair {
    struct Rekeyed {
        std::string from;
        std::string to;
        bool operator==(const Rekeyed&) const = default;
    };
    std::vector<Rekeyed> migrated;
    std::vector<std::string> dropped;
    std::vector<std::string> failed;
};

struct LegacyRootRepair {
    struct Repointed {
        std::string id;
        std::string to;
        bool operator==(const Repointed&) const = default;
    };
    std::vector<Repointed> repaired;
};

// Edits a JSON file's value in place, or gives a replacement.
using JsonEdit = std::function<std::optional<Json>(Json& value)>;

// Cheap to copy: coroutines take it by value.
class ProjectRegistry {
public:
    // `legacyDataFolders`: former names of the data folder, for repairLegacyRootPaths.
    ProjectRegistry(std::string projectsDir, std::string registryPath, FsPtr fs,
                    std::vector<std::string> legacyDataFolders = {});

    // The default layout: the projects folder is the project folder's parent and the
    // registry is projects.json beside that.
    static ProjectRegistry fromProjectDir(std::string_view projectDir, FsPtr fs);

    void setClock(Clock clock) { clock_ = std::move(clock); }
    std::int64_t nowMs() const;
    std::string nowIso() const { return isoTimeMs(nowMs()); }

    const std::string& projectsDir() const { return projectsDir_; }
    const std::string& registryPath() const { return registryPath_; }
    const FsPtr& fs() const { return fs_; }

    // --- Registry ---

    // Through the corrupt-file recovery read, with defaults filled: a non-number version
    // reads as 1, a missing activeProjectId as null, a non-list projects as [].
    QCoro::Task<Json> read() const;
    // Creates the registry's folder, then writes atomically with two-space indentation.
    QCoro::Task<void> write(Json registry) const;
    using RegistryEdit = JsonEdit;
    // Read, edit, write under the registry's lock; gives what was written. A registry that
    // is there but cannot be read throws rather than being replaced.
    QCoro::Task<Json> updateRegistry(RegistryEdit edit) const;
    // Drops any entry with the entry's id, appends it, and makes it active when asked.
    QCoro::Task<Json> registerProject(Json entry, bool makeActive) const;
    // Makes the project active and stamps its lastOpenedAt.
    QCoro::Task<Json> setActive(std::string id) const;

    // --- Locations ---

    // <projects folder>/<id>; throws std::invalid_argument "unsafe project id: <id>".
    std::string projectDir(std::string_view id) const;
    // The entry's absolute path (trailing "/" removed) when it has one, else projectDir(id).
    // The id is checked first.
    std::string dirIn(const Json& registry, std::string_view id) const;
    QCoro::Task<std::string> dirFor(std::string id) const;
    // The entries whose folder exists, newest lastOpenedAt first (an entry without one
    // last). An unsafe entry is probed at its stored path. The probes run together.
    QCoro::Task<std::vector<Json>> listLive() const;
    // The same over a registry already read.
    QCoro::Task<std::vector<Json>> listLiveIn(Json registry) const;

    // --- Settings ---

    // internals/project.json of the project through the recovery read; {} when missing.
    QCoro::Task<Json> readProject(std::string id) const;
    QCoro::Task<Json> readProjectAt(std::string dir) const;
    // Skipped for a tombstoned folder; else creates internals/ and writes atomically.
    QCoro::Task<void> writeProject(std::string id, Json data) const;
    QCoro::Task<void> writeProjectAt(std::string dir, Json data) const;
    // The schema check at open: a newer version is refused untouched, an older one on a
    // non-empty file is upgraded and written back under the folder's lock.
    QCoro::Task<OpenProjectData> openProjectData(std::string id) const;

    // --- Folder life ---

    // To the trash (or the .trash folder beside the projects folder when the fs has no
    // trash), or removed for good with `permanent`. A failed move leaves everything as it
    // was and reports trashFailed.
    QCoro::Task<DeleteProjectResult> deleteProject(std::string id, bool permanent = false) const;

    // --- Repairs ---

    QCoro::Task<UnsafeIdRepair> migrateUnsafeIds() const;
    QCoro::Task<LegacyRootRepair> repairLegacyRootPaths() const;
    // Both repairs under one hold of the registry's lock on one read of it, each writing
    // what it changed as it would alone; gives the registry as it stands after them.
    QCoro::Task<Json> readRepaired() const;

private:
    template <class Result>
    struct Repaired {
        Result result;
        Json registry;
    };
    // The repairs on a registry read under the lock; each writes the registry if it changed.
    QCoro::Task<Repaired<UnsafeIdRepair>> migrateUnsafeIdsIn(Json registry) const;
    QCoro::Task<Repaired<LegacyRootRepair>> repairLegacyRootPathsIn(Json registry) const;
    // One repair step on a fresh read, under the registry's lock; the step writes its changes.
    template <typename Result>
    using RepairStep = QCoro::Task<Repaired<Result>> (ProjectRegistry::*)(Json) const;
    template <typename Result>
    QCoro::Task<Result> repairUnderLock(RepairStep<Result> step) const;
    QCoro::Task<std::optional<std::string>> newestLiveSafeId(const Json& registry) const;

    std::string projectsDir_;
    std::string registryPath_;
    FsPtr fs_;
    std::vector<std::string> legacyDataFolders_;
    Clock clock_;
};

// The settings of a project as created (keys in their fixed order).
Json newProjectSettings(const std::string& id, const std::string& name, double width, double height,
                        double fps, const std::string& modelId, const std::string& now);

// Builds a project folder beside `dest` in "<dest>.tmp-<6 base-36>" with `fill`, then
// renames it onto `dest` (absent or an empty folder). A failure removes the temp folder and
// leaves `dest` as it was.
QCoro::Task<void> buildFolderStaged(FsPtr fs, std::string dest,
                                    std::function<QCoro::Task<void>(std::string staged)> fill);

// Copies the folder `from` into `to` file by file, leaving out `from`/<skip> for every
// relative path in `skip`. A link to a folder is never followed. Throws "filesystem does
// not support directory copy" without readDir and copyFile.
QCoro::Task<void> copyFolder(FsPtr fs, std::string from, std::string to,
                             std::vector<std::string> skip);

}  // namespace reelmint
