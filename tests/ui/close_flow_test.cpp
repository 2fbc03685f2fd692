// The project switch and the failed-close dialog over a real document registry whose
// documents have scripted children: the final save fails until the fault is cleared.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/confirm_destructive.h"
#include "project/document_registry.h"
#include "store/close_coordinator.h"
#include "store/project_notice.h"
#include "store/registry_closer.h"
#include "store/route_store.h"
#include "support/run_until_done.h"
#include "ui/button.h"
#include "ui/close_failed_dialog.h"
#include "ui_test_env.h"

// Stands in the global namespace because gtest finds PrintTo through the namespace of its
// argument, and QString lives there.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace reelmint::test {
namespace {

// What every document's children did, shared by the test.
struct ChildLog {
    // The one input: a test sets it to make the final save fail. The two counters are outputs.
    bool saveFails = false;
    int saves = 0;
    int disposed = 0;
};

// Minimal children for a document, with a single fault point: saveTranscript reports failure while
// saveFails is set. What they did goes into the shared log, so the counts can still be read after
// the document and its children are gone.
class ScriptedChildren : public ProjectChildren {
public:
    explicit ScriptedChildren(std::shared_ptr<ChildLog> log) : log_(std::move(log)) {}
    QCoro::Task<ChildrenOpenOutcome> open(ProjectChildArgs) override {
        co_return ChildrenOpenOutcome::Loaded;
    }
    // Claiming a transcript gives the close something to save through saveTranscript, where the
    // fault is injected.
    bool hasTranscript() const override { return true; }
    QCoro::Task<bool> saveTranscript(ProjectChildArgs) override {
        ++log_->saves;
        co_return !log_->saveFails;
    }
    QCoro::Task<void> dispose(ProjectChildArgs) override {
        ++log_->disposed;
        co_return;
    }

private:
    std::shared_ptr<ChildLog> log_;
};

// Runs the real registry, closer, switch and dialog together, starting with project A open and on
// screen. The main evidence is `departures`, which notes the state of A and of its notice at the
// moment of each navigation or exit. That shows the order of the steps, which the end state alone
// could not.
class CloseFlowTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The factory captures a copy of the shared pointer, so each document it serves gets
        // children that write to the same log as the test reads.
        registry = ProjectDocumentRegistry::create(
            [log = log](const ProjectId&) { return std::make_shared<ScriptedChildren>(log); });
        // Needs the registry to exist already, because flow() builds its closer from it.
        dialog = new CloseFailedDialog(&window, flow());
        coordinator.setExitHandler([this] { exited(); });
        QObject::connect(&routes, &RouteStore::navigated, [this](const std::string&) { moved(); });
        window.resize(1000, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        asker.emplace(destructiveAskerSeam().overrideForScope(
            [this](std::string message, std::string) -> QCoro::Task<bool> {
                questions.push_back(message);
                co_return confirm;
            }));

        doc = runUntilDone(registry->open("A"));
        routes.navigate("/p/A");
        // The navigation to A has just been recorded through the signal. Clearing it leaves only
        // what the test itself causes.
        departures.clear();
        // Put up so that its absence at departure can be checked: a close that forgot it would be
        // recorded as "gone with notice".
        notice.notify(
            "This project is already open somewhere else. Editing it in both places "
            "will overwrite one of them.");
    }

    CloseFlow flow() { return {registryCloser(registry), &routes, &coordinator, &notice}; }
    // Runs the whole switch to its end, including a failed final save. An empty target means the
    // picker, route "/".
    void switchTo(std::optional<std::string> target) {
        runUntilDone(useProjectSwitch(flow())(std::move(target)));
        QCoreApplication::processEvents();
    }
    void click(Button* button) {
        // Clicking a hidden or disabled button would quietly do nothing, and later checks would
        // then fail for a confusing reason.
        ASSERT_TRUE(button->isVisible() && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // The button starts a coroutine, so the click is over when the coordinator is no longer
        // busy.
        ASSERT_TRUE(spinUntil([&] { return !coordinator.busy(); }));
        QCoreApplication::processEvents();
    }
    // What the project looked like at each navigation or exit: the close must be over by then.
    void moved() { departures.push_back({"navigate " + routes.current(), state()}); }
    void exited() { departures.push_back({"exit", state()}); }
    // The registry returns null once A is closed, which reads as "gone". Plain "gone" therefore
    // means that the close is complete and the notice has been dropped as well.
    std::string state() const {
        std::string s = registry->get("A") ? projectPhaseText(registry->get("A")->phase()) : "gone";
        return s + (notice.message() ? " with notice" : "");
    }
    QStringList buttonTexts() const {
        return {dialog->keepButton()->text(), dialog->discardButton()->text(),
                dialog->saveButton()->text()};
    }
    void expectFailedDialog() {
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->title(), QStringLiteral("Couldn't save this project"));
        EXPECT_EQ(buttonTexts(), (QStringList{"Keep editing", "Discard", "Retry save"}));
        EXPECT_TRUE(dialog->saveButton()->isEnabled());
        EXPECT_TRUE(dialog->discardButton()->isEnabled());
        EXPECT_TRUE(dialog->keepButton()->isEnabled());
        // Stops here if the document has vanished, because the next line dereferences it.
        ASSERT_NE(registry->get("A"), nullptr);
        EXPECT_EQ(registry->get("A")->phase(), ProjectPhase::CloseFailed);
    }

    std::shared_ptr<ChildLog> log = std::make_shared<ChildLog>();
    ProjectDocumentRegistryPtr registry;
    // Keeps the document alive after the registry lets go of it, so that its final phase can still
    // be read.
    ProjectDocumentPtr doc;
    RouteStore routes;
    CloseCoordinator coordinator;
    ProjectNoticeStore notice;
    QWidget window;
    CloseFailedDialog* dialog = nullptr;
    bool confirm = true;
    std::vector<std::string> questions;
    std::vector<std::pair<std::string, std::string>> departures;
    std::optional<Seam<DestructiveAsker>::Override> asker;
};

using Departures = std::vector<std::pair<std::string, std::string>>;

TEST_F(CloseFlowTest, ACleanSwitchClosesThenNavigatesAndDropsTheProjectsNotice) {
    switchTo("B");
    EXPECT_EQ(routes.current(), "/p/B");
    // Had the route changed before the close finished, the entry would hold A's phase instead of
    // "gone".
    EXPECT_EQ(departures, (Departures{{"navigate /p/B", "gone"}}));
    EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
    EXPECT_EQ(log->disposed, 1);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(CloseFlowTest, RetryKeepsTheDialogUntilTheSaveWorksThenFinishesTheSwitch) {
    struct Case {
        const char* name;
        std::optional<std::string> target;
        bool exit;
        Departures departures;
    };
    // The three ways to leave A. The first two navigate, to a project or to the picker. The last
    // exits and must not navigate at all, which the exact list of departures checks.
    const Case cases[] = {
        {"to another project", "B", false, {{"navigate /p/B", "gone"}}},
        {"to the picker", std::nullopt, false, {{"navigate /", "gone"}}},
        {"quitting", std::nullopt, true, {{"exit", "gone"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log->saveFails = true;
        // Quitting doesn't pass through the project switch, so this round makes the registry's
        // close fail directly and then sets the pending close by hand.
        if (c.exit) {
            // The window-close guard's close failed.
            ASSERT_FALSE(runUntilDone(registry->close("A")).ok);
            coordinator.setPending({"A", c.target, true});
            QCoreApplication::processEvents();
        } else {
            switchTo(c.target);
        }
        EXPECT_EQ(routes.current(), "/p/A");
        expectFailedDialog();

        // The fault is still there, so this retry fails too. The dialog, the target and the quit
        // flag must come through unchanged, and nothing may depart.
        click(dialog->saveButton());
        expectFailedDialog();
        EXPECT_EQ(coordinator.pending(), (PendingClose{"A", c.target, c.exit}));
        EXPECT_TRUE(departures.empty());

        // With the fault cleared, the same button finishes the departure that was first asked for.
        log->saveFails = false;
        click(dialog->saveButton());
        EXPECT_EQ(departures, c.departures);
        EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
        EXPECT_EQ(log->disposed, 1);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(coordinator.busy());

        // The next round starts from A open again, with its notice.
        *log = {};
        departures.clear();
        // A closed document isn't reused here: `doc` now refers to the newly opened one, whose
        // phase the next round checks.
        doc = runUntilDone(registry->open("A"));
        routes.navigate("/p/A");
        // Cleared again because the navigation back to A was recorded as well.
        departures.clear();
        notice.notify("Couldn't import a.mp4: gone");
    }
}

TEST_F(CloseFlowTest, DiscardDoesNothingUntilConfirmedThenClosesWithoutSaving) {
    log->saveFails = true;
    switchTo("B");
    expectFailedDialog();
    // The failed switch has already tried to save, so the count isn't zero. What matters is that
    // discarding adds nothing to it.
    const int savesBefore = log->saves;

    confirm = false;
    // Answered with no: the failed close stays pending, the children aren't disposed and the
    // notice remains.
    click(dialog->discardButton());
    EXPECT_EQ(questions, std::vector<std::string>{DISCARD_QUESTION});
    expectFailedDialog();
    EXPECT_EQ(coordinator.pending(), (PendingClose{"A", "B"}));
    EXPECT_EQ(log->disposed, 0);
    EXPECT_TRUE(notice.message());

    confirm = true;
    // The same click with a yes closes A without another save and then completes the switch to B.
    click(dialog->discardButton());
    EXPECT_EQ(departures, (Departures{{"navigate /p/B", "gone"}}));
    EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
    EXPECT_EQ(log->saves, savesBefore);
    EXPECT_EQ(log->disposed, 1);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(CloseFlowTest, KeepEditingReturnsAnEditableDocument) {
    log->saveFails = true;
    switchTo("B");
    expectFailedDialog();
    // Held on to for comparison: the gate of the failed close must be replaced, not merely left in
    // place, when editing resumes.
    const MutationGatePtr closedGate = doc->gate();

    click(dialog->keepButton());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(routes.current(), "/p/A");
    // It is the same document object, so the session goes on without a reopen.
    EXPECT_EQ(registry->get("A"), doc);
    EXPECT_EQ(doc->phase(), ProjectPhase::Open);
    EXPECT_NE(doc->gate(), closedGate);
    EXPECT_TRUE(notice.message());  // still this project's

    // An Open phase alone wouldn't show that edits work, so a real mutation is run. The flag is
    // set after the context has accepted the commit and stays false if either call before it
    // throws.
    bool committed = false;
    runUntilDone(doc->runMutation({"timeline.edit", doc->sessionId().value, std::nullopt, {}},
                                  [&](MutationContextPtr ctx) -> QCoro::Task<void> {
                                      ctx->assertCanCommit();
                                      ctx->markCommitted();
                                      committed = true;
                                      co_return;
                                  }));
    EXPECT_TRUE(committed);
    EXPECT_EQ(log->disposed, 0);
}

TEST_F(CloseFlowTest, QuittingWithUnsavedEditsAsksFirst) {
    // Set up without any close having been tried, so A is still Open behind the dialog.
    const PendingClose quitting{"A", std::nullopt, true, PendingCloseKind::Unsaved};
    coordinator.setPending(quitting);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->title(), QStringLiteral("Save changes before quitting?"));
    EXPECT_EQ(buttonTexts(), (QStringList{"Cancel", "Discard changes", "Save and quit"}));

    // Cancel: nothing was started, so nothing is touched.
    click(dialog->keepButton());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(doc->phase(), ProjectPhase::Open);
    EXPECT_EQ(log->saves, 0);
    EXPECT_TRUE(departures.empty());

    // Save and quit that fails turns into the failed case; the retry then quits.
    coordinator.setPending(quitting);
    log->saveFails = true;
    // This starts the first real close. Its failure changes the pending kind from unsaved to
    // failed but keeps the quit flag, so the dialog changes its texts and the later retry still
    // exits.
    click(dialog->saveButton());
    expectFailedDialog();
    EXPECT_EQ(coordinator.pending(), (PendingClose{"A", std::nullopt, true}));
    EXPECT_TRUE(departures.empty());

    log->saveFails = false;
    click(dialog->saveButton());
    // One exit and no navigation, with A closed beforehand.
    EXPECT_EQ(departures, (Departures{{"exit", "gone"}}));
}

}  // namespace
}  // namespace reelmint::test
