/*
 * Keeps one content widget in the shell and swaps it as the route changes: the picker for a route
 * without a project id, a notice while a project opens, then the project's splitters. Each
 * navigation goes through follow, which raises ticket_ and, for a project that is not shown yet,
 * starts runOpen as a detached coroutine. After its awaits runOpen compares its own ticket with
 * ticket_, so an open overtaken by a later navigation leaves the widgets alone.
 */
#include "app/routed_shell.h"

#include <QSplitter>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/main_window.h"
#include "app/project_close.h"
#include "app/project_documents.h"
#include "lib/async.h"
#include "lib/tovel_error.h"
#include "store/mcp_panel.h"
#include "store/projects_store.h"
#include "store/route_store.h"
#include "ui/empty.h"
#include "ui/inspector/inspector.h"
#include "ui/timeline/timeline_editor.h"

namespace reelmint {

namespace {

// The inspector's narrowest: its rows still fit label beside control.
constexpr int INSPECTOR_MIN_PX = 260;

QString shellText(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

RoutedShell::RoutedShell(RoutedShellDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("routedShell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(deps_.routes, &RouteStore::navigated, this,
            [this](const std::string& route) { follow(route); });
    // The signal reports later navigations only, so the route in force at construction is applied
    // here.
    follow(deps_.routes->current());
}

void RoutedShell::replace(QWidget* content) {
    // The old content may be the very control whose click moved the route: it goes once
    // that click has returned.
    if (content_) {
        // Hidden at once, because deleteLater leaves the widget alive until the event loop runs
        // and it would show beside the new content until then.
        content_->hide();
        content_->deleteLater();
    }
    // Cleared by hand, since the old widgets still exist and the QPointers would not be null yet.
    // A caller that installs a picker or panels must set its pointer after this call, not before.
    picker_ = nullptr;
    panels_ = nullptr;
    content_ = content;
    layout()->addWidget(content);
    content->show();
}

void RoutedShell::follow(const std::string& route) {
    const std::optional<std::string> id = currentProjectId(route);
    ++ticket_;
    if (!id) {
        shown_.reset();
        if (picker_) return;
        auto* picker = new ProjectPicker(*deps_.projects, deps_.switchTo, this, deps_.picker);
        connect(picker, &ProjectPicker::mcpRequested, picker, [] { useMcpPanel().open(); });
        replace(picker);
        picker_ = picker;
        return;
    }
    // shown_ is set only by a successful open, so repeating the route of a project still opening
    // starts over: with ticket 3 in flight the repeat runs as 4, and the open holding 3 ends
    // without effect.
    if (shown_ == id && panels_) return;
    shown_.reset();
    auto* opening = new Empty(QStringLiteral("Opening project…"), this);
    opening->setObjectName(QStringLiteral("projectOpening"));
    replace(opening);
    fireAndForget(runOpen(QPointer<RoutedShell>(this), ticket_, *id));
}

QCoro::Task<void> RoutedShell::runOpen(QPointer<RoutedShell> self, std::uint64_t ticket,
                                       std::string id) {
    ProjectsStore* projects = self->deps_.projects;
    // Copied into the coroutine frame because it is called after the first await, when the shell
    // may be gone and self null.
    const auto openDocument = self->deps_.openDocument;
    std::optional<ProjectSummary> opened;
    QString failure;
    try {
        QCoro::Task<ProjectSummary> checking = projects->open(id);
        opened = co_await std::move(checking);
        QCoro::Task<void> loading = openDocument(id);
        co_await std::move(loading);
    } catch (...) {
        failure = shellText(errorText(std::current_exception()));
        // The store's open may have filled this before the document's open threw; emptying it
        // makes opened the one test of success below.
        opened.reset();
    }
    // The route moved on meanwhile: what it shows now is another open's business.
    if (!self || self->ticket_ != ticket) co_return;
    if (!opened) {
        // The error line needs the picker that follow installs for this navigation; until then
        // picker_ is null, because the opening notice replaced any earlier picker.
        self->deps_.routes->navigate("/");
        if (self->picker_) self->picker_->showError(failure);
        co_return;
    }
    // The panels the editor has so far: the stage's place, and the inspector beside it.
    auto* panels = new QSplitter(Qt::Horizontal, self);
    panels->setObjectName(QStringLiteral("projectPanels"));
    panels->setAccessibleName(shellText(opened->name));
    panels->setChildrenCollapsible(false);
    auto* placeholder = new Empty(shellText(opened->name), panels);
    placeholder->setObjectName(QStringLiteral("projectPlaceholder"));
    panels->addWidget(placeholder);
    auto* inspector = new Inspector({}, panels);
    inspector->setMinimumWidth(INSPECTOR_MIN_PX);
    panels->addWidget(inspector);
    // Extra width goes to the placeholder; with a factor of 0 the inspector keeps its own.
    panels->setStretchFactor(0, 1);
    panels->setStretchFactor(1, 0);
    // The timeline runs along the bottom, under the other panels.
    auto* workspace = new QSplitter(Qt::Vertical, self);
    workspace->setObjectName(QStringLiteral("projectWorkspace"));
    workspace->setChildrenCollapsible(false);
    workspace->addWidget(panels);
    workspace->addWidget(new TimelineEditor(workspace));
    workspace->setStretchFactor(0, 3);
    workspace->setStretchFactor(1, 2);
    self->replace(workspace);
    // Set after replace, which clears panels_. Together with shown_ it lets follow ignore a repeat
    // of this route.
    self->panels_ = panels;
    self->shown_ = id;
}

RoutedShell* mountRoutedShell(MainWindow& window) {
    RoutedShellDeps deps;
    deps.projects = &useProjects();
    deps.routes = &useRoute();
    deps.switchTo = useProjectSwitch();
    // The registry is looked up at each open, not at mount. Without one the exception surfaces at
    // runOpen's await, and its text ends up in the picker.
    deps.openDocument = [](std::string id) -> QCoro::Task<void> {
        const ProjectDocumentRegistryPtr registry = projectDocuments();
        if (!registry) throw std::runtime_error("no project documents installed");
        QCoro::Task<ProjectDocumentPtr> opening = registry->open(std::move(id));
        co_await std::move(opening);
    };
    auto* shell = new RoutedShell(std::move(deps), window.shell());
    window.shell()->layout()->addWidget(shell);
    return shell;
}

}  // namespace reelmint
