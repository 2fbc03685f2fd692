// The workspace shell over scripted hooks: every open waits until the test releases it, so
// the order of runs, closes and reveals is the test's to choose.
#include "ui/shell/shell.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../ui_test_env.h"
#include "lib/async.h"
#include "lib/local_storage.h"
#include "store/close_coordinator.h"
#include "store/project_switch.h"
#include "store/route_store.h"
#include "support/run_until_done.h"
#include "ui/pane.h"
#include "ui/panes.h"
#include "ui/shell/panel_group.h"

namespace reelmint {
namespace {

using test::spinUntil;

// The application's steps as the test scripts them. An open waits for a gate the test
// opens when one is queued for that project; otherwise it passes at once.
struct Script {
    // One entry per hook call, in call order, such as "openProject:A" or "close:A". The tests
    // compare whole entries, so a change to these texts has to be made in both places.
    std::vector<std::string> log;
    // One queue per project, used from the front: the first gate holds the next open of that
    // project, the second gate the one after it.
    std::map<std::string, std::deque<Deferred<void>>> documentGates;
    // While set, this project is reported as the one whose close failed. It stays set until a test
    // changes it.
    std::optional<std::string> failed;
    // Maps a project to the message that openProject() throws for it, so its document is not
    // reached. An id in `brokenDocuments` gets past that step and fails in openDocument() instead.
    std::map<std::string, std::string> refusals;
    std::set<std::string> brokenDocuments;

    // The queued gate and the returned one share their state, so resolving the returned copy
    // releases the waiting open. Call this before the navigation it should hold, because an open
    // that finds no gate does not wait.
    Deferred<void> gateDocument(const std::string& id) {
        Deferred<void> gate;
        documentGates[id].push_back(gate);
        return gate;
    }
    int count(const std::string& entry) const {
        return int(std::count(log.begin(), log.end(), entry));
    }

    // The hooks keep a plain pointer to this Script, so it has to outlive the shell and any open
    // still waiting at a gate. The fixtures ensure this by declaring `script` ahead of `shell`.
    ShellHooks hooks() {
        ShellHooks h;
        // The lambdas are not coroutines themselves; they pass the Script pointer and the id to
        // static ones. Parameters are stored in the coroutine frame, while a lambda's captures
        // stay in the lambda, which may be destroyed with the shell while an open is suspended.
        h.whenIdle = [this] { return idle(this); };
        h.firstCloseFailed = [this] { return failed; };
        h.openProject = [this](std::string id) { return openProject(this, std::move(id)); };
        h.openDocument = [this](std::string id) { return openDocument(this, std::move(id)); };
        h.closeDocument = [this](std::string id) { return closeDocument(this, std::move(id)); };
        return h;
    }

    static QCoro::Task<void> idle(Script* s) {
        s->log.push_back("idle");
        co_return;
    }
    static QCoro::Task<std::string> openProject(Script* s, std::string id) {
        // Logged before the refusal is looked up, so a refused open is counted too.
        s->log.push_back("openProject:" + id);
        if (auto it = s->refusals.find(id); it != s->refusals.end()) {
            throw std::runtime_error(it->second);
        }
        co_return "Project " + id;
    }
    static QCoro::Task<void> openDocument(Script* s, std::string id) {
        s->log.push_back("openDocument:" + id);
        auto& gates = s->documentGates[id];
        if (!gates.empty()) {
            // The gate is copied and removed before the wait. pop_front() destroys the queued one,
            // and a second open of the same project that arrives meanwhile has to get the next
            // gate, not this one.
            Deferred<void> gate = gates.front();
            gates.pop_front();
            co_await gate;
        }
        // Checked after the gate, so a broken document can also be made to fail late.
        if (s->brokenDocuments.count(id)) throw std::runtime_error("could not open project " + id);
    }
    static QCoro::Task<void> closeDocument(Script* s, std::string id) {
        s->log.push_back("close:" + id);
        co_return;
    }
};

// Panels as plain named widgets: the route effect is under test, not the panels.
ShellPanels namedPanels() {
    ShellPanels panels;
    const auto named = [](const char* name, QWidget* parent) {
        auto* w = new QWidget(parent);
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    panels.picker = [=](QWidget* parent) { return named("picker", parent); };
    panels.stage = [=](const std::string&, QWidget* parent) { return named("stage", parent); };
    panels.timeline = [=](QWidget* parent) { return named("timeline", parent); };
    // A real Pane, since this panel is handed a hide callback; the other panels need only a name
    // to be found by.
    panels.inspector = [=](std::function<void()> onHide, QWidget* parent) -> QWidget* {
        return new Pane(QStringLiteral("Inspector"), std::move(onHide), parent);
    };
    panels.fileTree = [=](const std::string&, QWidget* parent) {
        return named("fileTree", parent);
    };
    panels.assistant = [=](QWidget* parent) { return named("assistantContent", parent); };
    return panels;
}

class ShellRouteTest : public test::UiTest {
protected:
    void SetUp() override {
        test::UiTest::SetUp();
        panes = std::make_unique<Panes>(storage.get());
        shell = std::make_unique<Shell>(script.hooks(), routes, coordinator, namedPanels(), nullptr,
                                        panes.get());
        // The window's wiring: the route store drives the shell.
        QObject::connect(
            &routes, &RouteStore::navigated, shell.get(),
            [this](const std::string& path) { shell->setRoute(currentProjectId(path)); });
        shell->resize(1280, 820);
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    }
    // The shell goes first, while the stores it refers to still exist. Its deferred deletions are
    // then sent by hand, because no event loop is running here to deliver them before the base
    // class cleans up.
    void TearDown() override {
        shell.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        test::UiTest::TearDown();
    }

    // There is no stage group until a project has loaded, so the pointer is tested before its
    // visibility.
    bool panesShown() const { return shell->stageGroup() && shell->stageGroup()->isVisible(); }

    Script script;
    RouteStore routes;
    CloseCoordinator coordinator;
    std::unique_ptr<Panes> panes;
    std::unique_ptr<Shell> shell;
};

TEST_F(ShellRouteTest, SwitchingAToBToAQuicklyNeverShowsPanesForAnotherLoad) {
    // At every turn of the event loop: panes shown only with the routed project loaded.
    int violations = 0, turns = 0;
    // A timer of 0 ms fires on each turn of the event loop, so the watch samples the states that a
    // user could get to see.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++turns;
        if (panesShown() && shell->loadedProject() != shell->routedProject()) ++violations;
    });
    watch.start(0);
    // The signal also catches states that appear and vanish within one turn, between two ticks of
    // the timer. It is stricter as well: the stage group must not even exist for another load,
    // visible or not.
    QObject::connect(shell.get(), &Shell::changed, [&] {
        if (shell->stageGroup() && shell->loadedProject() != shell->routedProject()) ++violations;
    });

    // The order of these calls matters for A: its first open takes `firstA` and its second takes
    // `secondA`.
    Deferred<void> firstA = script.gateDocument("A");
    Deferred<void> b = script.gateDocument("B");
    Deferred<void> secondA = script.gateDocument("A");
    routes.navigate("/p/A");
    // The log entry is written just before the open waits at its gate. Waiting for it makes sure
    // that this load is really under way when the next navigation arrives.
    ASSERT_TRUE(spinUntil([&] { return script.count("openDocument:A") == 1; }));
    EXPECT_EQ(shell->centreMessage()->text(), QStringLiteral("Opening project…"));
    routes.navigate("/p/B");
    ASSERT_TRUE(spinUntil([&] { return script.count("openDocument:B") == 1; }));
    routes.navigate("/p/A");
    ASSERT_TRUE(spinUntil([&] { return script.count("openDocument:A") == 2; }));
    // The stale loads finish while A's second load is still going.
    firstA.resolve();
    b.resolve();
    // Nothing should happen here, so there is no condition to wait for. The short wait gives the
    // two stale loads time to show panes if they wrongly could.
    QTest::qWait(20);
    EXPECT_FALSE(panesShown());
    EXPECT_EQ(shell->loadedProject(), std::nullopt);
    secondA.resolve();
    ASSERT_TRUE(spinUntil([&] { return panesShown(); }));
    EXPECT_EQ(shell->loadedProject(), "A");
    EXPECT_TRUE(shell->ready());
    EXPECT_EQ(shell->stageGroup()->accessibleName(), QStringLiteral("Project A"));
    EXPECT_GT(turns, 0);  // the watch ran between the steps
    EXPECT_EQ(violations, 0);
    // Each route left closed its project once; the one on show stays open.
    EXPECT_EQ(script.count("close:A"), 1);
    EXPECT_EQ(script.count("close:B"), 1);
    EXPECT_NE(shell->findChild<QWidget*>(QStringLiteral("fileTree")), nullptr);
    EXPECT_NE(shell->assistantContent(), nullptr);
}

TEST_F(ShellRouteTest, LeavingAProjectWhoseCloseFailedReturnsToItWithThePendingClose) {
    routes.navigate("/p/A");
    ASSERT_TRUE(spinUntil([&] { return shell->ready(); }));
    script.failed = "A";
    // With the log emptied, the checks below see only what leaving the project caused, not its
    // first open.
    script.log.clear();

    routes.navigate("/");
    ASSERT_TRUE(spinUntil([&] { return coordinator.pending().has_value(); }));
    // The picker is not a project, so the pending close has no target. The later navigation
    // towards B puts "B" in that place.
    EXPECT_EQ(*coordinator.pending(), (PendingClose{"A", std::nullopt, false}));
    EXPECT_EQ(routes.current(), "/p/A");
    ASSERT_TRUE(spinUntil([&] { return shell->ready(); }));
    // The picker was never opened as a destination: the only open is A's own again.
    const auto firstOpen = std::find_if(script.log.begin(), script.log.end(),
                                        [](auto& e) { return e.starts_with("openProject:"); });
    // find_if() returns end() when nothing matches, and reading through that is undefined, so this
    // has to stop the test before the next line.
    ASSERT_NE(firstOpen, script.log.end());
    EXPECT_EQ(*firstOpen, "openProject:A");
    EXPECT_EQ(script.count("openProject:A"), 1);
    EXPECT_EQ(shell->picker(), nullptr);

    // Towards another project the pending close names it as the target.
    coordinator.clearPending();
    // The old pending close has just been cleared, so the wait below can be met only by a new one.
    // `failed` still names A, which makes this attempt to leave fail as well.
    routes.navigate("/p/B");
    ASSERT_TRUE(spinUntil([&] { return coordinator.pending().has_value(); }));
    EXPECT_EQ(*coordinator.pending(), (PendingClose{"A", std::string("B"), false}));
    EXPECT_EQ(routes.current(), "/p/A");
    EXPECT_EQ(script.count("openProject:B"), 0);
}

TEST_F(ShellRouteTest, AFailedOpenShowsItsMessageInTheCentreAndMountsNoProjectData) {
    struct Case {
        const char* name;
        bool storeRefuses;
        QString message;
    };
    // The two steps of an open report differently: a refusal from openProject() is shown in its
    // own words, while a failed openDocument() gives the fixed text and not the exception's "could
    // not open project broken".
    const std::vector<Case> cases = {
        {"store refusal", true, QStringLiteral("This project was made by a newer version.")},
        {"document failure", false, QString::fromUtf8(OPEN_FAILED_TEXT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.storeRefuses ? "refused" : "broken";
        if (c.storeRefuses) {
            script.refusals[id] = c.message.toStdString();
        } else {
            script.brokenDocuments.insert(id);
        }
        routes.navigate("/p/" + id);
        ASSERT_TRUE(spinUntil([&] { return shell->openError().has_value(); }));
        EXPECT_EQ(*shell->openError(), c.message);
        EXPECT_EQ(shell->centreMessage()->text(), c.message);
        EXPECT_EQ(shell->centreMessage()->textFormat(), Qt::PlainText);
        EXPECT_FALSE(shell->ready());
        EXPECT_EQ(shell->stageGroup(), nullptr);
        EXPECT_EQ(shell->assistantContent(), nullptr);
        // The left column stays in place after a failed open; just the file tree inside it is left
        // out.
        ASSERT_NE(shell->leftColumn(), nullptr);
        EXPECT_EQ(shell->leftColumn()->sidebar()->fileTree(), nullptr);
        // The refusal comes before the document step, so that hook must not run at all. The broken
        // document is tried once and not again.
        EXPECT_EQ(script.count("openDocument:" + id), c.storeRefuses ? 0 : 1);
        routes.navigate("/");
        // Waiting for the picker ends the failed route before the next case begins.
        ASSERT_TRUE(spinUntil([&] { return shell->picker() != nullptr; }));
    }
}

TEST_F(ShellRouteTest, DestroyingTheShellMidOpenClosesThatProjectOnce) {
    Deferred<void> gate = script.gateDocument("A");
    routes.navigate("/p/A");
    ASSERT_TRUE(spinUntil([&] { return script.count("openDocument:A") == 1; }));
    shell.reset();
    // No events are processed after the reset, so the close has to start from the shell's
    // destructor itself.
    EXPECT_EQ(script.count("close:A"), 1);
    // The suspended open resumes after its shell is gone. It must neither touch the shell nor
    // close the project a second time.
    gate.resolve();
    QTest::qWait(20);
    EXPECT_EQ(script.count("close:A"), 1);
    EXPECT_EQ(script.log.back(), "close:A");
}

TEST_F(ShellRouteTest, TheSidebarNamesTheContractVersionAndSaysWhenNoProjectIsOpen) {
    ProjectSidebar sidebar({});
    sidebar.setProject(std::nullopt, false);
    // The sidebar is not shown in this test, so isVisible() would be false either way. isHidden()
    // tells whether the line itself was hidden.
    EXPECT_FALSE(sidebar.noProjectLine()->isHidden());
    EXPECT_EQ(sidebar.noProjectLine()->text(), QString::fromUtf8(NO_PROJECT_TEXT));
    EXPECT_EQ(sidebar.footer()->text(), QStringLiteral("contract v?"));
    sidebar.setProject(std::string("A"), true);
    EXPECT_TRUE(sidebar.noProjectLine()->isHidden());
    ASSERT_NE(sidebar.fileTree(), nullptr);
    EXPECT_EQ(sidebar.fileTree()->accessibleName(), QStringLiteral("File tree"));
}

// The layout with the real panels, over hooks that open at once.
class ShellLayoutTest : public test::UiTest {
protected:
    void TearDown() override {
        shell.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        test::UiTest::TearDown();
    }

    // A new shell on project "A", ready, at 1280x820.
    void open() {
        // The old shell is destroyed completely before the new one is built, while `panes` and the
        // storage live on. A second call therefore acts like a restart that has just the stored
        // state to go by.
        shell.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!panes) panes = std::make_unique<Panes>(storage.get());
        shell = std::make_unique<Shell>(script.hooks(), routes, coordinator, defaultShellPanels(),
                                        nullptr, panes.get());
        shell->resize(1280, 820);
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
        // This fixture does not connect the route store to the shell, so the route is set
        // directly.
        shell->setRoute("A");
        ASSERT_TRUE(spinUntil([&] { return shell->ready(); }));
        QCoreApplication::processEvents();
    }

    // Measures the place the group gives the panel, along the group's own direction, and not the
    // panel widget, whose size may differ.
    static int extent(PanelGroup* group, const std::string& id) {
        QWidget* place = group->panel(id)->parentWidget();
        return group->orientation() == Qt::Horizontal ? place->width() : place->height();
    }
    // Percentages apply to what the handles leave over, and n panels have n - 1 handles. For three
    // panels in 1280 px that is 1280 - 2 * 4 = 1272, so 20 % is about 254 px.
    static int room(PanelGroup* group) {
        const int whole = group->orientation() == Qt::Horizontal ? group->width() : group->height();
        return whole - (group->count() - 1) * PANEL_HANDLE_PX;
    }
    static void drag(PanelGroup* group, const std::string& id, QPoint by) {
        PanelHandle* handle = group->handleBefore(id);
        ASSERT_NE(handle, nullptr);
        // The handle moves during the drag, so a fixed local position would drift with it. Each
        // step is worked out from the global starting point instead: for {900, 0} the pointer goes
        // to 225, 450, 675 and 900.
        const QPoint start = handle->mapToGlobal(handle->rect().center());
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFromGlobal(start));
        for (int i = 1; i <= 4; ++i) {
            QTest::mouseMove(handle, handle->mapFromGlobal(start + by * i / 4));
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(start + by));
    }

    Script script;
    RouteStore routes;
    CloseCoordinator coordinator;
    std::unique_ptr<Panes> panes;
    std::unique_ptr<Shell> shell;
};

TEST_F(ShellLayoutTest, AFreshShellGivesTheDefaultSplitsOfEveryGroup) {
    open();
    struct Case {
        PanelGroup* group;
        std::string id;
        double percent;
    };
    PanelGroup* left = shell->leftColumn()->group();
    const std::vector<Case> cases = {
        {shell->layoutGroup(), "library", 20},
        {shell->layoutGroup(), "centre", 60},
        {shell->layoutGroup(), "assistant", 20},
        {shell->topRow(), "stage", 72},
        {shell->topRow(), "inspector", 28},
        {shell->stageGroup(), "top", 58},
        {shell->stageGroup(), "timeline", 42},
        {left, "sourceMonitor", 50},
        {left, "files", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Each share is taken from its own group's room and not from the window, because the
        // groups are nested. The tolerance of 1 px covers rounding to whole pixels.
        EXPECT_NEAR(extent(c.group, c.id), room(c.group) * c.percent / 100, 1);
    }
    EXPECT_EQ(shell->layoutGroup()->width(), 1280);
}

TEST_F(ShellLayoutTest, DragsStopAtTheRangesPersistAndAHiddenInspectorComesBackAtItsSize) {
    open();
    PanelGroup* layout = shell->layoutGroup();
    // Both shells have the same size and the same three panels, so this value still holds for the
    // checks after the second open().
    const int whole = room(layout);
    drag(layout, "centre", {900, 0});
    // The drag asks for about 254 + 900 px, far past the maximum of 1272 * 0.42, or about 534 px.
    EXPECT_NEAR(extent(layout, "library"), whole * 0.42, 1);
    drag(layout, "assistant", {900, 0});
    EXPECT_NEAR(extent(layout, "assistant"), whole * 0.14, 1);
    drag(shell->topRow(), "inspector", {-60, 0});
    // Measured after the drag, so the later checks compare with what was really on screen before
    // hiding.
    const int inspector = extent(shell->topRow(), "inspector");

    // Hidden, the inspector leaves its row with no handle; shown again, it has its size.
    shell->setPaneShown(ShellPane::Inspector, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shell->topRow()->count(), 1);
    shell->setPaneShown(ShellPane::Inspector, true);
    QCoreApplication::processEvents();
    EXPECT_NEAR(extent(shell->topRow(), "inspector"), inspector, 1);

    // A new shell reads the stored sizes.
    open();
    EXPECT_NEAR(extent(shell->layoutGroup(), "library"), whole * 0.42, 1);
    EXPECT_NEAR(extent(shell->layoutGroup(), "assistant"), whole * 0.14, 1);
    EXPECT_NEAR(extent(shell->topRow(), "inspector"), inspector, 1);

    // The reset takes exactly the stored sizes and the live groups go back to the defaults.
    storage->setItem("tovel.mcp.enabled", "false");
    resetPanelLayout();
    // The loop covers every group's key, including any whose size this test does not measure.
    for (const std::string& key : storage->keys()) EXPECT_FALSE(key.starts_with(PANEL_KEY_PREFIX));
    EXPECT_EQ(storage->getItem("tovel.mcp.enabled"), "false");
    EXPECT_NEAR(extent(shell->layoutGroup(), "library"), whole * 0.2, 1);
    EXPECT_NEAR(extent(shell->topRow(), "inspector"), room(shell->topRow()) * 0.28, 1);
}

TEST_F(ShellLayoutTest, HidingTheLibraryAndAssistantUnmountsThemAndTheirHandles) {
    open();
    Pane* library = shell->leftColumn()->pane();
    ASSERT_NE(library->hideButton(), nullptr);
    // Clicking the real button tests the path from the pane back to the shell. The click takes the
    // pane out, so `library` must not be used afterwards.
    library->hideButton()->click();
    ASSERT_NE(shell->assistantPane()->hideButton(), nullptr);
    shell->assistantPane()->hideButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shell->paneShown(ShellPane::Library));
    EXPECT_FALSE(panes->visible().library);  // the pane store keeps it hidden
    EXPECT_EQ(shell->leftColumn(), nullptr);
    EXPECT_EQ(shell->assistantPane(), nullptr);
    EXPECT_EQ(shell->layoutGroup()->count(), 1);
    // A single panel has no handle beside it and takes the full width, whatever its default share
    // is.
    EXPECT_EQ(extent(shell->layoutGroup(), "centre"), 1280);
    shell->setPaneShown(ShellPane::Assistant, true);
    // No events are processed in between, so showing a pane has to build it at once.
    ASSERT_NE(shell->assistantPane(), nullptr);
    EXPECT_EQ(shell->assistantPane()->title(), QStringLiteral("Assistant"));
    // Ready: the assistant's content is mounted with the pane.
    EXPECT_NE(shell->assistantContent(), nullptr);
}

}  // namespace
}  // namespace reelmint
