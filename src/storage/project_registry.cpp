/*
 * Keeps the registry file, which lists the known projects and the active one, and reads and writes
 * each project's own settings file. Each change to the registry is a whole read, edit and write
 * queued under the registry path; a deletion takes the project folder's lock inside that, never
 * the other way round. Queued operations work on a copy of the registry object, so they do not
 * depend on the caller's object staying alive. An id leads to a folder through the first entry
 * that bears it: its recorded path, or else a folder of that name under the projects folder. The
 * functions at the end build and copy whole project folders.
 */
#include "storage/project_registry.h"

#include <QDateTime>
#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_map>

#include "lib/paths.h"
#include "lib/random.h"
#include "lib/text.h"
#include "storage/atomic_write.h"
#include "storage/json_file.h"
#include "storage/project_key.h"
#include "storage/project_lock.h"
#include "storage/tombstones.h"

namespace reelmint {

namespace {

// Windows reserves these device names, so a folder called "con" could not be used normally there.
constexpr std::array<std::string_view, 4> RESERVED_NAMES = {"con", "prn", "aux", "nul"};
// With the "_" and six digits that newProjectId adds, a generated id has at most 39 characters.
constexpr std::size_t MAX_SLUG_LENGTH = 32;

bool isReservedDeviceName(std::string_view id) {
    for (std::string_view name : RESERVED_NAMES)
        if (id == name) return true;
    // The length is tested first, which makes the fourth character readable. "com1" is reserved;
    // "com" and "com10" are not.
    return id.size() == 4 && (id.starts_with("com") || id.starts_with("lpt")) && id[3] >= '0' &&
           id[3] <= '9';
}

// An absolute recorded path with "/" separators and no trailing slash, else nullopt (a bare
// root names no project folder).
std::optional<std::string> recordedPath(const Json& entry) {
    const auto path = entry.find("path");
    if (path == entry.end() || !path->is_string()) return std::nullopt;
    const std::string& text = path->get_ref<const std::string&>();
    if (!isAbsolutePath(text)) return std::nullopt;
    std::string dir = projectDirPath(text);
    // Checked again because removing trailing slashes turns "/" into an empty text.
    if (!isAbsolutePath(dir)) return std::nullopt;
    return dir;
}

// The first match wins when an id occurs twice. The pointer leads into `registry`, so it holds
// only while that object lives and its list is unchanged.
const Json* findEntry(const Json& registry, std::string_view id) {
    const auto projects = registry.find("projects");
    if (projects == registry.end() || !projects->is_array()) return nullptr;
    for (const Json& entry : *projects) {
        if (!entry.is_object()) continue;
        const auto entryId = entry.find("id");
        if (entryId != entry.end() && entryId->is_string() && *entryId == id) return &entry;
    }
    return nullptr;
}

// An entry without a usable id gives "", which isSafeProjectId refuses, so such entries take the
// unsafe path everywhere.
std::string entryId(const Json& entry) {
    if (!entry.is_object()) return {};
    const auto id = entry.find("id");
    return id != entry.end() && id->is_string() ? id->get<std::string>() : std::string();
}

std::string lastOpenedOf(const Json& entry) {
    if (!entry.is_object()) return {};
    const auto at = entry.find("lastOpenedAt");
    return at != entry.end() && at->is_string() ? at->get<std::string>() : std::string();
}

// After this, `projects` is an array and the other two keys exist, which the code below relies on
// when it indexes them. Extra keys survive. The active id may still have any type, so users of it
// test for a string.
Json withDefaults(Json registry) {
    if (!registry.is_object()) registry = Json::object();
    if (!registry.contains("version") || !registry["version"].is_number()) registry["version"] = 1;
    if (!registry.contains("activeProjectId")) registry["activeProjectId"] = nullptr;
    if (!registry.contains("projects") || !registry["projects"].is_array())
        registry["projects"] = Json::array();
    return registry;
}

Json emptyRegistry() {
    return Json{{"version", 1}, {"activeProjectId", nullptr}, {"projects", Json::array()}};
}

// Newest lastOpenedAt first; an entry without one last. Stable, so ties keep list order.
void sortNewestFirst(std::vector<Json>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
        const std::string x = lastOpenedOf(a);
        const std::string y = lastOpenedOf(b);
        // A dated entry goes before an undated one, and two undated ones compare as equal, which
        // keeps the ordering consistent for the sort.
        if (x.empty() || y.empty()) return !x.empty() && y.empty();
        // Comparing text gives time order because isoTimeMs writes UTC in a fixed-width form.
        return x > y;
    });
}

std::string settingsPathIn(std::string_view dir) {
    return joinPath(dir, "internals", "project.json");
}

// true / false, or nullopt when the probe itself failed.
QCoro::Task<std::optional<bool>> probe(FsPtr fs, std::string path) {
    // Failure is kept apart from absence so that each caller can choose: a repair must not drop an
    // entry merely because its drive did not answer.
    try {
        const bool there = co_await fs->exists(path);
        co_return std::optional<bool>(there);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace

bool isSafeProjectId(std::string_view id) {
    if (id.empty() || id.size() > MAX_PROJECT_ID_LENGTH) return false;
    for (char c : id) {
        // Leaving out separators and dots keeps a joined id directly inside the projects folder.
        // "my_film_1a2b3c" passes, while "My-Film" and "../x" fail.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!allowed) return false;
    }
    // Upper case never passes the character set, so comparing lower case covers every case.
    return !isReservedDeviceName(id);
}

std::string projectSlug(std::string_view name) {
    // Only an empty name takes the default here; a name of blanks trims to nothing and gets
    // "project" further down.
    const std::string lower = toLower(jsTrim(name.empty() ? "project" : name));
    std::string slug;
    // Each run of other characters becomes one "_", and outer ones are cut off afterwards: "My
    // Film (2)!" becomes "my_film_2_" and then "my_film_2". Every byte of a non-ASCII letter
    // counts as such a character.
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug += c;
        else if (slug.empty() || slug.back() != '_')
            slug += '_';
    }
    const auto first = slug.find_first_not_of('_');
    if (first == std::string::npos) return "project";
    slug = slug.substr(first, slug.find_last_not_of('_') - first + 1);
    // The cut comes after the trimming, so a long slug may end in "_"; the id rules allow that.
    return slug.substr(0, MAX_SLUG_LENGTH);
}

std::string newProjectId(std::string_view name) {
    // Two 16-bit draws of four digits each, of which the first six are kept.
    std::string suffix;
    for (int i = 0; i < 2; ++i) {
        // Four digits and the closing zero byte. The padding matters: draws of 0xaf and 0x3b21
        // give "00af3b21", of which "00af3b" is kept.
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04x", randomBelow(0x10000));
        suffix += digits;
    }
    // The suffix also lifts a reserved slug out of the device names, as in "con_1a2b3c". Nothing
    // here checks whether the id is already taken.
    return projectSlug(name) + "_" + suffix.substr(0, 6);
}

std::string registryFileIn(std::string_view dataRoot) {
    return joinPath(dataRoot, "projects.json");
}

QCoro::Task<std::optional<std::string>> registeredProjectDir(FsPtr fs, std::string dataRoot,
                                                             std::string id) {
    try {
        const std::string text = co_await fs->readTextFile(registryFileIn(dataRoot));
        const std::optional<Json> registry = parseJson(text);
        if (!registry || !registry->is_object()) co_return std::nullopt;
        // Unlike dirIn, this has no fallback folder: an entry without a usable recorded path gives
        // nullopt, just as an unknown id does.
        const Json* entry = findEntry(*registry, id);
        if (!entry) co_return std::nullopt;
        co_return recordedPath(*entry);
    } catch (...) {
        co_return std::nullopt;  // no registry, or none that can be read
    }
}

std::string isoTimeMs(std::int64_t epochMs) {
    // Always three millisecond digits in UTC, so that later times also compare as greater text.
    return QDateTime::fromMSecsSinceEpoch(epochMs)
        .toUTC()
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

Json DeleteProjectResult::toJson() const {
    Json out{{"id", id}, {"deleted", deleted}};
    // The two failure keys appear only when set, while the active id is always present and null
    // when there is none.
    if (trashFailed) out["trashFailed"] = true;
    if (error) out["error"] = *error;
    out["active_project_id"] = activeProjectId ? Json(*activeProjectId) : Json(nullptr);
    return out;
}

ProjectRegistry::ProjectRegistry(std::string projectsDir, std::string registryPath, FsPtr fs,
                                 std::vector<std::string> legacyDataFolders)
    : projectsDir_(projectDirPath(projectsDir)),
      registryPath_(std::move(registryPath)),
      fs_(std::move(fs)),
      legacyDataFolders_(std::move(legacyDataFolders)) {}

ProjectRegistry ProjectRegistry::fromProjectDir(std::string_view projectDir, FsPtr fs) {
    // Assumes the usual layout: for /data/projects/film the projects folder is /data/projects and
    // the registry is /data/projects.json.
    const std::string projects = parentOf(projectDirPath(projectDir));
    return ProjectRegistry(projects, registryFileIn(parentOf(projects)), std::move(fs));
}

std::int64_t ProjectRegistry::nowMs() const {
    return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<Json> ProjectRegistry::read() const {
    // Takes no lock, so a queued edit may land right after this read. Never write the result back;
    // a change belongs in updateRegistry, which reads again inside the lock.
    Json stored = co_await readJsonOrRecover(fs_, registryPath_, emptyRegistry());
    co_return withDefaults(std::move(stored));
}

QCoro::Task<void> ProjectRegistry::write(Json registry) const {
    // Takes no lock itself, because the queue is not re-entrant; callers must already hold the
    // registry's. The folder is made first, as it may not exist before the first project.
    co_await fs_->mkdir(parentOf(registryPath_));
    co_await atomicWriteText(fs_, registryPath_, toJsonText(registry, 2));
}

QCoro::Task<Json> ProjectRegistry::updateRegistry(RegistryEdit edit) const {
    // The operation starts later, from the queue, so it holds a copy instead of `this`.
    const ProjectRegistry self = *this;
    auto op = [self, edit = std::move(edit)]() -> QCoro::Task<Json> {
        Json stored = co_await readJsonForRewrite(self.fs_, self.registryPath_, emptyRegistry());
        Json registry = withDefaults(std::move(stored));
        // An edit may change the registry in place and return nullopt, or return a whole
        // replacement. If it throws, nothing is written; if it changes nothing, the file is still
        // rewritten.
        if (std::optional<Json> replacement = edit(registry)) registry = std::move(*replacement);
        co_await self.write(registry);
        co_return registry;
    };
    co_return co_await withProjectLock(registryPath_, std::move(op));
}

QCoro::Task<Json> ProjectRegistry::registerProject(Json entry, bool makeActive) const {
    const std::string id = entryId(entry);
    RegistryEdit edit = [id, entry = std::move(entry), makeActive](Json& registry) {
        Json& projects = registry["projects"];
        Json kept = Json::array();
        // Every entry with this id is left out before the new one is appended, so registering
        // again replaces the old entry, clears duplicates and moves the project to the end.
        for (Json& existing : projects)
            if (entryId(existing) != id) kept.push_back(std::move(existing));
        kept.push_back(entry);
        projects = std::move(kept);
        if (makeActive) registry["activeProjectId"] = id;
        return std::optional<Json>();
    };
    co_return co_await updateRegistry(std::move(edit));
}

QCoro::Task<Json> ProjectRegistry::setActive(std::string id) const {
    // Taken before queueing, so the entry records when the project was opened, not when the lock
    // came free.
    const std::string now = nowIso();
    RegistryEdit edit = [id, now](Json& registry) {
        // Set without checking that an entry has this id; migrateUnsafeIdsIn later replaces an
        // active id that has none.
        registry["activeProjectId"] = id;
        for (Json& entry : registry["projects"])
            if (entryId(entry) == id) entry["lastOpenedAt"] = now;
        return std::optional<Json>();
    };
    co_return co_await updateRegistry(std::move(edit));
}

std::string ProjectRegistry::projectDir(std::string_view id) const {
    // An id becomes a path segment here, so a malformed one must throw before it is joined.
    if (!isSafeProjectId(id)) throw std::invalid_argument("unsafe project id: " + std::string(id));
    return joinPath(projectsDir_, id);
}

std::string ProjectRegistry::dirIn(const Json& registry, std::string_view id) const {
    // Worked out first so that an unsafe id throws even when its entry records a valid path.
    std::string fallback = projectDir(id);
    const Json* entry = findEntry(registry, id);
    if (!entry) return fallback;
    return recordedPath(*entry).value_or(std::move(fallback));
}

QCoro::Task<std::string> ProjectRegistry::dirFor(std::string id) const {
    projectDir(id);  // an unsafe id throws before the registry is read
    const Json registry = co_await read();
    co_return dirIn(registry, id);
}

QCoro::Task<std::vector<Json>> ProjectRegistry::listLive() const {
    const Json registry = co_await read();
    co_return co_await listLiveIn(registry);
}

QCoro::Task<std::vector<Json>> ProjectRegistry::listLiveIn(Json registry) const {
    // The folder an id resolves to is its first entry's, as dirIn finds it; looking each
    // up by scanning the list would cost a scan per entry.
    std::unordered_map<std::string, std::optional<std::string>> firstRecorded;
    std::vector<Json> entries;
    std::vector<std::string> dirs;
    for (Json& entry : registry["projects"]) {
        if (!entry.is_object()) continue;
        const std::string id = entryId(entry);
        std::optional<std::string> dir;
        if (isSafeProjectId(id)) {
            // Keeps the first entry's result and ignores later ones. If the first "film" entry
            // records no path and the second records /x/film, both resolve to the default folder.
            const auto first = firstRecorded.try_emplace(id, recordedPath(entry)).first;
            dir = first->second.value_or(projectDir(id));
        } else {
            // An unsafe id has no default folder, as projectDir would throw, so only a recorded
            // path can keep such an entry in the list.
            dir = recordedPath(entry);
        }
        if (!dir) continue;
        // Both lists grow together, so the answer at index i below belongs to entry i.
        entries.push_back(std::move(entry));
        dirs.push_back(std::move(*dir));
    }
    // All folders are asked about in one call rather than one await per entry. A probe that failed
    // hides its project from this list only; the registry stays as it is.
    const std::vector<std::optional<bool>> there = co_await fs_->existsEach(std::move(dirs));
    std::vector<Json> live;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (there[i].value_or(false)) live.push_back(std::move(entries[i]));
    sortNewestFirst(live);
    co_return live;
}

QCoro::Task<Json> ProjectRegistry::readProject(std::string id) const {
    const std::string dir = co_await dirFor(std::move(id));
    co_return co_await readProjectAt(dir);
}

QCoro::Task<Json> ProjectRegistry::readProjectAt(std::string dir) const {
    co_return co_await readJsonOrRecover(fs_, settingsPathIn(dir), Json::object());
}

QCoro::Task<void> ProjectRegistry::writeProject(std::string id, Json data) const {
    // No folder lock is taken here, so a caller that reads, changes and writes back must hold it
    // around the whole sequence.
    const std::string dir = co_await dirFor(std::move(id));
    co_await writeProjectAt(dir, std::move(data));
}

QCoro::Task<void> ProjectRegistry::writeProjectAt(std::string dir, Json data) const {
    // A deleted folder is skipped silently; otherwise a late save would create it again through
    // the mkdir below.
    if (isProjectDirDead(dir)) co_return;
    co_await fs_->mkdir(joinPath(dir, "internals"));
    co_await atomicWriteText(fs_, settingsPathIn(dir), toJsonText(data, 2));
}

QCoro::Task<OpenProjectData> ProjectRegistry::openProjectData(std::string id) const {
    const std::string dir = co_await dirFor(std::move(id));
    Json data = co_await readProjectAt(dir);
    const auto stored = data.is_object() ? data.find("schemaVersion") : data.end();
    const bool hasNumber = data.is_object() && stored != data.end() && stored->is_number();
    // A missing or non-numeric version counts as the current one, so such a file is neither
    // refused nor stamped.
    const double version = hasNumber ? stored->get<double>() : PROJECT_SCHEMA_VERSION;
    OpenProjectData out;
    // Settings from a newer version are not handed out, so the caller cannot save them back in an
    // older form.
    if (version > PROJECT_SCHEMA_VERSION) {
        out.tooNew = static_cast<int>(version);
        co_return out;
    }
    out.ok = true;
    // An empty object is the fallback that readProjectAt passes, so opening a project without
    // settings does not create a file.
    if (version < PROJECT_SCHEMA_VERSION && data.is_object() && !data.empty()) {
        // No upgrade steps exist yet; the stamp alone brings the file to the current version.
        data["schemaVersion"] = PROJECT_SCHEMA_VERSION;
        const ProjectRegistry self = *this;
        auto op = [self, dir, data]() -> QCoro::Task<void> {
            co_await self.writeProjectAt(dir, data);
        };
        co_await withProjectLock(dir, std::move(op));
    }
    out.data = std::move(data);
    co_return out;
}

QCoro::Task<std::optional<std::string>> ProjectRegistry::newestLiveSafeId(
    const Json& registry) const {
    // The caller must keep `registry` alive until this task ends, since it is held by reference
    // across the awaits below.
    std::vector<Json> entries;
    for (const Json& entry : registry["projects"])
        if (isSafeProjectId(entryId(entry))) entries.push_back(entry);
    sortNewestFirst(entries);
    for (const Json& entry : entries) {
        const std::string id = entryId(entry);
        // Probed one at a time, newest first, stopping at the first folder that exists. A failed
        // probe passes over the project rather than making an uncertain one active.
        const std::optional<bool> there = co_await probe(fs_, dirIn(registry, id));
        if (there.value_or(false)) co_return std::optional<std::string>(id);
    }
    co_return std::nullopt;
}

QCoro::Task<DeleteProjectResult> ProjectRegistry::deleteProject(std::string id,
                                                                bool permanent) const {
    const ProjectRegistry self = *this;
    // The registry lock is held for the whole deletion, with the folder's lock taken inside it, so
    // no other registry edit can run between removing the folder and dropping its entry.
    auto op = [self, id, permanent]() -> QCoro::Task<DeleteProjectResult> {
        Json stored = co_await readJsonForRewrite(self.fs_, self.registryPath_, emptyRegistry());
        Json registry = withDefaults(std::move(stored));
        DeleteProjectResult out;
        out.id = id;
        if (registry["activeProjectId"].is_string())
            out.activeProjectId = registry["activeProjectId"].get<std::string>();
        // An unsafe or unlisted id touches nothing: `deleted` stays unset and the active id is
        // reported as stored.
        if (!isSafeProjectId(id) || !findEntry(registry, id)) co_return out;

        const std::string dir = self.dirIn(registry, id);
        auto removeFolder = [self, dir, id, permanent]() -> QCoro::Task<std::optional<bool>> {
            const bool existed = co_await self.fs_->exists(dir);
            // A folder that is already gone is no failure: false leads to `deleted` being false,
            // yet the entry is still removed below.
            if (!existed) co_return std::optional<bool>(false);
            const FsPtr& fs = self.fs_;
            if (permanent) {
                // A failure in the permanent branch leaves as an exception and the registry is not
                // written, while the branch below turns its failures into a result.
                if (!fs->has(FsCapability::Remove))
                    throw std::runtime_error("filesystem does not support delete");
                co_await fs->remove(dir);
            } else {
                try {
                    // Falls from the system trash to a move into our own bin, and to real removal
                    // only when the file system offers neither. A trash call that fails does not
                    // try the next way.
                    if (fs->has(FsCapability::Trash)) {
                        co_await fs->trash(dir);
                    } else if (fs->has(FsCapability::Rename)) {
                        // The bin lies beside the projects folder, and the time keeps repeated
                        // deletions of one id apart: film deleted at 1700000000000 goes to
                        // /data/.trash/film-1700000000000.
                        const std::string bin = joinPath(parentOf(self.projectsDir_), ".trash");
                        co_await fs->mkdir(bin);
                        co_await fs->rename(dir,
                                            joinPath(bin, id + "-" + std::to_string(self.nowMs())));
                    } else if (fs->has(FsCapability::Remove)) {
                        co_await fs->remove(dir);
                    } else {
                        throw std::runtime_error("filesystem does not support delete");
                    }
                } catch (...) {
                    // An empty result means the folder could not be moved away, as distinct from
                    // false for one that was not there.
                    co_return std::nullopt;
                }
            }
            co_return std::optional<bool>(true);
        };
        // Waits for operations already queued on this folder, so it is not taken away in the
        // middle of a save.
        const std::optional<bool> existed = co_await withProjectLock(dir, std::move(removeFolder));
        // The entry stays in the registry, so the project remains listed and can be deleted again.
        if (!existed) {
            out.trashFailed = true;
            out.error = TRASH_FAILED_MESSAGE;
            co_return out;
        }
        // From now on writeProjectAt ignores this folder.
        markProjectDirDead(dir);
        out.deleted = *existed;

        Json kept = Json::array();
        for (Json& entry : registry["projects"])
            if (entryId(entry) != id) kept.push_back(std::move(entry));
        registry["projects"] = std::move(kept);
        // Another project being active is left alone. The successor is searched for after the
        // entry is dropped, so the deleted id cannot be chosen again.
        if (out.activeProjectId == id) {
            out.activeProjectId = co_await self.newestLiveSafeId(registry);
            registry["activeProjectId"] =
                out.activeProjectId ? Json(*out.activeProjectId) : Json(nullptr);
        }
        co_await self.write(registry);
        co_return out;
    };
    co_return co_await withProjectLock(registryPath_, std::move(op));
}

// Runs one repair step on a fresh read inside the registry lock and gives only its result. The
// step gets the registry by value and writes it itself if needed, which lets readRepaired chain
// the same steps under a single lock.
template <typename Result>
QCoro::Task<Result> ProjectRegistry::repairUnderLock(RepairStep<Result> step) const {
    const ProjectRegistry self = *this;
    auto op = [self, step]() -> QCoro::Task<Result> {
        Json stored = co_await readJsonForRewrite(self.fs_, self.registryPath_, emptyRegistry());
        Repaired<Result> done = co_await (self.*step)(withDefaults(std::move(stored)));
        co_return std::move(done.result);
    };
    co_return co_await withProjectLock(registryPath_, std::move(op));
}

QCoro::Task<UnsafeIdRepair> ProjectRegistry::migrateUnsafeIds() const {
    co_return co_await repairUnderLock<UnsafeIdRepair>(&ProjectRegistry::migrateUnsafeIdsIn);
}

QCoro::Task<ProjectRegistry::Repaired<UnsafeIdRepair>> ProjectRegistry::migrateUnsafeIdsIn(
    Json registry) const {
    UnsafeIdRepair out;
    const Json& active = registry["activeProjectId"];

    bool allSafe = true;
    for (const Json& entry : registry["projects"])
        allSafe = allSafe && isSafeProjectId(entryId(entry));
    bool activeFine = active.is_null();
    if (active.is_string()) {
        const std::string activeId = active.get<std::string>();
        if (isSafeProjectId(activeId) && findEntry(registry, activeId)) {
            const std::optional<bool> there = co_await probe(fs_, dirIn(registry, activeId));
            activeFine = there.value_or(false);
        }
    }
    // The common case ends here without a write: every id is safe, and the active id is null or
    // belongs to a listed project whose folder exists.
    if (allSafe && activeFine)
        co_return Repaired<UnsafeIdRepair>{std::move(out), std::move(registry)};

    // Gathered from the whole list first, so a renamed entry cannot collide with a safe id that
    // comes later.
    std::vector<std::string> taken;
    for (const Json& entry : registry["projects"])
        if (isSafeProjectId(entryId(entry))) taken.push_back(entryId(entry));
    std::optional<std::string> activeId;
    if (active.is_string()) activeId = active.get<std::string>();

    Json kept = Json::array();
    for (Json& entry : registry["projects"]) {
        const std::string id = entryId(entry);
        if (isSafeProjectId(id)) {
            kept.push_back(std::move(entry));
            continue;
        }
        const std::optional<std::string> path =
            entry.is_object() ? recordedPath(entry) : std::nullopt;
        const std::string segment = path ? std::string(lastPathSegment(*path)) : "";
        // An entry is renamed only when its folder lies directly in the projects folder and has a
        // safe, unused name. Id "My-Film" at /data/projects/my_film becomes "my_film", while one
        // at /other/my_film is dropped. Dropping removes the entry and does not touch the folder.
        const bool candidate = path && isSafeProjectId(segment) &&
                               *path == joinPath(projectsDir_, segment) &&
                               std::find(taken.begin(), taken.end(), segment) == taken.end();
        if (!candidate) {
            out.dropped.push_back(id);
            continue;
        }
        const std::optional<bool> there = co_await probe(fs_, *path);
        // The probe gave no answer, so the entry stays unchanged and a later run can decide.
        if (!there) {
            out.failed.push_back(id);
            kept.push_back(std::move(entry));
            continue;
        }
        if (!*there) {
            out.dropped.push_back(id);
            continue;
        }
        entry["id"] = segment;
        // The active id follows its entry to the new name.
        if (activeId == id) activeId = segment;
        // Claims the name at once, so a second unsafe entry for the same folder is dropped instead
        // of becoming a duplicate.
        taken.push_back(segment);
        out.migrated.push_back({id, segment});
        kept.push_back(std::move(entry));
    }
    registry["projects"] = std::move(kept);

    bool activeKept = false;
    // Checked anew, because the active entry may have been renamed or dropped above.
    if (activeId && isSafeProjectId(*activeId) && findEntry(registry, *activeId)) {
        const std::optional<bool> there = co_await probe(fs_, dirIn(registry, *activeId));
        activeKept = there.value_or(false);
    }
    // An active id that no longer leads to an existing folder gives way to the newest project that
    // does, or to null. Without a text id at all, null is written and no substitute is sought.
    if (activeId && !activeKept) {
        const std::optional<std::string> newest = co_await newestLiveSafeId(registry);
        registry["activeProjectId"] = newest ? Json(*newest) : Json(nullptr);
    } else {
        registry["activeProjectId"] = activeId ? Json(*activeId) : Json(nullptr);
    }
    co_await write(registry);
    co_return Repaired<UnsafeIdRepair>{std::move(out), std::move(registry)};
}

QCoro::Task<LegacyRootRepair> ProjectRegistry::repairLegacyRootPaths() const {
    LegacyRootRepair out;
    // Without old folder names there is nothing to match, so neither the lock nor the file is
    // touched.
    if (legacyDataFolders_.empty()) co_return out;
    co_return co_await repairUnderLock<LegacyRootRepair>(&ProjectRegistry::repairLegacyRootPathsIn);
}

QCoro::Task<ProjectRegistry::Repaired<LegacyRootRepair>> ProjectRegistry::repairLegacyRootPathsIn(
    Json registry) const {
    LegacyRootRepair repairs;
    for (Json& entry : registry["projects"]) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
        const std::string path = projectDirPath(entry["path"].get<std::string>());
        const std::string lower = asciiLower(path);
        const std::string segment(lastPathSegment(path));
        if (segment.empty()) continue;
        bool matches = false;
        for (const std::string& legacy : legacyDataFolders_) {
            // Compared in lower case: with the old name "Old", the path /home/Old/Projects/film
            // ends in "/old/projects/film" and matches. The size test asks for something before
            // that tail.
            const std::string tail = "/" + asciiLower(legacy) + "/projects/" + asciiLower(segment);
            matches = matches || (lower.size() > tail.size() && lower.ends_with(tail));
        }
        if (!matches) continue;
        const std::string candidate = joinPath(projectsDir_, segment);
        const std::optional<bool> recordedThere = co_await probe(fs_, path);
        // The two probes read doubt in opposite ways: an unanswered one here counts as present,
        // and one for the new place counts as absent. The path therefore changes only when the old
        // folder is known to be gone and the new one is known to exist.
        if (recordedThere.value_or(true)) continue;
        const std::optional<bool> candidateThere = co_await probe(fs_, candidate);
        if (!candidateThere.value_or(false)) continue;
        entry["path"] = candidate;
        repairs.repaired.push_back({entryId(entry), candidate});
    }
    // Unlike the id repair after its early exit, this writes only when a path changed.
    if (!repairs.repaired.empty()) co_await write(registry);
    co_return Repaired<LegacyRootRepair>{std::move(repairs), std::move(registry)};
}

QCoro::Task<Json> ProjectRegistry::readRepaired() const {
    const ProjectRegistry self = *this;
    // Both repairs share one lock and one read, since calling the public versions from here would
    // wait on this same queue forever.
    auto op = [self]() -> QCoro::Task<Json> {
        Json stored = co_await readJsonForRewrite(self.fs_, self.registryPath_, emptyRegistry());
        Json registry = withDefaults(std::move(stored));
        // Old paths are put right first: the id repair accepts only folders inside the projects
        // folder, so an unsafe entry still bearing its old path would be dropped.
        if (!self.legacyDataFolders_.empty()) {
            Repaired<LegacyRootRepair> legacy =
                co_await self.repairLegacyRootPathsIn(std::move(registry));
            registry = std::move(legacy.registry);
        }
        Repaired<UnsafeIdRepair> migrated = co_await self.migrateUnsafeIdsIn(std::move(registry));
        co_return std::move(migrated.registry);
    };
    co_return co_await withProjectLock(registryPath_, std::move(op));
}

Json newProjectSettings(const std::string& id, const std::string& name, double width, double height,
                        double fps, const std::string& modelId, const std::string& now) {
    Json canvas = {
        {"width", jsonNumber(width)}, {"height", jsonNumber(height)}, {"fps", jsonNumber(fps)}};
    Json settings = {{"canvas", std::move(canvas)},
                     {"model_id", modelId},
                     {"active_style", ""},
                     {"active_workflow", ""},
                     {"planning_mode", "beats"}};
    // An empty name falls back to the id. Storing the schema version from the start means
    // openProjectData has nothing to stamp at this version.
    return Json{{"id", id},
                {"name", name.empty() ? id : name},
                {"schemaVersion", PROJECT_SCHEMA_VERSION},
                {"createdAt", now},
                {"modifiedAt", now},
                {"activeTimeline", "timeline.json"},
                {"settings", std::move(settings)}};
}

QCoro::Task<void> buildFolderStaged(FsPtr fs, std::string dest,
                                    std::function<QCoro::Task<void>(std::string staged)> fill) {
    // `fill` must write only to the path it is given; the destination is not touched until the
    // rename, so a failed build leaves no half-made folder there.
    const std::string staged = bytesTempPath(dest);
    std::exception_ptr failure;
    try {
        co_await fs->mkdir(staged);
        co_await fill(staged);
        // Lands on an absent or empty folder in one step; a full one refuses it.
        co_await fs->rename(staged, dest);
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a handler, and the cleanup has
        // to await.
        failure = std::current_exception();
    }
    if (!failure) co_return;
    try {
        co_await fs->remove(staged);
    } catch (...) {
        // Already gone, or never made; the original failure is what matters.
    }
    // The caller sees the first error, whether or not the cleanup worked.
    std::rethrow_exception(failure);
}

namespace {

QCoro::Task<void> copyInto(FsPtr fs, std::string from, std::string to, std::string rel,
                           std::string realRoot, std::vector<std::string> skip) {
    const std::vector<DirEntry> entries = co_await fs->readDir(from);
    for (const DirEntry& item : entries) {
        // Paths to skip are compared relative to the copied root and must match exactly:
        // "internals/.lock" leaves out that one file, and "internals" leaves out the folder with
        // everything below it.
        const std::string childRel = rel.empty() ? item.name : joinPath(rel, item.name);
        if (std::find(skip.begin(), skip.end(), childRel) != skip.end()) continue;
        const std::string source = joinPath(from, item.name);
        const std::string target = joinPath(to, item.name);
        if (!item.isDirectory) {
            co_await fs->copyFile(source, target);
            continue;
        }
        if (!realRoot.empty()) {
            // A folder whose real path lies elsewhere is a link: following it could loop
            // forever or copy data from outside the project.
            const std::string real = co_await fs->realPath(source);
            // With the root at /p, a link /p/a leading back to /p resolves to /p instead of /p/a
            // and is left out.
            if (real != joinPath(realRoot, childRel)) continue;
        }
        co_await fs->mkdir(target);
        // The target folder has to exist before its children are copied into it. The resolved root
        // is passed down unchanged, so each level is checked against the same base.
        co_await copyInto(fs, source, target, childRel, realRoot, skip);
    }
}

}  // namespace

QCoro::Task<void> copyFolder(FsPtr fs, std::string from, std::string to,
                             std::vector<std::string> skip) {
    // Checked before anything is made, so an unsupported file system leaves no empty target
    // behind. A copy that fails later leaves what it has written; run as the fill step of
    // buildFolderStaged, it gets that function's cleanup.
    if (!fs->has(FsCapability::ReadDir) || !fs->has(FsCapability::CopyFile))
        throw std::runtime_error("filesystem does not support directory copy");
    std::string realRoot;
    // Resolved once, so a root that is itself reached through a link still matches its children.
    // Without this ability the text stays empty and copyInto follows every folder unchecked.
    if (fs->has(FsCapability::RealPath)) realRoot = co_await fs->realPath(from);
    co_await fs->mkdir(to);
    co_await copyInto(fs, from, to, "", realRoot, std::move(skip));
}

}  // namespace reelmint
