/*
 * Builds the window's menus, the widgets in the bar's corner and the dialogs behind the items, and
 * keeps them in step with the stores. After the constructor's first sync, route, project and
 * editor changes run sync again, which enables the items and then refreshes the pane labels and
 * the corner. Export and sign-in changes refresh the corner alone. A triggered item runs its
 * function from a later turn of the event loop, and long work is started as a coroutine that
 * reports back through showMessage.
 */
#include "ui/menu/menu_bar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <memory>
#include <tuple>

#include "brand/brand.h"
#include "lib/async.h"
#include "lib/numbers.h"
#include "platform/exit_request.h"
#include "store/auth_store.h"
#include "store/close_coordinator.h"
#include "store/editor/editor_commands.h"
#include "store/editor/editor_store.h"
#include "store/export_job.h"
#include "store/mcp_panel.h"
#include "store/projects_store.h"
#include "store/route_store.h"
#include "timeline/model/time_units.h"
#include "ui/button.h"
#include "ui/export_dialog.h"
#include "ui/menu/menu_dialogs.h"
#include "ui/menu/menu_flows.h"
#include "ui/menu/toast.h"
#include "ui/picker/new_project_dialog.h"
#include "ui/picker/open_project_dialog.h"
#include "ui/report_problem_dialog.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// Each arg call fills the lowest place numbers still open, so the order of the calls has to follow
// the numbering: %1 and %2 are the bar's background and the edge, %3 the font size, and so on to
// %11. The accent is written with HexArgb because a plain name() would drop its 0.8 alpha.
QString menuStyle() {
    const QString edge = theme::EDGE.toQColor().name();
    return QStringLiteral(
               "QMenuBar { background: %1; border-bottom: 1px solid %2; font-size: %3px; color: %4;"
               " padding: 0; }"
               "QMenuBar::item { background: transparent; padding: 4px 10px; }"
               "QMenuBar::item:selected, QMenuBar::item:pressed { background: %5; }"
               "QMenu { background: %6; border: 1px solid %2; border-radius: %7px;"
               " padding: 4px; min-width: %8px; font-size: %3px; color: %4; }"
               "QMenu::item { padding: 4px 16px 4px 10px; border-radius: %9px; }"
               "QMenu::item:selected:enabled { background: %10; color: white; }"
               "QMenu::item:disabled { color: %11; }"
               "QMenu::separator { height: 1px; background: %2; margin: 4px 2px; }")
        .arg(theme::GREY_950.toQColor().name(), edge)
        .arg(theme::TEXT_SMALL)
        .arg(theme::INK.toQColor().name(), theme::RAISED.toQColor().name(),
             theme::PANEL.toQColor().name())
        .arg(theme::RADIUS_LARGE)
        .arg(MENU_MIN_WIDTH)
        .arg(theme::RADIUS_SMALL)
        .arg(theme::ACCENT.toQColor(0.8).name(QColor::HexArgb), theme::GREY_600.toQColor().name());
}

// The numbers, not their position in the text, decide what goes where: %3 is the chip's amber and
// %4 the badge's highlight, though %4 appears first. The badge's own colour rule must follow the
// shared one, since the later of two equally specific rules wins.
QString cornerStyle() {
    return QStringLiteral(
               "QPushButton#exportBadge, QPushButton#signIn { background: transparent; border: "
               "none;"
               " color: %1; font-size: %2px; padding: 0 8px; }"
               "QPushButton#exportBadge { color: %4; }"
               "QPushButton#exportBadge:hover, QPushButton#signIn:hover { color: white; }"
               "QLabel#unsavedChip { color: %3; font-size: %2px; padding: 0 8px; }")
        .arg(theme::INK.toQColor().name())
        .arg(theme::TEXT_SMALL)
        .arg(theme::AMBER_LIGHT.toQColor().name(), theme::HIGHLIGHT.toQColor().name());
}

// Whatever is not "library" or "inspector" gets the last label, which is how the pane id "chat"
// comes to read "Assistant".
std::string paneLabel(const std::string& pane) {
    if (pane == "library") return "Library";
    if (pane == "inspector") return "Inspector";
    return "Assistant";
}

}  // namespace

MenuBar::MenuBar(QMainWindow* window, MenuBarDeps deps)
    : QObject(window), window_(window), deps_(std::move(deps)) {
    // The stores left out by the caller are filled in before the connects and the first sync use
    // them. The auth store has no default and may stay null, so its uses test for it.
    if (!deps_.coordinator) deps_.coordinator = &useCloseCoordinator();
    if (!deps_.projects) deps_.projects = &useProjects();
    if (!deps_.routes) deps_.routes = &useRoute();
    build();

    toast_ = new Toast(window);
    exportDialog_ = new ExportDialog(
        window, [] {}, [this](ExportSettings settings) { startExport(std::move(settings)); });
    exportDialog_->hide();
    // The report coroutine gets a QPointer rather than this, because it may still be waiting when
    // the bar is destroyed.
    reportDialog_ = new ReportProblemDialog(
        window, [] {},
        [self = QPointer<MenuBar>(this)](std::string note) -> QCoro::Task<bool> {
            return sendReport(self, std::move(note));
        });
    reportDialog_->hide();
    mcpDialog_ = buildMcpDialog(window);
    mcpDialog_->hide();

    // With this as the context object, Qt drops the connections when the bar is destroyed, so no
    // lambda runs on a dead bar.
    connect(deps_.routes, &RouteStore::navigated, this, [this] { sync(); });
    connect(deps_.projects, &ProjectsStore::changed, this, [this] { sync(); });
    connect(&useExportJob(), &ExportJobStore::changed, this, [this] { syncCorner(); });
    connect(&useMcpPanel(), &McpPanelStore::changed, this, [this] { syncMcpDialog(); });
    if (deps_.auth) connect(deps_.auth, &AuthStore::statusChanged, this, [this] { syncCorner(); });
    // What the items and the chip read of the frontmost project's editor.
    editor_ = useEditor<std::tuple<bool, bool, bool>>(
        [](const EditorState& state) {
            // Three flags are enough here: the callback ignores their values, and sync reads the
            // editor's state afresh.
            return std::tuple<bool, bool, bool>(state.selection.has_value(),
                                                state.clipboard.has_value(), state.dirty);
        },
        [this](const std::tuple<bool, bool, bool>&) { sync(); });
    if (deps_.hooks.installPaneKeys) deps_.hooks.installPaneKeys(window);
    // Sets the items, pane labels and corner once, without waiting for a first signal. It needs
    // the finished build, as it uses the stored actions without null checks.
    sync();
}

MenuBar::~MenuBar() = default;

// Null once the main window has been destroyed, since the pointer is a QPointer.
QWidget* MenuBar::window() const {
    return window_;
}

// Creates the menus from left to right, then the corner. The actions that a sync changes later are
// kept in fields; the others, such as New Project, stay enabled. Their lambdas may name dialogs
// that do not exist yet, because they read the fields when the item runs.
void MenuBar::build() {
    QMenuBar* bar = window_->menuBar();
    bar->setStyleSheet(menuStyle());
    // Keeps the bar inside the window on platforms with a global menu bar, where the style sheet
    // and the corner widget would not show.
    bar->setNativeMenuBar(false);
    bar->setFixedHeight(MENU_BAR_HEIGHT);
    auto addMenu = [&](const QString& title) {
        QMenu* menu = bar->addMenu(title);
        menu->setObjectName(title);
        menus_.push_back(menu);
        return menu;
    };

    QMenu* file = addMenu(QStringLiteral("File"));
    add(file, QStringLiteral("New Project…"), QStringLiteral("Ctrl+N"),
        [this] { openNewProject(); });
    add(file, QStringLiteral("Open Project…"), QStringLiteral("Ctrl+O"),
        [this] { openOpenProject(); });
    saveAs_ = add(file, QStringLiteral("Save Project As…"), {}, [this] { saveProjectAs(); });
    file->addSeparator();
    importLink_ = add(file, QStringLiteral("Import Media…"), {}, [this] { importByLink(); });
    importCopy_ = add(file, QStringLiteral("Import Media (copy into project)…"), {},
                      [this] { importByCopy(); });
    file->addSeparator();
    exportVideo_ =
        add(file, QStringLiteral("Export Video (.mp4)…"), {}, [this] { exportDialog_->open(); });
    exportBundle_ =
        add(file, QStringLiteral("Export Project Bundle (.zip)…"), {}, [this] { exportBundle(); });
    file->addSeparator();
    closeProject_ = add(file, QStringLiteral("Close Project"), {}, [this] {
        // No id means that no other project is to be opened after this one.
        if (deps_.switchTo) fireAndForget(deps_.switchTo(std::nullopt));
    });
    // Exit is left out altogether without a desktop host, while Save As and the copy import are
    // present but disabled by sync.
    if (deps_.desktopHost) {
        file->addSeparator();
        add(file, QStringLiteral("Exit"), QStringLiteral("Alt+F4"), [] { requestExit(); });
    }

    QMenu* edit = addMenu(QStringLiteral("Edit"));
    // Wraps a clip command so that it looks up the editor and its selection when it runs, not when
    // the menu is built. As items run queued, the selection can be gone by then, and the command
    // is then skipped.
    auto withAnchor = [](auto fn) {
        return [fn] {
            const EditorStorePtr store = activeEditorStore();
            const std::optional<std::string> anchor = store->state().selection;
            if (anchor) fn(store, *anchor);
        };
    };
    undo_ = add(edit, QStringLiteral("Undo"), hintOf("undo"),
                [] { fireAndForget(activeEditorStore()->undo()); });
    redo_ = add(edit, QStringLiteral("Redo"), hintOf("redo"),
                [] { fireAndForget(activeEditorStore()->redo()); });
    edit->addSeparator();
    cut_ = add(edit, QStringLiteral("Cut"), hintOf("cut"),
               withAnchor([](const EditorStorePtr& store, const std::string& anchor) {
                   // The copy has to come first, while the clip is still on the timeline; the
                   // delete is started after it.
                   store->commands().copyClip(anchor);
                   fireAndForget(store->commands().deleteClips({anchor}));
               }));
    copy_ = add(edit, QStringLiteral("Copy"), hintOf("copy"),
                withAnchor([](const EditorStorePtr& store, const std::string& anchor) {
                    store->commands().copyClip(anchor);
                }));
    paste_ = add(edit, QStringLiteral("Paste"), hintOf("paste"),
                 [] { fireAndForget(activeEditorStore()->commands().pasteClip()); });
    delete_ = add(edit, QStringLiteral("Delete"), hintOf("delete"),
                  withAnchor([](const EditorStorePtr& store, const std::string& anchor) {
                      fireAndForget(store->commands().deleteClips({anchor}));
                  }));
    edit->addSeparator();
    duplicate_ = add(edit, QStringLiteral("Duplicate"), hintOf("duplicate"),
                     withAnchor([](const EditorStorePtr& store, const std::string& anchor) {
                         fireAndForget(store->commands().duplicateClip(anchor));
                     }));
    split_ = add(edit, QStringLiteral("Split at Playhead"), hintOf("split"),
                 withAnchor([](const EditorStorePtr& store, const std::string& anchor) {
                     const EditorState& state = store->state();
                     // The playhead is in seconds and the split wants a whole frame: 2.51 s at 30
                     // fps is 75.3, so the cut falls at frame 75. Without a timeline, 30 fps is
                     // assumed.
                     const double fps = state.timeline ? canvasFps(*state.timeline) : 30.0;
                     const double frame = jsRound(state.playhead * fps);
                     fireAndForget(store->commands().splitClip(anchor, frame));
                 }));
    edit->addSeparator();
    add(edit, QStringLiteral("Keyboard Shortcuts…"), {}, [this] { openShortcuts(); });

    QMenu* view = addMenu(QStringLiteral("View"));
    // The labels are refreshed right after the hook, so "Hide" turns into "Show" without a signal
    // from the pane's owner.
    auto toggle = [this](std::string pane) {
        return [this, pane] {
            if (deps_.hooks.togglePane) deps_.hooks.togglePane(pane);
            syncPanes();
        };
    };
    // Pane items start without a label; syncPanes writes it, as it depends on whether the pane is
    // visible. The hint is fixed here. The shortcut id "paneAssistant" goes with the pane id
    // "chat".
    paneLibrary_ = add(view, {}, hintOf("paneLibrary"), toggle("library"));
    paneInspector_ = add(view, {}, hintOf("paneInspector"), toggle("inspector"));
    paneChat_ = add(view, {}, hintOf("paneAssistant"), toggle("chat"));
    view->addSeparator();
    zoomIn_ = add(view, QStringLiteral("Zoom In"), hintOf("zoomIn"), [] {
        const EditorStorePtr store = activeEditorStore();
        // Zooming multiplies, so In and Out undo each other: 1.0 goes to 1.3 and back, as long as
        // setZoom does not limit the value.
        store->setZoom(store->state().zoom * ZOOM_STEP);
    });
    zoomOut_ = add(view, QStringLiteral("Zoom Out"), hintOf("zoomOut"), [] {
        const EditorStorePtr store = activeEditorStore();
        store->setZoom(store->state().zoom / ZOOM_STEP);
    });
    // Reads the pane states again as the menu opens, in case a pane changed without syncPanes
    // being called.
    connect(view, &QMenu::aboutToShow, this, [this] { syncPanes(); });

    QMenu* windowMenu = addMenu(QStringLiteral("Window"));
    add(windowMenu, QStringLiteral("Show All Panels"), {}, [this] {
        if (deps_.hooks.showAllPanes) deps_.hooks.showAllPanes();
        syncPanes();
    });
    add(windowMenu, QStringLiteral("Reset Panel Layout"), {}, [this] {
        if (deps_.hooks.resetPanelLayout) deps_.hooks.resetPanelLayout();
        syncPanes();
    });

    QMenu* help = addMenu(QStringLiteral("Help"));
    report_ = add(help, QStringLiteral("Report a Problem…"), {}, [this] { reportDialog_->open(); });
    // This opens the panel's store, not the dialog. The store's changed signal leads to
    // syncMcpDialog, which shows it, so other callers of the store get the same dialog.
    add(help, QStringLiteral("Connect an AI Agent (MCP)…"), {}, [] { useMcpPanel().open(); });
    add(help, QStringLiteral("About ") + QString::fromUtf8(BRAND.displayName), {},
        [this] { openAbout(); });

    // The right end of the bar.
    auto* corner = new QWidget(bar);
    corner->setObjectName(QStringLiteral("menuCorner"));
    corner->setStyleSheet(cornerStyle());
    // As tall as the menu titles' row, so the corner's text sits on their line.
    corner->setFixedHeight(MENU_BAR_HEIGHT - 1);
    auto* row = new QHBoxLayout(corner);
    row->setContentsMargins(0, 0, theme::SPACE_2, 0);
    row->setSpacing(theme::SPACE_1);
    badge_ = new QPushButton(corner);
    badge_->setObjectName(QStringLiteral("exportBadge"));
    badge_->setAccessibleName(QStringLiteral("export progress"));
    badge_->setToolTip(QStringLiteral("Exporting — click to show details"));
    badge_->setCursor(Qt::PointingHandCursor);
    // The badge opens the same dialog as the Export Video item, so a running export can be watched
    // from there.
    connect(badge_, &QPushButton::clicked, this, [this] { exportDialog_->open(); });
    chip_ = new QLabel(QStringLiteral("● Unsaved"), corner);
    chip_->setObjectName(QStringLiteral("unsavedChip"));
    chip_->setAccessibleName(QStringLiteral("Unsaved"));
    chip_->setToolTip(QStringLiteral("Unsaved changes — saving automatically"));
    signIn_ = new QPushButton(QStringLiteral("Sign in"), corner);
    signIn_->setObjectName(QStringLiteral("signIn"));
    signIn_->setAccessibleName(QStringLiteral("Sign in"));
    signIn_->setToolTip(QStringLiteral("Sign in to use AI"));
    signIn_->setCursor(Qt::PointingHandCursor);
    connect(signIn_, &QPushButton::clicked, this, [this] {
        if (deps_.auth) deps_.auth->openSignIn();
    });
    row->addWidget(badge_);
    row->addWidget(chip_);
    row->addWidget(signIn_);
    bar->setCornerWidget(corner, Qt::TopRightCorner);
}

// Makes an item and keeps its label and hint as properties, apart from the joined text. That lets
// action() search by label alone and syncPanes change the label without losing the hint. QMenu
// draws what follows the tab in the shortcut column, and no key is bound by it.
QAction* MenuBar::add(QMenu* menu, const QString& label, const QString& hint,
                      std::function<void()> run) {
    auto* action = new QAction(menu);
    action->setProperty("label", label);
    action->setProperty("hint", hint);
    action->setText(hint.isEmpty() ? label : label + '\t' + hint);
    // Queued: the menu has closed and its own event handling ended before the item runs.
    connect(action, &QAction::triggered, this,
            [this, run = std::move(run)] { QTimer::singleShot(0, this, run); });
    menu->addAction(action);
    return action;
}

QString MenuBar::hintOf(const std::string& id) const {
    return deps_.hooks.shortcutLabel ? deps_.hooks.shortcutLabel(id) : QString();
}

// Null when no menu has exactly this title.
QMenu* MenuBar::menu(const QString& title) const {
    for (QMenu* menu : menus_)
        if (menu->title() == title) return menu;
    return nullptr;
}

// Finds the first match in menu order, or null. Pane items have to be asked for by their present
// label: "Hide Library" is found while that pane is visible, "Show Library" while it is not.
QAction* MenuBar::action(const QString& label) const {
    for (QMenu* menu : menus_)
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->property("label").toString() == label)
                return action;
    return nullptr;
}

std::optional<std::string> MenuBar::projectId() const {
    return currentProjectId(deps_.routes->current());
}

// Sets the enabled items from the route, the host and the active editor. The clip items need both
// a project and a selection, because the editor's state alone does not say that the route is on a
// project. Paste goes by the clipboard, so it works with nothing selected.
void MenuBar::sync() {
    const bool project = projectId().has_value();
    const EditorState& state = activeEditorStore()->state();
    const bool anchor = project && state.selection.has_value();
    saveAs_->setEnabled(project && deps_.desktopHost);
    importLink_->setEnabled(project);
    importCopy_->setEnabled(project && deps_.desktopHost);
    for (QAction* item :
         {exportVideo_, exportBundle_, closeProject_, undo_, redo_, zoomIn_, zoomOut_, report_})
        item->setEnabled(project);
    for (QAction* item : {cut_, copy_, delete_, duplicate_, split_}) item->setEnabled(anchor);
    paste_->setEnabled(project && state.clipboard.has_value());
    syncPanes();
    syncCorner();
}

// Rewrites the three View labels from the pane states and puts the stored hint back after the tab.
void MenuBar::syncPanes() {
    const std::pair<QAction*, std::string> panes[] = {
        {paneLibrary_, "library"}, {paneInspector_, "inspector"}, {paneChat_, "chat"}};
    for (const auto& [item, pane] : panes) {
        // Without the hook a pane counts as visible, so its item reads "Hide".
        const bool visible = !deps_.hooks.paneVisible || deps_.hooks.paneVisible(pane);
        const QString label =
            QString::fromStdString((visible ? "Hide " : "Show ") + paneLabel(pane));
        const QString hint = item->property("hint").toString();
        item->setProperty("label", label);
        item->setText(hint.isEmpty() ? label : label + '\t' + hint);
    }
}

// Shows or hides the badge, the chip and the sign-in button. A job with a fraction of 0.42 reads
// "● Exporting 42%"; one without a fraction gets no number. The chip needs a project on the route
// as well as unsaved changes.
void MenuBar::syncCorner() {
    const ExportJobStore& jobs = useExportJob();
    const ExportJob& job = jobs.job();
    const bool running = jobs.exportRunning();
    badge_->setVisible(running);
    if (running)
        badge_->setText(job.fraction
                            ? QStringLiteral("● Exporting %1%").arg(roundToInt(*job.fraction * 100))
                            : QStringLiteral("● Exporting…"));
    chip_->setVisible(projectId().has_value() && activeEditorStore()->state().dirty);
    // Without an auth store the button stays hidden, as there would be nothing for it to open.
    signIn_->setVisible(deps_.auth && deps_.auth->status() != AuthStatus::Unlocked);
}

void MenuBar::openNewProject() {
    // The close callback is made before the dialog it has to delete exists, so both share a holder
    // that is filled once the constructor returns. Its QPointer turns null if the dialog is
    // destroyed some other way. Deletion is put off with deleteLater because the callback can run
    // inside the dialog's own code.
    auto holder = std::make_shared<QPointer<NewProjectDialog>>();
    auto* dialog = new NewProjectDialog(
        window_, *deps_.projects,
        [holder] {
            if (*holder) (*holder)->deleteLater();
        },
        [this](std::string id) {
            if (deps_.switchTo) fireAndForget(deps_.switchTo(std::move(id)));
        });
    *holder = dialog;
    dialog->show();
}

void MenuBar::openOpenProject() {
    // The same holder arrangement as in openNewProject. This dialog is also given the route's
    // project id, which may be absent.
    auto holder = std::make_shared<QPointer<OpenProjectDialog>>();
    auto* dialog = new OpenProjectDialog(
        window_, *deps_.projects, projectId(),
        [holder] {
            if (*holder) (*holder)->deleteLater();
        },
        [this](std::string id) {
            if (deps_.switchTo) fireAndForget(deps_.switchTo(std::move(id)));
        });
    *holder = dialog;
    dialog->show();
}

void MenuBar::openShortcuts() {
    openShortcutsDialog(window_, deps_.hooks.shortcutSheet);
}

void MenuBar::openAbout() {
    openAboutDialog(window_);
}

void MenuBar::syncMcpDialog() {
    const bool open = useMcpPanel().isOpen();
    // Nothing to do when the dialog already matches the store, so a change signal that leaves the
    // panel open does not raise it again.
    if (open == mcpDialog_->isVisible()) return;
    mcpDialog_->setVisible(open);
    if (open) mcpDialog_->raise();
}

void MenuBar::showMessage(const QString& text, std::optional<std::chrono::milliseconds> after) {
    // Each message takes a new ticket, and a timer clears the toast only if its ticket is still
    // the latest. If message 4 has a 3 s timer and message 5 appears after 1 s, the first timer
    // finds 4 against 5 and leaves the newer text alone.
    const std::uint64_t ticket = ++messageTicket_;
    toast_->show(text);
    if (!after) return;
    deps_.timer(*after, this, [this, ticket] {
        if (ticket == messageTicket_) toast_->clear();
    });
}

}  // namespace reelmint
