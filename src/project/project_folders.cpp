/*
 * Builds new project folders, copies existing ones and rewrites project settings. The three
 * functions that make a folder settle and check the destination, prepare what is to be written,
 * then hand a fill step to buildFolderStaged; the two that copy a project update the registry
 * last. A copy takes a snapshot of the source's catalogue and open timeline before the staged
 * build and lays it over the copied files, because the open document can change while the copy
 * runs. The settings edit goes another way: it reads and rewrites one file in place, inside
 * runProjectMutation.
 */
#include "project/project_folders.h"

#include <cmath>
#include <stdexcept>

#include "lib/numbers.h"
#include "lib/paths.h"
#include "project/open_document.h"
#include "project/project_document.h"
#include "storage/atomic_write.h"
#include "storage/json_file.h"
#include "storage/project_key.h"
#include "storage/tombstones.h"
#include "timeline/model/starter_timeline.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {

namespace {

constexpr const char* CHOOSE_FOLDER = "choose a folder for the project";
// Relative to the project root; both kinds of copy leave it out.
constexpr const char* CACHE_DIR = "internals/cache";
// Made in this order in every new project.
constexpr const char* PROJECT_SUBFOLDERS[] = {
    "library",         "internals/chat/tool_calls", "internals/chat/checkpoints",
    "internals/cache", "internals/styles",          "internals/workflows"};
// Both bounds are inclusive. The error text in createProject spells the numbers out, so a change
// here needs one there.
constexpr double MIN_PROJECT_FPS = 1;
constexpr double MAX_PROJECT_FPS = 120;

// The presence of this file is what makes a folder count as a project in checkedDestination.
std::string settingsPath(std::string_view dir) {
    return joinPath(dir, "internals", "project.json");
}

// The folder a new or re-homed project may land in: absolute, holding no project, and
// absent or empty (a rename cannot land on a full folder, and deleting the project later
// would take the other files with it).
QCoro::Task<std::string> checkedDestination(FsPtr fs, std::string at) {
    if (!isAbsolutePath(at)) throw std::invalid_argument(CHOOSE_FOLDER);
    std::string dest = projectDirPath(at);
    // Checked again because the path that gets used is the result of projectDirPath, not the one
    // passed in.
    if (!isAbsolutePath(dest)) throw std::invalid_argument(CHOOSE_FOLDER);
    const std::string name(lastPathSegment(dest));
    // Comes before the emptiness test, so a folder with a project gets its own message, and is
    // still refused where ReadDir is missing.
    const bool project = co_await fs->exists(settingsPath(dest));
    if (project) throw std::invalid_argument("there is already a project in \"" + name + "\"");
    const bool there = co_await fs->exists(dest);
    if (there && fs->has(FsCapability::ReadDir)) {
        const std::vector<DirEntry> entries = co_await fs->readDir(dest);
        if (!entries.empty())
            throw std::invalid_argument("choose an empty folder for the project (\"" + name +
                                        "\" is not empty)");
    }
    co_return dest;
}

// A fresh id whose default folder does not exist yet.
QCoro::Task<std::string> freshId(ProjectRegistry registry, std::string name) {
    // The default folder is tested even when createProject was given another destination.
    for (;;) {
        std::string id = newProjectId(name);
        const bool taken = co_await registry.fs()->exists(registry.projectDir(id));
        if (!taken) co_return id;
    }
}

// What a copy must carry from the source as it is now: the catalogue on disk and the open
// document's in-memory timeline, read with no await between, so the timeline never names
// media the catalogue copy lacks.
struct SourceState {
    // Empty when the read failed; the copy then keeps whatever the folder copy brought.
    std::optional<std::string> catalogue;
    // Empty when the project is not open or its document has made no timeline session yet; the
    // timeline file copied from disk then stands.
    std::optional<std::string> timeline;
};

QCoro::Task<SourceState> readSourceState(FsPtr fs, std::string srcDir) {
    SourceState state;
    try {
        state.catalogue = co_await fs->readTextFile(joinPath(srcDir, "internals", "library.json"));
    } catch (...) {
        // No catalogue yet: the copy has none either.
    }
    // Nothing suspends between the end of the catalogue read and the serializing below. A co_await
    // added here would let an edit run in between, and the timeline could then name media the
    // catalogue text lacks.
    if (const auto doc = openDocumentByDir(srcDir)) {
        if (const auto& session = doc->timeline())
            state.timeline = serializeTimeline(*session->current());
    }
    co_return state;
}

QCoro::Task<void> copyProjectInto(FsPtr fs, std::string srcDir, std::string staged,
                                  SourceState state) {
    std::vector<std::string> skip{CACHE_DIR};
    co_await copyFolder(fs, srcDir, staged, std::move(skip));
    // The source may have changed since the snapshot, so the copied catalogue is replaced by the
    // one that matches the timeline. A failure here fails the whole copy, unlike the timeline
    // write below.
    if (state.catalogue) {
        co_await fs->mkdir(joinPath(staged, "internals"));
        co_await fs->writeTextFile(joinPath(staged, "internals", "library.json"), *state.catalogue);
    }
    if (state.timeline) {
        try {
            co_await atomicWriteText(fs, joinPath(staged, "internals", "timeline.json"),
                                     *state.timeline);
        } catch (...) {
            // The copied file stands: older than memory, but a whole timeline.
        }
    }
}

}  // namespace

QCoro::Task<CreatedProject> createProject(ProjectRegistry registry, std::string name,
                                          ProjectCanvas canvas, std::string modelId,
                                          std::optional<std::string> at) {
    const FsPtr fs = registry.fs();
    // Only the whole part is tested: 29.97 gives 29 and passes, 0.5 gives 0 and is refused. The
    // negated test also refuses NaN, for which both comparisons are false. The settings and the
    // timeline get the untruncated value.
    const double whole = std::trunc(canvas.fps);
    if (!(whole >= MIN_PROJECT_FPS && whole <= MAX_PROJECT_FPS))
        throw std::invalid_argument("fps must be between 1 and 120 (got " +
                                    formatNumber(canvas.fps) + ")");
    std::string dest;
    if (at) dest = co_await checkedDestination(fs, *at);
    const std::string id = co_await freshId(registry, name);
    if (!at) dest = registry.projectDir(id);
    reviveProjectDir(dest);

    const std::string settings =
        toJsonText(newProjectSettings(id, name, canvas.width, canvas.height, canvas.fps, modelId,
                                      registry.nowIso()),
                   2);
    const std::string timeline =
        serializeTimeline(*emptyTimeline(canvas.width, canvas.height, canvas.fps));
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine frame, so
    // the object must outlive the task it returns. That is why it is moved into buildFolderStaged.
    auto fill = [fs, settings, timeline](std::string staged) -> QCoro::Task<void> {
        // These go first because the two files below are written into internals. No earlier step
        // makes the parents of the nested paths, so mkdir has to create them too.
        for (const char* sub :
             {"library", "internals/chat/tool_calls", "internals/chat/checkpoints",
              "internals/cache", "internals/styles", "internals/workflows"})
            co_await fs->mkdir(joinPath(staged, sub));
        co_await fs->writeTextFile(settingsPath(staged), settings);
        co_await fs->writeTextFile(joinPath(staged, "internals", "timeline.json"), timeline);
    };
    co_await buildFolderStaged(fs, dest, std::move(fill));
    co_return CreatedProject{id, dest};
}

QCoro::Task<DuplicatedProject> duplicateProject(ProjectRegistry registry, std::string srcId,
                                                std::string name) {
    const FsPtr fs = registry.fs();
    const std::string srcDir = co_await registry.dirFor(srcId);
    if (!fs->has(FsCapability::ReadDir) || !fs->has(FsCapability::CopyFile))
        throw std::runtime_error("filesystem does not support directory copy");
    const std::string id = co_await freshId(registry, name);
    const std::string dest = registry.projectDir(id);
    reviveProjectDir(dest);

    SourceState state = co_await readSourceState(fs, srcDir);
    Json settings = co_await registry.readProjectAt(srcDir);
    // Settings that are not an object are dropped, and the copy starts with just the four fields
    // set below. Otherwise the source's other fields carry over.
    if (!settings.is_object()) settings = Json::object();
    const std::string now = registry.nowIso();
    settings["id"] = id;
    settings["name"] = name;
    settings["createdAt"] = now;
    settings["modifiedAt"] = now;
    const std::string settingsText = toJsonText(settings, 2);

    auto fill = [fs, srcDir, state, settingsText](std::string staged) -> QCoro::Task<void> {
        co_await copyProjectInto(fs, srcDir, staged, state);
        // Must follow the folder copy, which brings the source's project.json with the old id in
        // it.
        co_await fs->mkdir(joinPath(staged, "internals"));
        co_await fs->writeTextFile(settingsPath(staged), settingsText);
    };
    co_await buildFolderStaged(fs, dest, std::move(fill));

    Json entry{{"id", id}, {"name", name}, {"path", dest}, {"lastOpenedAt", now}};
    co_await registry.registerProject(std::move(entry), true);
    co_return DuplicatedProject{id, name, dest};
}

QCoro::Task<SavedProjectAs> saveProjectAs(ProjectRegistry registry, std::string id,
                                          std::string destDir) {
    const FsPtr fs = registry.fs();
    if (!isAbsolutePath(destDir)) throw std::invalid_argument(CHOOSE_FOLDER);
    const std::string srcDir = co_await registry.dirFor(id);
    const std::string wanted = projectDirPath(destDir);
    // Tested before checkedDestination, which would refuse the project's own folder as already
    // holding a project. Neither disk nor registry is touched.
    if (wanted == srcDir) co_return SavedProjectAs{id, srcDir};
    const std::string dest = co_await checkedDestination(fs, destDir);
    // The added slash limits this to real subfolders: with the source at /work/film,
    // /work/film/new is refused and /work/film2 passes.
    if (dest.starts_with(srcDir + "/"))
        throw std::invalid_argument("choose a folder outside the project");
    if (!fs->has(FsCapability::ReadDir) || !fs->has(FsCapability::CopyFile))
        throw std::runtime_error("filesystem does not support directory copy");
    reviveProjectDir(dest);

    SourceState state = co_await readSourceState(fs, srcDir);
    // The settings file is copied unchanged, so the project keeps its id.
    auto fill = [fs, srcDir, state](std::string staged) -> QCoro::Task<void> {
        co_await copyProjectInto(fs, srcDir, staged, state);
    };
    co_await buildFolderStaged(fs, dest, std::move(fill));

    const std::string now = registry.nowIso();
    JsonEdit edit = [id, dest, now](Json& reg) {
        bool found = false;
        // There is no early exit, so if several entries carry this id, all of them move to the new
        // folder.
        for (Json& entry : reg["projects"]) {
            if (!entry.is_object() || entry.value("id", Json()) != id) continue;
            entry["path"] = dest;
            entry["lastOpenedAt"] = now;
            found = true;
        }
        // An unlisted project is added under its folder's name: /work/film gives "film". A listed
        // one keeps the name it has.
        if (!found)
            reg["projects"].push_back(Json{{"id", id},
                                           {"name", std::string(lastPathSegment(dest))},
                                           {"path", dest},
                                           {"lastOpenedAt", now}});
        reg["activeProjectId"] = id;
        return std::optional<Json>();
    };
    co_await registry.updateRegistry(std::move(edit));
    co_return SavedProjectAs{id, dest};
}

QCoro::Task<Json> updateProject(ProjectRegistry registry, std::string id, JsonEdit edit,
                                MutationOptions opts) {
    const std::string dir = co_await registry.dirFor(id);
    // The read happens inside the commit, so the edit works on the settings as they are when its
    // turn comes, not as they were at the call.
    auto commit = [registry, dir, edit = std::move(edit)](
                      MutationAuthorityPtr, MutationContextPtr ctx) -> QCoro::Task<Json> {
        Json data = co_await readJsonForRewrite(
            registry.fs(), joinPath(dir, "internals", "project.json"), Json::object());
        // An edit may change the data in place and return nothing, or return a value that replaces
        // it whole.
        if (std::optional<Json> replacement = edit(data)) data = std::move(*replacement);
        // Checked right before the write, after the read has suspended, so a refused commit leaves
        // the file alone. It is marked committed only once the write has succeeded.
        if (ctx) ctx->assertCanCommit();
        co_await registry.writeProjectAt(dir, data);
        if (ctx) ctx->markCommitted();
        co_return data;
    };
    co_return co_await runProjectMutation(dir, "project.settings", std::move(commit),
                                          std::move(opts));
}

}  // namespace reelmint
