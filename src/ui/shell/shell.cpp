/*
 * Builds the workspace widgets and drives the opening of the project that the route names.
 * setRoute closes the previous project, shows the picker or an opening message at once, then
 * starts runRoute, which waits for pending closes, opens the project and its document, and sets
 * loaded_. The panes are filled once ready() holds, that is when loaded_ matches routed_ with no
 * error. run_ is raised on each route change, so a coroutine resuming late can tell it has been
 * overtaken. Pane visibility takes a separate path: buttons change Panes, and followPanes mounts
 * or removes the widgets.
 */
#include "ui/shell/shell.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "contract/tool_contract.h"
#include "lib/tovel_error.h"
#include "store/close_coordinator.h"
#include "store/project_switch.h"
#include "store/route_store.h"
#include "ui/assistant/chat_view.h"
#include "ui/empty.h"
#include "ui/files/file_tree.h"
#include "ui/inspector/inspector.h"
#include "ui/pane.h"
#include "ui/panes.h"
#include "ui/shell/panel_group.h"
#include "ui/stage/stage_panel.h"
#include "ui/theme.h"
#include "ui/timeline/timeline_editor.h"

namespace reelmint {

namespace {

// Each entry is id, default, minimum and maximum in percent, in left-to-right or top-to-bottom
// order. The ids are also the keys of the saved sizes and the names passed to setPanel, so
// renaming one loses its remembered size and breaks any call still using the old name. Each
// table's defaults sum to 100; with the library hidden, centre 60 and assistant 20 are shown as 75
// and 25.
const std::vector<PanelSpec> LAYOUT_PANELS = {
    {"library", 20, 12, 42}, {"centre", 60, 30, 100}, {"assistant", 20, 14, 100}};
const std::vector<PanelSpec> STAGE_ROWS = {{"top", 58, 22, 100}, {"timeline", 42, 14, 100}};
const std::vector<PanelSpec> TOP_ROW = {{"stage", 72, 40, 100}, {"inspector", 28, 16, 46}};
const std::vector<PanelSpec> LEFT_ROWS = {{"sourceMonitor", 50, 15, 100}, {"files", 50, 20, 100}};

// Passing the length keeps text with an embedded zero byte whole.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QLabel* plainLabel(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default, and text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::uiFont(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme::INK_DIM.toQColor());
    label->setPalette(palette);
    return label;
}

// Where a panel still to come sits, so the layout keeps its final shape meanwhile.
QWidget* placeholder(const QString& name, QWidget* parent) {
    auto* empty = new Empty(QString(), parent);
    empty->setObjectName(name + QStringLiteral("Placeholder"));
    empty->setAccessibleName(name);
    return empty;
}

// A pane body that fills the pane instead of scrolling: the content scrolls itself where it
// needs to (the assistant keeps its composer in view), and takes the whole height.
void fillWithoutScrolling(Pane* pane, QWidget* content) {
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pane->scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane->scrollArea()->setFocusPolicy(Qt::NoFocus);
    QVBoxLayout* body = pane->bodyLayout();
    body->setContentsMargins(0, 0, 0, 0);
    // The pane's trailing stretch would take half of the height otherwise.
    for (int i = body->count() - 1; i >= 0; --i) {
        if (!body->itemAt(i)->widget()) delete body->takeAt(i);
    }
    body->addWidget(content, 1);
}

// The timeline's place: a top border in `edge` over the panel.
class TopEdge : public QWidget {
public:
    TopEdge(QWidget* content, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        // The one-pixel top margin keeps the content off the row that paintEvent fills.
        column->setContentsMargins(0, 1, 0, 0);
        column->setSpacing(0);
        column->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(0, 0, width(), 1, theme::EDGE.toQColor());
    }
};

}  // namespace

ShellPanels defaultShellPanels() {
    ShellPanels panels;
    panels.stage = [](const std::string&, QWidget* parent) -> QWidget* {
        return new StagePanel({}, parent);
    };
    panels.timeline = [](QWidget* parent) -> QWidget* { return new TimelineEditor(parent); };
    panels.inspector = [](std::function<void()> onHide, QWidget* parent) -> QWidget* {
        return new Inspector(std::move(onHide), parent);
    };
    panels.fileTree = [](const std::string& id, QWidget* parent) -> QWidget* {
        return new FileTree(id, parent);
    };
    panels.assistant = [](QWidget* parent) -> QWidget* { return new ChatView({}, parent); };
    return panels;
}

ProjectSidebar::ProjectSidebar(std::function<QWidget*(const std::string&, QWidget*)> makeFileTree,
                               QWidget* parent)
    : QWidget(parent), makeFileTree_(std::move(makeFileTree)) {
    setObjectName(QStringLiteral("projectSidebar"));
    auto* column = new QVBoxLayout(this);
    // The right margin leaves free the pixel column where paintEvent draws the edge.
    column->setContentsMargins(0, 0, 1, 0);
    column->setSpacing(0);
    auto* heading =
        plainLabel(QStringLiteral("Files").toUpper(), theme::TEXT_SMALL, QFont::DemiBold, this);
    heading->setIndent(theme::SPACE_3);
    heading->setContentsMargins(0, theme::SPACE_2, 0, theme::SPACE_2);
    column->addWidget(heading);
    auto* body = new QWidget(this);
    body_ = new QVBoxLayout(body);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    column->addWidget(body, 1);
    noProject_ =
        plainLabel(QString::fromUtf8(NO_PROJECT_TEXT), theme::TEXT_SMALL, QFont::Normal, body);
    noProject_->setWordWrap(true);
    noProject_->setContentsMargins(theme::SPACE_3, theme::SPACE_2, theme::SPACE_3, 0);
    body_->addWidget(noProject_);
    body_->addStretch(1);
    footer_ = plainLabel(QString(), theme::TEXT_MICRO, QFont::Normal, this);
    footer_->setObjectName(QStringLiteral("contractVersion"));
    footer_->setContentsMargins(theme::SPACE_3, theme::SPACE_1, theme::SPACE_3, theme::SPACE_1);
    column->addWidget(footer_);
    const auto showVersion = [this](const std::string& version) {
        footer_->setText(QStringLiteral("contract v") +
                         (version.empty() ? QStringLiteral("?") : fromUtf8(version)));
    };
    // Shown once by hand for the version known now, then again on each change the watch reports.
    // The callback captures this, so the watch kept in version_ must not outlast the sidebar. An
    // empty version reads as "contract v?".
    showVersion(contractVersion());
    version_ = watchContractVersion(showVersion);
}

// The hint depends on the route alone, while the tree also needs `loaded`. While a project is
// opening, the sidebar therefore shows neither: setProject(id, false) drops the old tree, and
// setProject(id, true) builds the new one.
void ProjectSidebar::setProject(const std::optional<std::string>& routed, bool loaded) {
    noProject_->setVisible(!routed);
    const std::optional<std::string> wanted = loaded ? routed : std::nullopt;
    // The same project keeps its tree, and with it the tree's state. The second test lets a tree
    // that has gone be built again for an unchanged project.
    if (wanted == treeProject_ && (tree_ || !wanted)) return;
    if (tree_) tree_->deleteLater();
    tree_ = nullptr;
    treeProject_ = wanted;
    if (!wanted) return;
    QWidget* tree = makeFileTree_ ? makeFileTree_(*wanted, this) : nullptr;
    if (!tree) tree = placeholder(QStringLiteral("File tree"), this);
    tree_ = tree;
    body_->insertWidget(0, tree, 1);
    tree->show();
}

void ProjectSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), theme::PANEL.toQColor());
    painter.fillRect(width() - 1, 0, 1, height(), theme::EDGE.toQColor());
    // The file tree sits under a border of its own.
    if (tree_)
        painter.fillRect(0, tree_->parentWidget()->y() - 1, width(), 1, theme::EDGE.toQColor());
    painter.fillRect(0, footer_->y(), width(), 1, theme::EDGE.toQColor());
}

LeftColumn::LeftColumn(const ShellPanels& panels, std::function<void()> onHide, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("leftColumn"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    pane_ = new Pane(QStringLiteral("Library"), std::move(onHide), this);
    column->addWidget(pane_);
    // Created without a parent; fillWithoutScrolling puts it in the pane's layout at the end,
    // which adopts it.
    group_ = new PanelGroup("tovel-left-v2", Qt::Vertical, LEFT_ROWS);
    QWidget* monitor = panels.sourceMonitor ? panels.sourceMonitor(group_) : nullptr;
    group_->setPanel("sourceMonitor",
                     monitor ? monitor : placeholder(QStringLiteral("Source monitor"), group_));
    sidebar_ = new ProjectSidebar(panels.fileTree, group_);
    group_->setPanel("files", sidebar_);
    fillWithoutScrolling(pane_, group_);
}

Shell::Shell(ShellHooks hooks, RouteStore& routes, CloseCoordinator& coordinator,
             ShellPanels panels, QWidget* parent, Panes* panes)
    : QWidget(parent),
      hooks_(std::move(hooks)),
      routes_(routes),
      coordinator_(coordinator),
      panels_(std::move(panels)),
      panes_(panes ? *panes : usePanes()) {
    // followPanes compares against these copies, so they must hold the current visibility before
    // the first change arrives. Nothing is mounted yet: the first setRoute does that.
    const PaneVisibility& shown = panes_.visible();
    libraryShown_ = shown.library;
    inspectorShown_ = shown.inspector;
    assistantShown_ = shown.chat;
    connect(&panes_, &Panes::changed, this, [this] { followPanes(); });
    setObjectName(QStringLiteral("workspaceShell"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
}

Shell::~Shell() {
    // The run goes with the shell; its project must not stay open behind it.
    ++run_;
    closeRunProject();
}

bool Shell::ready() const {
    // The test of routed_ matters on the home route, where loaded_ and routed_ are both empty and
    // would compare equal.
    return routed_ && !openError_ && loaded_ == routed_;
}

void Shell::closeRunProject() {
    if (!runProject_) return;
    // The id is taken out before the hook runs, so a repeated call finds nothing and each run's
    // project is closed once.
    const std::string id = std::exchange(runProject_, std::nullopt).value();
    if (hooks_.closeDocument) fireAndForget(hooks_.closeDocument(id));
}

void Shell::setRoute(std::optional<std::string> projectId) {
    // routeSet_ lets the first call through even without a project; otherwise it would equal the
    // still empty routed_ and the picker would not appear.
    if (routeSet_ && projectId == routed_) return;
    routeSet_ = true;
    // Must come before runProject_ is replaced below, and before runRoute starts waiting for
    // closes to settle.
    closeRunProject();
    ++run_;
    // Nothing of the run before may keep the panes revealed while this one loads.
    routed_ = projectId;
    loaded_.reset();
    openError_.reset();
    runProject_ = projectId;
    if (projectId) {
        showProject();
    } else {
        showHome();
    }
    Q_EMIT changed();
    fireAndForget(runRoute(QPointer<Shell>(this), run_, std::move(projectId)));
}

// Reaches the shell through a QPointer, because the shell can be destroyed during any co_await.
// After each wait it stops unless the shell still exists and this run is the current one;
// otherwise a slow open of project A could fill the panes after the route moved to B.
QCoro::Task<void> Shell::runRoute(QPointer<Shell> self, std::uint64_t run,
                                  std::optional<std::string> id) {
    // The copy lives in the coroutine's frame, so the hooks outlast each wait even when the shell
    // does not.
    const ShellHooks hooks = self->hooks_;
    try {
        co_await hooks.whenIdle();
    } catch (...) {
        // A failed close shows through firstCloseFailed below.
    }
    if (!self || !self->current(run)) co_return;
    // A project whose close failed is left only through the failed-close dialog, whatever
    // the destination, and before anything is opened or recorded as active.
    if (const std::optional<std::string> failed = hooks.firstCloseFailed();
        failed && failed != id) {
        self->coordinator_.setPending(PendingClose{*failed, id, false});
        self->routes_.navigate(projectPath(failed));
        co_return;
    }
    if (!id) co_return;
    std::optional<QString> refusal;
    std::string name;
    try {
        name = co_await hooks.openProject(*id);
    } catch (...) {
        // The text is kept instead of shown here, because the check below must first establish
        // that this run still counts. A refused project shows its own error, while a failed
        // document shows a fixed text.
        refusal = fromUtf8(errorText(std::current_exception()));
    }
    if (!self || !self->current(run)) co_return;
    if (refusal) {
        self->openError_ = refusal;
        self->fillCentre();
        Q_EMIT self->changed();
        co_return;
    }
    bool opened = true;
    try {
        co_await hooks.openDocument(*id);
    } catch (...) {
        opened = false;
    }
    if (!self || !self->current(run)) co_return;
    if (!opened) {
        self->openError_ = QString::fromUtf8(OPEN_FAILED_TEXT);
        self->fillCentre();
        Q_EMIT self->changed();
        co_return;
    }
    // loaded_ makes ready() true, and the fill calls below test it; projectName_ must be set as
    // well, since fillCentre uses it as the accessible name.
    self->loaded_ = id;
    self->projectName_ = fromUtf8(name);
    self->fillCentre();
    self->fillAssistant();
    if (self->left_) self->left_->sidebar()->setProject(self->routed_, true);
    Q_EMIT self->changed();
}

void Shell::showHome() {
    // A picker already on screen is kept, with whatever state it has.
    if (picker_) return;
    // The old content may hold the control whose click moved the route: it goes once that
    // click has returned.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    // These all point into the content just scheduled for deletion. A null layout_ also tells
    // showProject to build a new one.
    layout_ = nullptr;
    left_ = nullptr;
    centre_ = nullptr;
    message_ = nullptr;
    stageRows_ = nullptr;
    topRow_ = nullptr;
    assistant_ = nullptr;
    assistantContent_ = nullptr;
    QWidget* picker = panels_.picker ? panels_.picker(this) : nullptr;
    if (!picker) picker = placeholder(QStringLiteral("Projects"), this);
    content_ = picker;
    picker_ = picker;
    column_->addWidget(picker);
    picker->show();
}

void Shell::showProject() {
    // Going from one project to another keeps the layout and its side panes, and just their
    // contents are replaced below. Coming from the picker, everything is built anew.
    if (!layout_) {
        if (content_) {
            content_->hide();
            content_->deleteLater();
        }
        picker_ = nullptr;
        layout_ = new PanelGroup("tovel-layout-v3", Qt::Horizontal, LAYOUT_PANELS, this);
        content_ = layout_;
        auto* centre = new QWidget;
        centre->setObjectName(QStringLiteral("centre"));
        auto* centreColumn = new QVBoxLayout(centre);
        centreColumn->setContentsMargins(0, 0, 0, 0);
        centre_ = centre;
        // The order of mounting does not decide the order on screen: setPanel places each panel by
        // its position in LAYOUT_PANELS.
        layout_->setPanel("centre", centre);
        if (libraryShown_) mountLibrary();
        if (assistantShown_) mountAssistant();
        column_->addWidget(layout_);
        layout_->show();
    }
    // setRoute has already cleared loaded_, so this shows the opening message, the assistant loses
    // its old content and the sidebar its tree. runRoute fills them once the project is open.
    fillCentre();
    fillAssistant();
    if (left_) left_->sidebar()->setProject(routed_, false);
}

// Rebuilds the centre from scratch for the present state: the opening message, the error, or the
// stage and timeline rows. It is called whenever that state changes, and does nothing on the home
// route.
void Shell::fillCentre() {
    if (!centre_) return;
    QLayout* column = centre_->layout();
    // Deleting a layout item does not delete its widget, so the two are disposed of separately.
    // The widgets go later, in case one of them is still handling an event.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    message_ = nullptr;
    stageRows_ = nullptr;
    topRow_ = nullptr;
    if (!ready()) {
        auto* empty =
            new Empty(openError_ ? *openError_ : QString::fromUtf8(OPENING_TEXT), centre_);
        empty->setObjectName(openError_ ? QStringLiteral("openError")
                                        : QStringLiteral("projectOpening"));
        message_ = empty->label();
        column->addWidget(empty);
        empty->show();
        return;
    }
    auto* rows = new PanelGroup("tovel-stage-v2", Qt::Vertical, STAGE_ROWS, centre_);
    // Assistive tools find the open project's workspace by its name.
    rows->setAccessibleName(projectName_);
    auto* top = new PanelGroup("tovel-stage-top", Qt::Horizontal, TOP_ROW);
    QWidget* stage = panels_.stage ? panels_.stage(*routed_, top) : nullptr;
    top->setPanel("stage", stage ? stage : placeholder(QStringLiteral("Stage"), top));
    rows->setPanel("top", top);
    // Made without a parent, since the layout inside TopEdge adopts it.
    QWidget* timeline = panels_.timeline ? panels_.timeline(nullptr) : nullptr;
    if (!timeline) timeline = placeholder(QStringLiteral("Timeline"), nullptr);
    rows->setPanel("timeline", new TopEdge(timeline, nullptr));
    // Both must be set before mountInspector, which returns early without topRow_.
    stageRows_ = rows;
    topRow_ = top;
    if (inspectorShown_) mountInspector();
    column->addWidget(rows);
    rows->show();
}

void Shell::fillAssistant() {
    if (!assistant_) return;
    const bool wanted = ready();
    // Content exists exactly when the shell is ready, so a repeated call changes nothing. Between
    // two projects the shell is not ready for a while, which is when the old content is removed
    // and the next project gets a new one.
    if (wanted == bool(assistantContent_)) return;
    if (assistantContent_) {
        assistantContent_->hide();
        assistantContent_->deleteLater();
        assistantContent_ = nullptr;
    }
    if (!wanted) return;
    QWidget* content = panels_.assistant ? panels_.assistant(assistant_->body()) : nullptr;
    if (!content) content = placeholder(QStringLiteral("Assistant"), assistant_->body());
    assistantContent_ = content;
    fillWithoutScrolling(assistant_, content);
    content->show();
}

void Shell::mountLibrary() {
    // The hide button does not remove the column itself. It goes through setPaneShown to Panes,
    // whose change signal leads followPanes to take the panel out, and PanelGroup deletes it after
    // the click has returned.
    auto* left = new LeftColumn(panels_, [this] { setPaneShown(ShellPane::Library, false); });
    left_ = left;
    // ready() differs by caller: false when showProject mounts the library during opening, true
    // when the user brings it back into an open project, which then gets its tree right away.
    left->sidebar()->setProject(routed_, ready());
    layout_->setPanel("library", left);
}

void Shell::mountInspector() {
    if (!topRow_) return;
    QWidget* inspector =
        panels_.inspector
            ? panels_.inspector([this] { setPaneShown(ShellPane::Inspector, false); }, nullptr)
            : nullptr;
    if (!inspector) inspector = placeholder(QStringLiteral("Inspector"), nullptr);
    topRow_->setPanel("inspector", inspector);
}

void Shell::mountAssistant() {
    auto* pane = new Pane(QStringLiteral("Assistant"),
                          [this] { setPaneShown(ShellPane::Assistant, false); });
    pane->setObjectName(QStringLiteral("assistantPane"));
    assistant_ = pane;
    // The old pane's content must be forgotten first; otherwise fillAssistant would think the new
    // pane already filled and leave it empty.
    assistantContent_ = nullptr;
    layout_->setPanel("assistant", pane);
    fillAssistant();
}

namespace {

// Relies on the order of PANE_IDS being library, inspector, assistant; reordering that list would
// make a button hide the wrong pane.
PaneId paneId(ShellPane pane) {
    switch (pane) {
        case ShellPane::Library:
            return PANE_IDS[0];
        case ShellPane::Inspector:
            return PANE_IDS[1];
        case ShellPane::Assistant:
            return PANE_IDS[2];
    }
    return PANE_IDS[0];
}

}  // namespace

// Changes the shared visibility and no widget; followPanes does the mounting when Panes reports
// the change.
void Shell::setPaneShown(ShellPane pane, bool shown) {
    panes_.setVisible(paneId(pane), shown);
}

// Compares each pane with the copy kept here and touches just those that differ, then emits
// changed once however many moved. The copies are updated even when there is nothing to mount
// into, so a pane toggled on the home route appears when a project is next shown.
void Shell::followPanes() {
    const PaneVisibility& shown = panes_.visible();
    bool moved = false;
    if (shown.library != libraryShown_) {
        libraryShown_ = shown.library;
        moved = true;
        if (layout_ && shown.library) {
            mountLibrary();
        } else if (layout_) {
            layout_->setPanel("library", nullptr);
            left_ = nullptr;
        }
    }
    if (shown.inspector != inspectorShown_) {
        inspectorShown_ = shown.inspector;
        moved = true;
        // While a project is opening there is no topRow_; the flag alone is kept, and fillCentre
        // mounts the inspector later.
        if (topRow_ && shown.inspector) {
            mountInspector();
        } else if (topRow_) {
            topRow_->setPanel("inspector", nullptr);
        }
    }
    if (shown.chat != assistantShown_) {
        assistantShown_ = shown.chat;
        moved = true;
        if (layout_ && shown.chat) {
            mountAssistant();
        } else if (layout_) {
            // setPanel destroys the pane along with its content, so both pointers are cleared with
            // it.
            layout_->setPanel("assistant", nullptr);
            assistant_ = nullptr;
            assistantContent_ = nullptr;
        }
    }
    if (moved) Q_EMIT changed();
}

bool Shell::paneShown(ShellPane pane) const {
    switch (pane) {
        case ShellPane::Library:
            return libraryShown_;
        case ShellPane::Inspector:
            return inspectorShown_;
        case ShellPane::Assistant:
            return assistantShown_;
    }
    return false;
}

}  // namespace reelmint
