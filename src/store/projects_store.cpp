/*
 * Carries out project requests against the registry and the project files, and mirrors the result
 * in one state value announced by `changed`. Calls that write do so first and then read back
 * through `refresh`, `refreshActive` or `summaryOf`, so the state shows what was stored, not what
 * was asked for. The public coroutines copy the registry before their first suspension and work on
 * that copy. `refresh` turns a failure into state, `open` records it and also throws it on, and
 * the other calls let it reach their caller.
 */
#include "store/projects_store.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "brand/brand.h"
#include "lib/json.h"
#include "lib/text.h"
#include "lib/tovel_error.h"
#include "observability/crash_watch.h"
#include "platform/data_root.h"
#include "platform/project_dir.h"
#include "project/open_document.h"
#include "project/project_folders.h"
#include "storage/local_fs.h"

namespace reelmint {

namespace {

// Gives empty text where `stringMember` finds nothing, so callers test for emptiness and never
// handle a null.
std::string stringField(const Json& object, const char* key) {
    const std::string* text = stringMember(object, key);
    return text != nullptr ? *text : std::string();
}

ProjectListEntry listEntryOf(const ProjectRegistry& registry, const Json& entry) {
    ProjectListEntry out;
    out.id = stringField(entry, "id");
    out.name = stringField(entry, "name");
    // `dirIn` looks an id up in a registry value, so the entry is wrapped in a registry of one. A
    // throw is caught here, per entry, so that one bad id can't fail the whole listing.
    try {
        out.path = registry.dirIn(Json{{"projects", Json::array({entry})}}, out.id);
    } catch (...) {
        out.path = stringField(entry, "path");  // an unsafe id: where it says it is
    }
    if (const auto at = entry.find("lastOpenedAt"); at != entry.end() && at->is_string())
        out.lastOpenedAt = at->get<std::string>();
    return out;
}

// Width and height of an aspect preset; "9:16" for anything unknown.
std::pair<double, double> presetSize(const std::string& aspect) {
    if (aspect == "16:9") return {1920, 1080};
    if (aspect == "1:1") return {1080, 1080};
    return {1080, 1920};
}

// Takes the whole project settings, whose canvas sits one level down under a key also called
// "settings". A missing or mistyped level or value gives the fallback: with {"settings":
// {"canvas": {"fps": 24}}}, "fps" gives 24 and "width" the fallback.
double canvasField(const Json& settings, const char* key, double fallback) {
    const Json* canvas = nullptr;
    if (const auto s = settings.find("settings"); s != settings.end() && s->is_object())
        if (const auto c = s->find("canvas"); c != s->end() && c->is_object()) canvas = &*c;
    if (!canvas) return fallback;
    const auto it = canvas->find(key);
    return it != canvas->end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace

Json ProjectSummary::toJson() const {
    return {
        {"id", id}, {"name", name}, {"path", path}, {"settings", settings}, {"manifest", nullptr}};
}

std::string newerSchemaMessage(int found, int current) {
    const std::string product(BRAND.displayName);
    return "This project was created by a newer version of " + product + " (project schema v" +
           std::to_string(found) + ", this app supports v" + std::to_string(current) +
           "). Update " + product + " to open it.";
}

ProjectsStore::ProjectsStore(ProjectRegistry registry,
                             std::function<bool(const std::string&)> isOpenInEditor,
                             QObject* parent)
    : QObject(parent), registry_(std::move(registry)), isOpenInEditor_(std::move(isOpenInEditor)) {}

// Publishes twice: first with `loading` set and the old list still in place, then with the
// outcome.
QCoro::Task<void> ProjectsStore::refresh() {
    const ProjectRegistry registry = registry_;
    state_.loading = true;
    publish();
    try {
        // The list and the active id both come from this one reading, so they can't describe two
        // different registry states.
        const Json current = co_await registry.readRepaired();
        const std::vector<Json> live = co_await registry.listLiveIn(current);
        // Built aside and moved in whole, so a throw while listing leaves the previous projects in
        // the state.
        std::vector<ProjectListEntry> projects;
        projects.reserve(live.size());
        for (const Json& entry : live) projects.push_back(listEntryOf(registry, entry));
        state_.projects = std::move(projects);
        const Json& active = current["activeProjectId"];
        state_.activeId = active.is_string() ? std::optional<std::string>(active.get<std::string>())
                                             : std::nullopt;
    } catch (...) {
        state_.error = errorText(std::current_exception());
    }
    state_.loading = false;
    publish();
}

QCoro::Task<ProjectSummary> ProjectsStore::create(std::string name, std::string aspect, double fps,
                                                  std::optional<std::string> at) {
    const ProjectRegistry registry = registry_;
    const auto [width, height] = presetSize(aspect);
    // The folder is created before the entry is registered; if creation throws, the registry is
    // left without an entry for it.
    const CreatedProject created =
        co_await createProject(registry, name, ProjectCanvas{width, height, fps}, "", at);
    Json entry = {{"id", created.id},
                  {"name", name.empty() ? created.id : name},
                  {"path", created.dir},
                  {"lastOpenedAt", registry.nowIso()}};
    co_await registry.registerProject(std::move(entry), true);
    co_await refresh();
    co_return co_await summaryOf(created.id);
}

// Each call takes a ticket, and only the holder of the newest one may touch the state. If A opens
// with ticket 1 and B with ticket 2 while A is still reading, A finds 1 != 2, skips the activation
// and the state, and still returns its own summary.
QCoro::Task<ProjectSummary> ProjectsStore::open(std::string id) {
    const ProjectRegistry registry = registry_;
    const std::uint64_t ticket = ++openTicket_;
    try {
        const OpenProjectData data = co_await registry.openProjectData(id);
        if (!data.ok) throw std::runtime_error(newerSchemaMessage(data.tooNew, data.current));
        if (ticket == openTicket_) co_await registry.setActive(id);
        ProjectSummary summary = co_await summaryOf(id);
        // Checked again because a newer open may have started during the two awaits above.
        if (ticket == openTicket_) {
            state_.active = summary;
            state_.activeId = id;
            state_.error.reset();
            noteSessionProject(id);
            publish();
        }
        co_return summary;
    } catch (...) {
        // An overtaken open keeps its error out of the shared state, but its own caller still gets
        // the exception.
        if (ticket == openTicket_) {
            state_.error = errorText(std::current_exception());
            publish();
        }
        throw;
    }
}

// The name lives in two places, the project's settings and its registry entry. The settings go
// first, so a failed write there leaves the registry with the old name.
QCoro::Task<void> ProjectsStore::rename(std::string id, std::string name) {
    const ProjectRegistry registry = registry_;
    const std::string now = registry.nowIso();
    JsonEdit renameSettings = [name, now](Json& settings) {
        // Settings that aren't an object are replaced by an empty one, as a string key can't be
        // set on an array or a text.
        if (!settings.is_object()) settings = Json::object();
        settings["name"] = name;
        settings["modifiedAt"] = now;
        return std::optional<Json>();
    };
    co_await updateProject(registry, id, std::move(renameSettings));
    ProjectRegistry::RegistryEdit renameEntry = [id, name](Json& reg) {
        for (Json& entry : reg["projects"])
            if (entry.is_object() && stringField(entry, "id") == id) entry["name"] = name;
        return std::optional<Json>();
    };
    co_await registry.updateRegistry(std::move(renameEntry));
    // This renews the opened project's summary; the refresh after it renews the list.
    co_await refreshActive(id);
    co_await refresh();
}

// A blank name counts as none: "  " trims to nothing, and a source called "Promo" then gives
// "Promo copy". An unnamed source lends its id instead, through `summaryOf`.
QCoro::Task<ProjectSummary> ProjectsStore::duplicate(std::string id,
                                                     std::optional<std::string> name) {
    const ProjectRegistry registry = registry_;
    std::string copyName = name ? std::string(jsTrim(*name)) : std::string();
    if (copyName.empty()) {
        const ProjectSummary source = co_await summaryOf(id);
        copyName = source.name + " copy";
    }
    const DuplicatedProject copy = co_await duplicateProject(registry, id, copyName);
    co_await refresh();
    co_return co_await summaryOf(copy.id);
}

QCoro::Task<ProjectSummary> ProjectsStore::saveAs(std::string id, std::string destDir) {
    const ProjectRegistry registry = registry_;
    co_await saveProjectAs(registry, id, std::move(destDir));
    ProjectSummary summary = co_await summaryOf(id);
    co_await refresh();
    co_return summary;
}

// Has three outcomes: a project open in the editor is refused with a message and stays untouched;
// a failed move to the trash sets `trashFailed` and leaves state and list as they were; success
// returns an empty result. Without an `isOpenInEditor_` callback no project counts as open.
QCoro::Task<RemoveProjectResult> ProjectsStore::remove(std::string id) {
    const ProjectRegistry registry = registry_;
    // Its indexing, thumbnail and session writers still hold the folder.
    if (isOpenInEditor_ && isOpenInEditor_(id))
        co_return RemoveProjectResult{false, std::string(REMOVE_OPEN_PROJECT_MESSAGE)};
    const DeleteProjectResult deleted = co_await registry.deleteProject(id);
    if (deleted.trashFailed) co_return RemoveProjectResult{true, std::string(TRASH_FAILED_MESSAGE)};
    forget(id);
    co_await refresh();
    co_return RemoveProjectResult{};
}

QCoro::Task<void> ProjectsStore::removePermanently(std::string id) {
    const ProjectRegistry registry = registry_;
    // There is no result to carry a refusal, so for an open project this returns without deleting
    // or reporting anything.
    if (isOpenInEditor_ && isOpenInEditor_(id)) co_return;
    co_await registry.deleteProject(id, true);
    forget(id);
    co_await refresh();
}

QCoro::Task<void> ProjectsStore::updateSettings(std::string id, CanvasUpdate canvas) {
    const ProjectRegistry registry = registry_;
    const std::string now = registry.nowIso();
    // The missing fields are filled inside the edit, from the very settings being edited. Setting
    // only fps 60 on a stored 1920x1080 canvas keeps that size; with no stored canvas it gives
    // 1080x1920 at 60.
    JsonEdit edit = [canvas, now](Json& settings) {
        if (!settings.is_object()) settings = Json::object();
        const double width = canvas.width.value_or(canvasField(settings, "width", 1080));
        const double height = canvas.height.value_or(canvasField(settings, "height", 1920));
        const double fps = canvas.fps.value_or(canvasField(settings, "fps", 30));
        Json& inner = settings["settings"];
        if (!inner.is_object()) inner = Json::object();
        // Replaces the whole canvas object, so the three values must be read before this; other
        // keys next to "canvas" stay.
        inner["canvas"] = {
            {"width", jsonNumber(width)}, {"height", jsonNumber(height)}, {"fps", jsonNumber(fps)}};
        settings["modifiedAt"] = now;
        return std::optional<Json>();
    };
    co_await updateProject(registry, id, std::move(edit));
    // List entries carry no canvas values, so the list needs no refresh here.
    co_await refreshActive(id);
}

QCoro::Task<ProjectSummary> ProjectsStore::summaryOf(std::string id) const {
    const ProjectRegistry registry = registry_;
    ProjectSummary summary;
    summary.id = id;
    summary.path = co_await registry.dirFor(id);
    const Json settings = co_await registry.readProjectAt(summary.path);
    // Anything but an object leaves the default empty settings, and the name then falls back to
    // the id.
    if (settings.is_object()) summary.settings = settings;
    summary.name = stringField(summary.settings, "name");
    if (summary.name.empty()) summary.name = id;
    co_return summary;
}

QCoro::Task<void> ProjectsStore::refreshActive(std::string id) {
    // Spares the disk read when the changed project isn't the opened one.
    if (!state_.active || state_.active->id != id) co_return;
    ProjectSummary summary = co_await summaryOf(id);
    // Another project may have been opened meanwhile.
    if (state_.active && state_.active->id == id) {
        state_.active = std::move(summary);
        publish();
    }
}

// The two fields are tested separately because `refresh` can set `activeId` from the registry
// while no project has been opened in this run.
void ProjectsStore::forget(const std::string& id) {
    if (state_.active && state_.active->id == id) state_.active.reset();
    if (state_.activeId == id) state_.activeId.reset();
    publish();
}

// Created on the first call and never deleted, so it stays valid through static destruction at
// exit.
ProjectsStore& useProjects() {
    static ProjectsStore* store =
        new ProjectsStore(forProjectDir(projectsRoot(), std::make_shared<LocalFs>()),
                          [](const std::string& id) { return openDocumentById(id) != nullptr; });
    return *store;
}

}  // namespace reelmint
