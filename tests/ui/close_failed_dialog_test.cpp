// The failed-close dialog over a scripted closer: its texts per case, what it refuses, and
// how its buttons behave while a close runs.
#include "ui/close_failed_dialog.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/async.h"
#include "platform/confirm_destructive.h"
#include "store/close_coordinator.h"
#include "store/project_notice.h"
#include "store/route_store.h"
#include "support/run_until_done.h"
#include "ui/button.h"
#include "ui_test_env.h"

// Failures print the text, not its code units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace reelmint::test {
namespace {

// Records every call; a close or retry waits for `answer` when one is set, else answers
// `ok`, or throws when `throws` is set.
struct ScriptedCloser {
    // One entry per call in the order made, such as "retry A", so a test can check both what ran
    // and how often.
    std::vector<std::string> calls;
    bool ok = false;
    bool throws = false;
    // Left unresolved, it holds the close open, which lets a test look at the dialog while the
    // work is still running.
    std::optional<Deferred<bool>> answer;

    // The call is recorded before it throws or waits, so failed and unfinished calls show up in
    // the list too. The text is taken by value because the coroutine may outlive the caller's
    // string.
    QCoro::Task<bool> closing(std::string what) {
        calls.push_back(what);
        // Thrown inside a coroutine, the exception is kept in the task and comes out where the
        // task is awaited, not at the call.
        if (throws) throw std::runtime_error("disk gone");
        if (answer) {
            const bool answered = co_await *answer;
            co_return answered;
        }
        co_return ok;
    }

    // Every closer made here points back to this object, so several of them share one call list
    // and one set of answers. This object must outlive them.
    ProjectCloser closer() {
        ProjectCloser c;
        c.close = [this](std::string id) { return closing("close " + id); };
        c.retryClose = [this](std::string id) { return closing("retry " + id); };
        // A discard ignores `ok` and `answer`: it finishes at once or throws.
        c.discardClose = [this](std::string id) -> QCoro::Task<void> {
            calls.push_back("discard " + id);
            if (throws) throw std::runtime_error("teardown failed");
            co_return;
        };
        c.cancelClose = [this](std::string id) { calls.push_back("cancel " + id); };
        return c;
    }
};

// Puts the real dialog and real stores over a ScriptedCloser and a scripted confirmation. A test
// raises a pending close, clicks, and then reads the call list, the coordinator and the route.
// Exits are counted, not carried out.
class CloseFailedDialogTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window.resize(1000, 700);
        // A white page under the dialog, so the backdrop's darkening can be measured.
        auto* page = new QWidget(&window);
        // A plain child widget doesn't paint its palette's background unless this is set.
        page->setAutoFillBackground(true);
        QPalette white = page->palette();
        white.setColor(QPalette::Window, Qt::white);
        page->setPalette(white);
        page->setGeometry(window.rect());
        // Created after the page, so it stacks above it.
        dialog = new CloseFailedDialog(&window, {script.closer(), &routes, &coordinator, &notice});
        coordinator.setExitHandler([this] { ++exits; });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Key presses sent to the window need it active, or the Escape test would prove nothing.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Replaces the real question box, which would block the test waiting for a user.
        asker.emplace(destructiveAskerSeam().overrideForScope(
            [this](std::string message, std::string) -> QCoro::Task<bool> {
                questions.push_back(message);
                // With no `confirmAnswer` the question is answered at once from `confirm`. With
                // one it stays open until the test resolves it, so things can change in between.
                if (!confirmAnswer) co_return confirm;
                const bool yes = co_await *confirmAnswer;
                co_return yes;
            }));
    }

    void raise(PendingClose pending) {
        // The dialog follows the coordinator, so setting the pending close is what opens it.
        // Running the events lets it settle before the checks.
        coordinator.setPending(std::move(pending));
        QCoreApplication::processEvents();
    }
    void click(Button* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void settle() { QCoreApplication::processEvents(); }
    QString text() const {
        return dialog->findChild<QLabel*>(QStringLiteral("closeFailedText"))->text();
    }
    QStringList buttonTexts() const {
        return {dialog->keepButton()->text(), dialog->discardButton()->text(),
                dialog->saveButton()->text()};
    }
    bool allDisabledAtHalfOpacity() const {
        for (Button* b : {dialog->keepButton(), dialog->discardButton(), dialog->saveButton()}) {
            auto* fade = qobject_cast<QGraphicsOpacityEffect*>(b->graphicsEffect());
            if (b->isEnabled() || !fade || !fade->isEnabled() || fade->opacity() != 0.5)
                return false;
        }
        return true;
    }
    // The fade effect stays installed and is merely switched off when the buttons come back, so
    // this looks for a disabled effect, not a missing one.
    bool allEnabled() const {
        return dialog->keepButton()->isEnabled() && dialog->discardButton()->isEnabled() &&
               dialog->saveButton()->isEnabled() &&
               !dialog->saveButton()->graphicsEffect()->isEnabled();
    }

    ScriptedCloser script;
    RouteStore routes;
    CloseCoordinator coordinator;
    ProjectNoticeStore notice;
    // Declared after the stores and so destroyed before them. The dialog is its child and goes
    // with it while the stores it points to still exist.
    QWidget window;
    CloseFailedDialog* dialog = nullptr;
    int exits = 0;
    bool confirm = true;
    std::optional<Deferred<bool>> confirmAnswer;
    std::vector<std::string> questions;
    // Declared last so that it goes first, while the members its lambda uses are still alive.
    std::optional<Seam<DestructiveAsker>::Override> asker;
};

const QString FAILED_TEXT = QStringLiteral(
    "The final save failed, so the project wasn't closed and your work is still here. Retry "
    "the save, discard the unsaved changes, or keep editing.");
const QString UNSAVED_TEXT =
    QStringLiteral("This project has edits that haven't reached disk yet.");

TEST_F(CloseFailedDialogTest, ShowsTheTextsOfEachCaseWhilePending) {
    EXPECT_FALSE(dialog->isVisible());
    struct Case {
        PendingClose pending;
        QString accessible, title, text;
        QStringList buttons;
    };
    // A PendingClose holds the project, the target, whether the app is quitting, and the kind.
    // Left out, the last two mean no quit and a failed save. Quitting changes the title and the
    // save button for unsaved edits, but the failed case reads the same either way.
    const Case cases[] = {
        {{"A", std::nullopt, true, PendingCloseKind::Unsaved},
         "unsaved changes",
         "Save changes before quitting?",
         UNSAVED_TEXT,
         {"Cancel", "Discard changes", "Save and quit"}},
        {{"A", "B", false, PendingCloseKind::Unsaved},
         "unsaved changes",
         "Save changes before closing?",
         UNSAVED_TEXT,
         {"Cancel", "Discard changes", "Save and close"}},
        {{"A", "B"},
         "close failed",
         "Couldn't save this project",
         FAILED_TEXT,
         {"Keep editing", "Discard", "Retry save"}},
        {{"A", std::nullopt, true},
         "close failed",
         "Couldn't save this project",
         FAILED_TEXT,
         {"Keep editing", "Discard", "Retry save"}},
    };
    for (const Case& c : cases) {
        // The cases follow one another without clearing, so the open dialog must also replace the
        // previous case's texts.
        raise(c.pending);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->accessibleName(), c.accessible);
        EXPECT_EQ(dialog->title(), c.title);
        EXPECT_EQ(text(), c.text);
        EXPECT_EQ(buttonTexts(), c.buttons);
        EXPECT_TRUE(allEnabled());
    }
    coordinator.clearPending();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(CloseFailedDialogTest, ACardOnADarkBackdropAboveEveryOtherOverlay) {
    raise({"A", "B"});
    // Another overlay opening later stays below it.
    Overlay other(
        &window, QStringLiteral("Sign in"), [] {}, OverlayOptions{.layer = 1});
    settle();

    const QRect box = dialog->box()->geometry();
    EXPECT_EQ(box.width(), 384);
    EXPECT_EQ(box.center().x(), window.rect().center().x());
    const QMargins padding = dialog->box()->layout()->contentsMargins();
    EXPECT_EQ(padding, QMargins(24, 24, 24, 24));
    // childAt returns the topmost visible widget at the point, so it would give the other overlay
    // if that had been stacked above.
    QWidget* atCentre = window.childAt(box.center());
    EXPECT_TRUE(atCentre == dialog->box() || dialog->box()->isAncestorOf(atCentre));

    // White under 60 % black reads as 40 % white.
    other.hide();
    // The pixel lies well outside the centred box, and 255 × 0.4 = 102 is the expected grey, with
    // 3 levels of leeway.
    const QColor corner = window.grab().toImage().pixelColor(3, 3);
    EXPECT_TRUE(near(corner, QColor(102, 102, 102), 3)) << corner.name().toStdString();
}

TEST_F(CloseFailedDialogTest, EscapeAndTheBackdropDoNothing) {
    raise({"A", "B"});
    QTest::keyClick(&window, Qt::Key_Escape);
    // Escape is tried on a focused-looking path too: sent straight to a button inside the dialog,
    // it must not be taken as a cancel.
    QTest::keyClick(dialog->saveButton(), Qt::Key_Escape);
    // Sent to the native window, so Qt finds the widget under the pointer itself, as with a real
    // click on the backdrop.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    settle();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(coordinator.pending(), (PendingClose{"A", "B"}));
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(CloseFailedDialogTest, WhileARetryRunsNothingIsClickableAndADoubleClickClosesOnce) {
    routes.navigate("/p/A");
    raise({"A", "B"});
    // Keeps the retry suspended, so everything below happens while one close is running.
    script.answer.emplace();

    // A double click delivers two presses. The first starts the retry, and the second has to find
    // the button already disabled.
    QTest::mouseDClick(dialog->saveButton(), Qt::LeftButton);
    click(dialog->saveButton());
    click(dialog->discardButton());
    click(dialog->keepButton());
    settle();
    EXPECT_TRUE(coordinator.busy());
    EXPECT_EQ(dialog->saveButton()->text(), QStringLiteral("Saving…"));
    EXPECT_TRUE(allDisabledAtHalfOpacity());
    // Called straight from the store, too: one close is running, nothing else starts.
    runUntilDone(saveAndFinish({script.closer(), &routes, &coordinator, &notice}));
    keepEditing({script.closer(), &routes, &coordinator, &notice});
    // A second save would add another "retry A", and keepEditing would add "cancel A".
    EXPECT_EQ(script.calls, std::vector<std::string>{"retry A"});
    EXPECT_TRUE(questions.empty());

    // Once the close succeeds, the flow clears the pending close and goes on to its target, B.
    script.answer->resolve(true);
    ASSERT_TRUE(spinUntil([&] { return !coordinator.pending(); }));
    EXPECT_FALSE(coordinator.busy());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(routes.current(), "/p/B");
}

TEST_F(CloseFailedDialogTest, AThrowingCloseOrDiscardLeavesTheDialogUsable) {
    raise({"A", "B"});
    script.throws = true;
    click(dialog->saveButton());
    ASSERT_TRUE(spinUntil([&] { return !coordinator.busy(); }));
    // A click on a disabled button has no effect, so the "discard A" recorded below also shows
    // that the failed retry gave the buttons back.
    click(dialog->discardButton());
    ASSERT_TRUE(spinUntil([&] { return !coordinator.busy(); }));
    settle();

    EXPECT_EQ(script.calls, (std::vector<std::string>{"retry A", "discard A"}));
    EXPECT_EQ(coordinator.pending(), (PendingClose{"A", "B"}));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->title(), QStringLiteral("Couldn't save this project"));
    EXPECT_TRUE(allEnabled());
    EXPECT_EQ(exits, 0);
}

TEST_F(CloseFailedDialogTest, ADiscardConfirmedForAnotherPendingCloseDoesNothing) {
    routes.navigate("/p/A");
    raise({"A", "B"});
    // Leaves the question unanswered after the click.
    confirmAnswer.emplace();
    click(dialog->discardButton());
    settle();
    EXPECT_EQ(questions, std::vector<std::string>{DISCARD_QUESTION});
    // The buttons are locked as soon as the question is up, before any discard has been called.
    EXPECT_TRUE(allDisabledAtHalfOpacity());

    // Meanwhile the pending close became another one (the shell met another failed close).
    coordinator.setPending({"A", "C"});
    confirmAnswer->resolve(true);
    ASSERT_TRUE(spinUntil([&] { return !coordinator.busy(); }));
    // The yes was given for A going to B. The pending close is now A going to C, and although the
    // project is the same, the answer must not carry over.
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(coordinator.pending(), (PendingClose{"A", "C"}));
    EXPECT_EQ(routes.current(), "/p/A");
}

}  // namespace
}  // namespace reelmint::test
