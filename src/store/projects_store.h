// The projects store: what the project picker, the dialogs, the menu and the external agent
// bridge read and call to list, create, open, rename, copy, move and delete projects. It
// drives the project registry and publishes one state value. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "storage/project_registry.h"

namespace reelmint {

struct ProjectListEntry {
    std::string id;
    std::string name;
    std::string path;
    std::optional<std::string> lastOpenedAt;
    bool operator==(const ProjectListEntry&) const = default;
};

struct ProjectSummary {
    std::string id;
    std::string name;  // the settings' name, else the id
    std::string path;
    Json settings = Json::object();
    // {id, name, path, settings, manifest: null}
    Json toJson() const;
};

struct ProjectsState {
    std::vector<ProjectListEntry> projects;  // live, newest first
    std::optional<std::string> activeId;
    std::optional<ProjectSummary> active;  // the project opened last in this run
    bool loading = false;
    std::optional<std::string> error;
};

struct RemoveProjectResult {
    bool trashFailed = false;
    std::optional<std::string> error;
};

struct CanvasUpdate {
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> fps;
};

inline constexpr const char* REMOVE_OPEN_PROJECT_MESSAGE =
    "Switch to another project before deleting the one you're editing.";

// "This project was created by a newer version of Reelmint (project schema v<found>, this
// app supports v<current>). Update Reelmint to open it."
std::string newerSchemaMessage(int found, int current);

class ProjectsStore : public QObject {
    Q_OBJECT
public:
    // `isOpenInEditor` tells whether the editor has the project open.
    ProjectsStore(ProjectRegistry registry,
                  std::function<bool(const std::string& id)> isOpenInEditor,
                  QObject* parent = nullptr);

    const ProjectsState& state() const { return state_; }
    const ProjectRegistry& registry() const { return registry_; }

    // Repairs, reads and lists; a failure lands in `error`, never rejects.
    QCoro::Task<void> refresh();
    // Creates the project with the aspect's size ("9:16" also for an unknown aspect) and
    // registers it as active; opening it is the caller's step.
    QCoro::Task<ProjectSummary> create(std::string name, std::string aspect = "9:16",
                                       double fps = 30, std::optional<std::string> at = {});
    // The schema check and activation; only the latest open records its project.
    QCoro::Task<ProjectSummary> open(std::string id);
    QCoro::Task<void> rename(std::string id, std::string name);
    QCoro::Task<ProjectSummary> duplicate(std::string id, std::optional<std::string> name = {});
    QCoro::Task<ProjectSummary> saveAs(std::string id, std::string destDir);
    QCoro::Task<RemoveProjectResult> remove(std::string id);
    QCoro::Task<void> removePermanently(std::string id);
    QCoro::Task<void> updateSettings(std::string id, CanvasUpdate canvas);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<ProjectSummary> summaryOf(std::string id) const;
    QCoro::Task<void> refreshActive(std::string id);
    void forget(const std::string& id);
    void publish() { Q_EMIT changed(); }

    ProjectRegistry registry_;
    std::function<bool(const std::string&)> isOpenInEditor_;
    ProjectsState state_;
    std::uint64_t openTicket_ = 0;
};

// The application's store, over the data root's projects folder and registry on the local
// file system; "open in the editor" means the project has an open document.
ProjectsStore& useProjects();

}  // namespace reelmint
