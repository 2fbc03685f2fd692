#include "store/close_coordinator.h"
#include "store/projects_store.h"
#include "ui/menu/menu_bar.h"
#include "ui/menu/menu_flows.h"

namespace reelmint {

void MenuBar::saveProjectAs() {
    if (!deps_.desktopHost) return;
    if (const std::optional<std::string> id = projectId())
        fireAndForget(runSaveAs(QPointer<MenuBar>(this), *id));
}

QCoro::Task<void> runSaveAs(QPointer<MenuBar> bar, std::string projectId) {
    if (!bar) co_return;
    const ProjectsState& state = bar->deps().projects->state();
    std::string name = projectId;
    if (state.active && state.active->id == projectId) name = state.active->name;
    for (const ProjectListEntry& entry : state.projects)
        if (entry.id == projectId && !entry.name.empty()) name = entry.name;
    auto ask = askSavePath(bar->window(), QStringLiteral("Save project as"),
                           QString::fromStdString(safeFileName(name)), {});
    const std::optional<std::string> path = co_await std::move(ask);
    if (!bar || !path) co_return;
    const MenuBarDeps deps = bar->deps();
    bar->showMessage(QStringLiteral("Saving project…"));
    // Closing flushes the project's in-memory state to disk before it is copied.
    if (deps.switchTo) co_await deps.switchTo(std::nullopt);
    if (deps.coordinator->pending()) {
        // The failed-close dialog is up; the project stays open and untouched.
        if (bar) bar->showMessage({});
        co_return;
    }
    QString message;
    try {
        co_await deps.projects->saveAs(projectId, *path);
        message = QStringLiteral("Saved to ") + QString::fromStdString(*path);
    } catch (const std::exception& e) {
        // The registry still points at the old folder, so the project reopens from there.
        message = QStringLiteral("Save As failed: ") + QString::fromUtf8(e.what());
    }
    if (deps.switchTo) co_await deps.switchTo(projectId);
    if (bar) bar->showMessage(message, TOAST_LONG);
}

}  // namespace reelmint
