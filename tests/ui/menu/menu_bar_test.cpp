/*
 * Drives the menu bar in a real window and checks its item texts, enabled states, corner widgets,
 * dialogs and messages, ending with a screenshot. A test adjusts the fixture's hooks or
 * dependencies, calls mount(), then changes the route, the editor state or a shared store and
 * reads the bar back. The route tells whether a project is open: "/" means none, "/p/demo" means
 * one. Chosen items run later from the event loop, so their effects are waited for, while the bar
 * is expected to follow state changes at once.
 */
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "menu_fixture.h"
#include "platform/exit_request.h"
#include "store/auth_store.h"
#include "store/mcp_panel.h"
#include "support/source_tree.h"
#include "ui/export_dialog.h"
#include "ui/menu/menu_dialogs.h"
#include "ui/overlay.h"

namespace reelmint::test {
namespace {

// "—" is a separator; a label is followed by its hint after a tab.
std::vector<QString> itemsOf(QMenu* menu) {
    std::vector<QString> items;
    for (QAction* action : menu->actions())
        items.push_back(action->isSeparator() ? QStringLiteral("—") : action->text());
    return items;
}

// Takes the plain name from the `label` property, because text() also carries the tab and the
// hint. Separators are actions too and have to be skipped.
std::vector<QString> enabledOf(QMenu* menu) {
    std::vector<QString> items;
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->isEnabled())
            items.push_back(action->property("label").toString());
    return items;
}

TEST_F(MenuTest, MenusItemsHintsInOrder) {
    // Each hint spells out the id it was asked for, so the lists below also pin the command behind
    // an item: "Split at Playhead" asks for "split" and shows k:split. The File menu's hints do
    // not come from this hook.
    hooks.shortcutLabel = [](const std::string& id) { return QString::fromStdString("k:" + id); };
    mount();
    std::vector<QString> titles;
    for (QAction* action : window.menuBar()->actions()) titles.push_back(action->text());
    EXPECT_EQ(titles, (std::vector<QString>{"Reelmint", "File", "Edit", "View", "Window", "Help"}));

    using Items = std::vector<QString>;
    EXPECT_EQ(
        itemsOf(bar->menu("File")),
        (Items{"New Project…\tCtrl+N", "Open Project…\tCtrl+O", "Save Project As…", "—",
               "Import Media…", "Import Media (copy into project)…", "—", "Export Video (.mp4)…",
               "Export Project Bundle (.zip)…", "—", "Close Project", "—", "Exit\tAlt+F4"}));
    EXPECT_EQ(itemsOf(bar->menu("Edit")),
              (Items{"Undo\tk:undo", "Redo\tk:redo", "—", "Cut\tk:cut", "Copy\tk:copy",
                     "Paste\tk:paste", "Delete\tk:delete", "—", "Duplicate\tk:duplicate",
                     "Split at Playhead\tk:split", "—", "Keyboard Shortcuts…"}));
    EXPECT_EQ(itemsOf(bar->menu("View")),
              (Items{"Hide Library\tk:paneLibrary", "Hide Inspector\tk:paneInspector",
                     "Hide Assistant\tk:paneAssistant", "—", "Zoom In\tk:zoomIn",
                     "Zoom Out\tk:zoomOut"}));
    EXPECT_EQ(itemsOf(bar->menu("Window")), (Items{"Show All Panels", "Reset Panel Layout"}));
    EXPECT_EQ(itemsOf(bar->menu("Help")),
              (Items{"Report a Problem…", "Connect an AI Agent (MCP)…", "About Reelmint"}));

    // The hints are printed only: Ctrl+Z stays the text field's, the Edit keys the timeline's.
    for (QMenu* menu : window.findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
}

// All cases run on one bar, so a case also checks that items enabled by the one before are
// switched off again: Cut is on with an anchor and off in the clipboard case that follows.
TEST_F(MenuTest, EnabledStatesFollowProjectAnchorAndClipboard) {
    mount();
    using Items = std::vector<QString>;
    struct Case {
        const char* name;
        const char* route;
        // `anchor` puts a clip id in the editor's selection and `clipboard` puts an entry in its
        // clipboard; the lists are the enabled items expected from that, in menu order.
        bool anchor;
        bool clipboard;
        Items file, edit, view;
    };
    const Items fileAlways{"New Project…", "Open Project…", "Exit"};
    const Items fileProject{"New Project…",
                            "Open Project…",
                            "Save Project As…",
                            "Import Media…",
                            "Import Media (copy into project)…",
                            "Export Video (.mp4)…",
                            "Export Project Bundle (.zip)…",
                            "Close Project",
                            "Exit"};
    // Panes can be shown and hidden without a project, while zooming needs one.
    const Items panes{"Hide Library", "Hide Inspector", "Hide Assistant"};
    const Items viewProject{"Hide Library", "Hide Inspector", "Hide Assistant", "Zoom In",
                            "Zoom Out"};
    // Undo and Redo are expected as soon as a project is open, although no case sets up any
    // history. Paste depends on the clipboard alone, and the other clip commands on the anchor.
    const Case cases[] = {
        {"no project", "/", false, false, fileAlways, {"Keyboard Shortcuts…"}, panes},
        // An anchor left in the standalone store does not count without a project.
        {"no project, stale anchor", "/", true, true, fileAlways, {"Keyboard Shortcuts…"}, panes},
        {"a project",
         "/p/demo",
         false,
         false,
         fileProject,
         {"Undo", "Redo", "Keyboard Shortcuts…"},
         viewProject},
        {"an anchor",
         "/p/demo",
         true,
         false,
         fileProject,
         {"Undo", "Redo", "Cut", "Copy", "Delete", "Duplicate", "Split at Playhead",
          "Keyboard Shortcuts…"},
         viewProject},
        {"a clipboard, nothing selected",
         "/p/demo",
         false,
         true,
         fileProject,
         {"Undo", "Redo", "Paste", "Keyboard Shortcuts…"},
         viewProject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routes.navigate(c.route);
        // Both fields are written in every case, so nothing carries over from the one before. The
        // clipboard entry holds a null pointer: only its presence may decide whether Paste is
        // enabled.
        setState([&](EditorState& state) {
            state.selection = c.anchor ? std::optional<std::string>("clip-1") : std::nullopt;
            state.clipboard =
                c.clipboard
                    ? std::optional<ClipboardEntry>(ClipboardEntry{nullptr, "track-1", "video"})
                    : std::nullopt;
        });
        EXPECT_EQ(enabledOf(bar->menu("File")), c.file);
        EXPECT_EQ(enabledOf(bar->menu("Edit")), c.edit);
        EXPECT_EQ(enabledOf(bar->menu("View")), c.view);
        EXPECT_EQ(enabledOf(bar->menu("Window")), (Items{"Show All Panels", "Reset Panel Layout"}));
        // Only the number is checked: one of the three Help items is off without a project. The
        // route is wrapped in std::string because comparing two char pointers would compare
        // addresses.
        EXPECT_EQ(enabledOf(bar->menu("Help")).size(), std::string(c.route) == "/" ? 2u : 3u);
    }
}

// Without the desktop host Exit is left out altogether, while the two other items that need it
// stay listed but disabled. The plain import keeps working.
TEST_F(MenuTest, WithoutDesktopHostNoExitAndNoSaveAsOrCopy) {
    MenuBarDeps given = deps();
    given.desktopHost = false;
    mount(std::move(given));
    routes.navigate("/p/demo");
    EXPECT_EQ(bar->action("Exit"), nullptr);
    // With Exit gone, the separator above it must go too, or it would be the last action here.
    EXPECT_EQ(bar->menu("File")->actions().back()->text(), "Close Project");
    EXPECT_FALSE(bar->action("Save Project As…")->isEnabled());
    EXPECT_FALSE(bar->action("Import Media (copy into project)…")->isEnabled());
    EXPECT_TRUE(bar->action("Import Media…")->isEnabled());
}

TEST_F(MenuTest, PaneItemsRelabelAndWindowItemsReachTheirHooks) {
    // Stands in for the panels: the hooks read and change this map, and the test also edits it
    // directly. The Assistant's pane goes by the id "chat".
    std::map<std::string, bool> visible{{"library", true}, {"inspector", true}, {"chat", true}};
    int resets = 0;
    hooks.paneVisible = [&](const std::string& pane) { return visible[pane]; };
    hooks.togglePane = [&](const std::string& pane) { visible[pane] = !visible[pane]; };
    hooks.showAllPanes = [&] {
        for (auto& [pane, shown] : visible) shown = true;
    };
    hooks.resetPanelLayout = [&] { ++resets; };
    mount();

    choose("Hide Inspector");
    // action() finds an item by its current label, so getting "Show Inspector" at all proves the
    // item was renamed. The renaming follows a queued toggle, hence the wait.
    QTRY_COMPARE(bar->action("Show Inspector") != nullptr, true);
    EXPECT_FALSE(visible["inspector"]);
    EXPECT_NE(bar->action("Hide Library"), nullptr);

    // A pane hidden elsewhere (the keys) shows when the menu opens.
    visible["chat"] = false;
    // Called by hand in place of opening the menu. The map was changed without telling the bar, so
    // the new label can only come from reading paneVisible again.
    bar->syncPanes();
    EXPECT_NE(bar->action("Show Assistant"), nullptr);

    // Reset keeps pane visibility; Show All brings every pane back.
    choose("Reset Panel Layout");
    // The counter shows that the hook was reached; the inspector, hidden earlier in this test,
    // must still be hidden afterwards.
    QTRY_COMPARE(resets, 1);
    EXPECT_FALSE(visible["inspector"]);
    EXPECT_NE(bar->action("Show Inspector"), nullptr);
    choose("Show All Panels");
    QTRY_VERIFY(bar->action("Hide Inspector") != nullptr);
    EXPECT_NE(bar->action("Hide Assistant"), nullptr);
}

TEST_F(MenuTest, ItemsRunAfterTheMenuClosed) {
    int exits = 0;
    // Keep this object until the end of the test: the replacement handler lasts only as long as it
    // does, and the queued Exit must reach the counter, not the real exit.
    const auto exitHook = exitHandlerSeam().overrideForScope([&] { ++exits; });
    mount();
    routes.navigate("/p/demo");
    choose("Exit");
    // Queued: nothing ran inside the trigger.
    EXPECT_EQ(exits, 0);
    QTRY_COMPARE(exits, 1);

    choose("Close Project");
    QTRY_COMPARE(switched.size(), 1u);
    // Closing is passed on as a switch to no project, and the route goes back to the start page.
    EXPECT_EQ(switched.front(), std::nullopt);
    EXPECT_EQ(routes.current(), "/");
}

TEST_F(MenuTest, CtrlNDoesNothingAndCtrlZStaysTheTextFields) {
    mount();
    auto* field = new QLineEdit(&window);
    window.setCentralWidget(field);
    // Keys go to the field only if it has the focus, which needs a shown and active window.
    showWindow();
    window.activateWindow();
    field->setFocus();
    QTest::keyClicks(field, "abc");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    // The three typed letters form one undo step in a QLineEdit, so a single Ctrl+Z empties it.
    // The text would stay "abc" if the menu took the key.
    EXPECT_EQ(field->text(), "");
    QTest::keyClick(field, Qt::Key_N, Qt::ControlModifier);
    // Menu items run from the event queue, so a dialog opened by Ctrl+N would not be visible
    // before the events are processed.
    QCoreApplication::processEvents();
    // Overlays may exist while hidden, so their visibility is checked and not their number.
    for (Overlay* overlay : window.findChildren<Overlay*>())
        EXPECT_FALSE(overlay->isVisible()) << overlay->title().toStdString();
}

TEST_F(MenuTest, CornerFollowsExportJobUnsavedAndSignIn) {
    AuthStore auth;
    MenuBarDeps given = deps();
    given.auth = &auth;
    mount(std::move(given));
    showWindow();
    EXPECT_FALSE(bar->exportBadge()->isVisible());
    EXPECT_FALSE(bar->unsavedChip()->isVisible());
    // A new AuthStore counts as signed out, so the button shows from the start.
    EXPECT_TRUE(bar->signInButton()->isVisible());

    useExportJob().begin([] {});
    EXPECT_TRUE(bar->exportBadge()->isVisible());
    // The job has reported no fraction yet, so the badge has no percentage.
    EXPECT_EQ(bar->exportBadge()->text(), "● Exporting…");
    ExportJobPatch progress;
    progress.phase = ExportPhase::Rendering;
    // Chosen to tell rounding from cutting: 42.6 percent must appear as 43, where cutting would
    // give 42.
    progress.fraction = std::optional<double>(0.426);
    useExportJob().update(progress);
    EXPECT_EQ(bar->exportBadge()->text(), "● Exporting 43%");
    EXPECT_EQ(bar->exportBadge()->accessibleName(), "export progress");
    // A click shows the running export again.
    bar->exportBadge()->click();
    EXPECT_TRUE(bar->exportDialog()->isVisible());
    ExportJobPatch done;
    done.phase = ExportPhase::Done;
    useExportJob().finish(done);
    EXPECT_FALSE(bar->exportBadge()->isVisible());

    // The chip needs a project and unsaved edits.
    setState([](EditorState& state) { state.dirty = true; });
    EXPECT_FALSE(bar->unsavedChip()->isVisible());
    // The unsaved flag is still set from above and only the route changes here, so the chip has to
    // follow the route as well as the editor state.
    routes.navigate("/p/demo");
    EXPECT_TRUE(bar->unsavedChip()->isVisible());
    setState([](EditorState& state) { state.dirty = false; });
    EXPECT_FALSE(bar->unsavedChip()->isVisible());

    auth.markUnlocked();
    EXPECT_FALSE(bar->signInButton()->isVisible());
    auth.markLocked();
    EXPECT_TRUE(bar->signInButton()->isVisible());
}

// The panel's flag and the dialog have to agree in both directions: choosing the item raises the
// flag and shows the dialog, and the Close button lowers the flag and hides it.
TEST_F(MenuTest, ConnectAgentDialogFollowsThePanelFlag) {
    mount();
    showWindow();
    // The dialog can be fetched before it is first opened, and the same pointer is still used
    // after closing, so it is hidden and not destroyed.
    QWidget* dialog = bar->mcpDialog();
    choose("Connect an AI Agent (MCP)…");
    QTRY_VERIFY(dialog->isVisible());
    EXPECT_TRUE(useMcpPanel().isOpen());
    QPushButton* close = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "Close") close = button;
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_FALSE(useMcpPanel().isOpen());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(MenuTest, ConnectAgentDialogHoldsTheMcpPanel) {
    mount();
    showWindow();
    choose("Connect an AI Agent (MCP)…");
    QWidget* dialog = bar->mcpDialog();
    QTRY_VERIFY(dialog->isVisible());
    QWidget* panel = dialog->findChild<QWidget*>(QStringLiteral("mcpPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_NE(dialog->findChild<QWidget*>(QStringLiteral("mcpToggle")), nullptr);
    // The flag lives outside the bar, so the test lowers it again itself.
    useMcpPanel().closePanel();
}

TEST_F(MenuTest, AboutShowsContractLineAndWarnings) {
    struct Case {
        std::string version;
        ContractHealth health;
        std::vector<QString> lines;
    };
    const QString outdated =
        "⚠ This app may be out of date — some AI tools might misbehave. Update Reelmint.";
    // An empty version prints as "?". A failed status adds the catalogue line, without the error's
    // own text "offline", and the last health field set to true adds the outdated line.
    const Case cases[] = {
        {"", {}, {"Timeline contract v?"}},
        {"3", {ContractStatus::Ready, std::nullopt, false}, {"Timeline contract v3"}},
        {"",
         {ContractStatus::Error, std::string("offline"), false},
         {"Timeline contract v?", QString::fromUtf8(CATALOG_FAILED_LINE)}},
        {"4", {ContractStatus::Ready, std::nullopt, true}, {"Timeline contract v4", outdated}},
    };
    for (const Case& c : cases) {
        const AboutLines lines = aboutLines(c.version, c.health);
        // Joined into one list, so a single comparison checks the contract line together with the
        // number and order of the warnings.
        std::vector<QString> all{lines.contract};
        all.insert(all.end(), lines.warnings.begin(), lines.warnings.end());
        EXPECT_EQ(all, c.lines) << c.version;
    }

    mount();
    showWindow();
    choose("About Reelmint");
    Overlay* about = nullptr;
    // The assignment inside the condition is intended: every retry searches again, and `about`
    // keeps the dialog once it is found.
    QTRY_VERIFY((about = window.findChild<Overlay*>("aboutDialog")) != nullptr);
    EXPECT_EQ(about->title(), "About Reelmint");
    about->requestClose();
    // Unlike the agent dialog, this one must be gone and not just hidden, so `about` may not be
    // used from here on.
    QTRY_VERIFY(window.findChild<Overlay*>("aboutDialog") == nullptr);
}

// The fixture collects the timers instead of letting them run, so the test can fire them in the
// order it wants without waiting.
TEST_F(MenuTest, ToastClearsOnItsOwnTimerOnly) {
    mount();
    showWindow();
    bar->showMessage("first", TOAST_LONG);
    bar->showMessage("second", TOAST_SHORT);
    // The second message leaves the first one's timer in place, so when that timer fires it has to
    // notice that its message is no longer the one shown.
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers[0].delay, TOAST_LONG);
    // The first message's timer must not clear the second.
    timers[0].fire();
    EXPECT_EQ(bar->toast()->text(), "second");
    EXPECT_TRUE(bar->toast()->isVisible());
    timers[1].fire();
    EXPECT_FALSE(bar->toast()->isVisible());
}

}  // namespace
}  // namespace reelmint::test

namespace reelmint::test {
namespace {

// The File menu open over a project with unsaved edits, a running export and a message.
TEST_F(MenuTest, ScreenshotFileMenuBadgeChipToast) {
    AuthStore auth;
    MenuBarDeps given = deps();
    given.auth = &auth;
    hooks.shortcutLabel = [](const std::string& id) {
        return id == "undo" ? QString("Ctrl+Z") : QString();
    };
    // `given` was made before the hook was replaced, so the hooks are assigned again; otherwise it
    // could still carry the earlier ones.
    given.hooks = hooks;
    mount(std::move(given));
    routes.navigate("/p/demo");
    setState([](EditorState& state) { state.dirty = true; });
    useExportJob().begin([] {});
    ExportJobPatch progress;
    progress.phase = ExportPhase::Rendering;
    progress.fraction = std::optional<double>(0.42);
    useExportJob().update(progress);
    showWindow();
    bar->showMessage("Linked 2 file(s)");

    QMenu* file = bar->menu("File");
    const QRect title = window.menuBar()->actionGeometry(file->menuAction());
    // The title's rectangle is in the menu bar's coordinates, while popup() wants screen
    // coordinates, so the point is mapped to the window here and to the screen in the next step.
    const QPoint at = window.menuBar()->mapTo(&window, title.bottomLeft());
    // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
    file->popup(window.mapToGlobal(at));
    QTRY_VERIFY(file->isVisible());
    QTest::qWait(50);

    // An open menu is a window of its own and is missing from a grab of the main window. It is
    // grabbed separately and painted over the shot at its own position, before it is hidden.
    QImage shot = window.grab().toImage();
    QPainter painter(&shot);
    painter.drawImage(window.mapFromGlobal(file->pos()), file->grab().toImage());
    // Painting has to be finished before the image is saved below.
    painter.end();
    file->hide();

    // The bar is near-black, the badge and the chip stand at its right end.
    EXPECT_EQ(window.menuBar()->height(), MENU_BAR_HEIGHT);
    EXPECT_TRUE(bar->exportBadge()->isVisible());
    EXPECT_TRUE(bar->unsavedChip()->isVisible());
    // The exact place depends on the widths of the texts, so the test only asks for the right half
    // of the window.
    EXPECT_GT(bar->exportBadge()->mapTo(&window, QPoint()).x(), window.width() / 2);
    EXPECT_GE(file->width(), MENU_MIN_WIDTH);
    const QString dir = binaryDir() + "/artifacts";
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(shot.save(dir + "/menu-bar.png"));
}

}  // namespace
}  // namespace reelmint::test
