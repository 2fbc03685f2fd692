/*
 * Connects the application-wide stores to a Shell. applicationShellHooks wraps the document
 * registry and the projects store in callbacks; mountShell builds the shell with them, supplies
 * the picker panel and passes each route on as a project id. The registry is looked up when a hook
 * runs, not when the hooks are built: waiting and opening throw without one, while the two closing
 * hooks treat its absence as nothing to do.
 */
#include "app/workspace_shell.h"

#include <QVBoxLayout>
#include <stdexcept>
#include <utility>

#include "app/main_window.h"
#include "app/project_close.h"
#include "app/project_documents.h"
#include "store/close_coordinator.h"
#include "store/mcp_panel.h"
#include "store/project_switch.h"
#include "store/projects_store.h"
#include "store/route_store.h"
#include "ui/picker/project_picker.h"

namespace reelmint {

namespace {

ProjectDocumentRegistryPtr registry() {
    ProjectDocumentRegistryPtr documents = projectDocuments();
    if (!documents) throw std::runtime_error("no project documents installed");
    return documents;
}

QCoro::Task<void> waitIdle() {
    // The local stays in the coroutine frame, so the registry pointer is held across the await.
    const ProjectDocumentRegistryPtr documents = registry();
    co_await documents->whenIdle();
}

QCoro::Task<std::string> openInStore(std::string id) {
    const ProjectSummary opened = co_await useProjects().open(std::move(id));
    co_return opened.name;
}

QCoro::Task<void> openDocument(std::string id) {
    const ProjectDocumentRegistryPtr documents = registry();
    co_await documents->open(std::move(id));
}

QCoro::Task<void> closeDocument(std::string id) {
    const ProjectDocumentRegistryPtr documents = projectDocuments();
    if (!documents) co_return;
    // A failed close keeps the document in the registry, where the veto finds it.
    co_await documents->close(std::move(id));
}

}  // namespace

ShellHooks applicationShellHooks() {
    ShellHooks hooks;
    hooks.whenIdle = waitIdle;
    hooks.firstCloseFailed = []() -> std::optional<std::string> {
        const ProjectDocumentRegistryPtr documents = projectDocuments();
        if (!documents) return std::nullopt;
        const ProjectDocumentPtr failed = documents->firstCloseFailed();
        if (!failed) return std::nullopt;
        return failed->id().value();
    };
    hooks.openProject = openInStore;
    hooks.openDocument = openDocument;
    hooks.closeDocument = closeDocument;
    return hooks;
}

Shell* mountShell(MainWindow& window) {
    ShellPanels panels = defaultShellPanels();
    panels.picker = [](QWidget* parent) -> QWidget* {
        auto* picker = new ProjectPicker(useProjects(), useProjectSwitch(), parent);
        QObject::connect(picker, &ProjectPicker::mcpRequested, picker,
                         [] { useMcpPanel().open(); });
        return picker;
    };
    auto* shell = new Shell(applicationShellHooks(), useRoute(), useCloseCoordinator(),
                            std::move(panels), window.shell());
    // Everything under the update offer.
    static_cast<QVBoxLayout*>(window.shell()->layout())->addWidget(shell, 1);
    // With the shell as context, the connection ends when the shell is destroyed, so the captured
    // pointer is not used after that.
    QObject::connect(&useRoute(), &RouteStore::navigated, shell,
                     [shell](const std::string& path) { shell->setRoute(currentProjectId(path)); });
    // The connection covers later navigations only. A route without a project id passes an empty
    // optional.
    shell->setRoute(currentProjectId(useRoute().current()));
    return shell;
}

}  // namespace reelmint
