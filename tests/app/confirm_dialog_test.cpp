/*
 * Checks that a destructive question appears as a message box over the main window and comes back
 * as a bool, and that an exit request reaches the window as a close event. The fixture shows a
 * window and installs an asker bound to it; ask() starts a question and turns the event loop until
 * the box is visible. The test then answers the box, and runUntilDone collects the result from the
 * task. The exit tests install their handler through a seam of its own. Both halves also cover a
 * window that is destroyed first.
 */
#include "app/confirm_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <memory>
#include <optional>

#include "app/main_window.h"
#include "app/window_exit.h"
#include "platform/confirm_destructive.h"
#include "platform/exit_request.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

// Starts the question and waits until its box is on screen.
struct OpenQuestion {
    // Kept here while the box is open, then moved into runUntilDone, so it can be waited for only
    // once.
    QCoro::Task<bool> task;
    QMessageBox* box = nullptr;
};

// The wait's outcome is not returned: if no box turns up, box stays null, which is why callers
// assert on it first.
OpenQuestion ask(QWidget& window, std::string title = {}) {
    OpenQuestion q{confirmDestructive("Delete \"<b>Trip</b>\"?", std::move(title)), nullptr};
    spinUntil([&] {
        // Finds any message box under the window, so a box from an earlier question must be gone
        // before the next one is asked.
        q.box = window.findChild<QMessageBox*>();
        return q.box && q.box->isVisible();
    });
    return q;
}

class ConfirmDialog : public ::testing::Test {
protected:
    void SetUp() override {
        window_.show();
        asker_.emplace(destructiveAskerSeam(), destructiveAskerFor(&window_));
    }

    MainWindow window_;
    // Declared after the window, so the override ends before the window it points to is destroyed.
    // It is optional because it is only filled in SetUp.
    std::optional<Seam<DestructiveAsker>::Override> asker_;
};

TEST_F(ConfirmDialog, WarningBoxOverTheWindowGivesTheAnswer) {
    struct Case {
        const char* label;
        std::function<void(QMessageBox*)> answer;
        bool expected;
    };
    // reject() closes the box without pressing a button, and that must count as no.
    const Case cases[] = {
        {"yes", [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, true},
        {"no", [](QMessageBox* b) { b->button(QMessageBox::No)->click(); }, false},
        {"dismissed", [](QMessageBox* b) { b->reject(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OpenQuestion q = ask(window_);
        ASSERT_NE(q.box, nullptr);
        EXPECT_EQ(q.box->icon(), QMessageBox::Warning);
        EXPECT_EQ(q.box->windowTitle(), QStringLiteral("Reelmint"));
        EXPECT_EQ(q.box->text(), QStringLiteral("Delete \"<b>Trip</b>\"?"));
        EXPECT_EQ(q.box->textFormat(), Qt::PlainText);  // shown as written, never as markup
        EXPECT_EQ(q.box->windowModality(), Qt::WindowModal);
        // The answer has to come before the wait, because the task cannot finish while the
        // question is open.
        c.answer(q.box);
        EXPECT_EQ(runUntilDone(std::move(q.task)), c.expected);
        // The box goes away with its answer.
        EXPECT_TRUE(spinUntil([&] { return window_.findChild<QMessageBox*>() == nullptr; }));
    }
}

TEST_F(ConfirmDialog, TitleCanBeGiven) {
    OpenQuestion q = ask(window_, "Library");
    ASSERT_NE(q.box, nullptr);
    EXPECT_EQ(q.box->windowTitle(), QStringLiteral("Library"));
    q.box->button(QMessageBox::Yes)->click();
    EXPECT_TRUE(runUntilDone(std::move(q.task)));
}

TEST(ConfirmDialogWindow, MissingOrVanishingWindowAnswersNo) {
    // Without a window there is nothing to put a box over, so the answer is no instead of an
    // endless wait.
    EXPECT_FALSE(runUntilDone(askDestructiveQuestion(nullptr, "Delete?", "Reelmint")));

    auto window = std::make_unique<MainWindow>();
    window->show();
    // A QPointer turns null when its object is deleted, so the last check can show that the box
    // went with the window.
    QPointer<QMessageBox> box;
    auto task = askDestructiveQuestion(window.get(), "Delete?", "Reelmint");
    ASSERT_TRUE(spinUntil([&] { return (box = window->findChild<QMessageBox*>()) != nullptr; }));
    window.reset();  // the window closes for good while the question is open
    EXPECT_FALSE(runUntilDone(std::move(task)));
    EXPECT_TRUE(box.isNull());
}

// Counts close requests and refuses the first, as a close guard that asks would.
class CloseWatcher : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        if (++closes == 1) {
            // Both steps are needed: returning true keeps the event from the window, and ignore()
            // is what makes close() count as refused. An event that is swallowed but still
            // accepted would let the window close.
            event->ignore();
            return true;
        }
        return false;
    }
    int closes = 0;
};

TEST(WindowExit, ClosesTheWindowThroughItsCloseHandling) {
    MainWindow window;
    window.show();
    CloseWatcher watcher;
    window.installEventFilter(&watcher);
    const auto exit = exitHandlerSeam().overrideForScope(exitHandlerFor(&window));

    requestExit();
    EXPECT_EQ(watcher.closes, 0);  // from the event loop, once the caller is done
    ASSERT_TRUE(spinUntil([&] { return watcher.closes == 1; }));
    EXPECT_TRUE(window.isVisible());  // the close handling kept it open

    requestExit();
    ASSERT_TRUE(spinUntil([&] { return watcher.closes == 2; }));
    EXPECT_FALSE(window.isVisible());
}

TEST(WindowExit, NothingOnceTheWindowIsGone) {
    auto window = std::make_unique<MainWindow>();
    // Installed while the window still exists, so the handler has to notice by itself that it has
    // gone.
    const auto exit = exitHandlerSeam().overrideForScope(exitHandlerFor(window.get()));
    window.reset();
    requestExit();
    // The condition never holds, so this simply runs the event loop for 20 ms, giving a deferred
    // close time to run. Getting through it without a crash is the test.
    spinUntil([] { return false; }, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace reelmint::test
