/*
 * Checks the application menu by attaching it to a real, shown window and triggering its items or
 * sending keys. The fixture puts the window, a line edit, a plain text edit and a button on
 * screen, and each test then moves focus, acts, and reads the widgets, the clipboard or the
 * window's counters. Focus is the state that matters: the edit items work on whatever holds it, so
 * the window must be active before a test starts. Keys that no widget takes travel up to the
 * window, which records them.
 */
#include "host/lib/application_menu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "app/window_exit.h"
#include "platform/exit_request.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

// A main window that records the keys reaching its own key handling and can refuse to close.
class RecordingWindow : public QMainWindow {
public:
    RecordingWindow() {
        auto* central = new QWidget(this);
        auto* layout = new QVBoxLayout(central);
        line = new QLineEdit(central);
        plain = new QPlainTextEdit(central);
        button = new QPushButton(QStringLiteral("Play"), central);
        // Strong focus accepts both Tab and click, whatever the platform's default for buttons is.
        // The button serves as the focused widget that is not a text field.
        button->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(line);
        layout->addWidget(plain);
        layout->addWidget(button);
        setCentralWidget(central);
    }

    QLineEdit* line;
    QPlainTextEdit* plain;
    QPushButton* button;
    // Filled by keyPressEvent and cleared by the test before each key it sends.
    std::vector<QKeyCombination> keys;
    int closeRequests = 0;
    bool refuseClose = true;

protected:
    // Sending Ctrl+Z can also produce a press of Ctrl alone. Dropping bare modifier presses leaves
    // one entry for each shortcut, so a test can compare the whole list.
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt &&
            key != Qt::Key_Meta)
            keys.push_back(event->keyCombination());
    }
    // The request is counted even when it is refused. Accepting the event hides the window;
    // ignoring it leaves the window open.
    void closeEvent(QCloseEvent* event) override {
        ++closeRequests;
        event->setAccepted(!refuseClose);
    }
};

class ApplicationMenuTest : public ::testing::Test {
protected:
    // The File menu has to exist before attachTo, so that the menu must place itself ahead of one
    // already there. Waiting for the window to become active matters because focusWidget() is null
    // while the application has no active window.
    void SetUp() override {
        window.menuBar()->addMenu(QStringLiteral("File"));  // an editor menu made earlier
        menu.attachTo(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Looks the item up by its exact text. A missing one is recorded as a failure and gives null.
    QAction* item(const QString& text) {
        for (QAction* action : menu.menu()->actions())
            if (action->text() == text) return action;
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }

    // Confirms that focus really moved, since the edit items depend on it. A failed ASSERT here
    // leaves this helper, not the test that called it.
    void focus(QWidget* widget) {
        widget->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), widget);
    }

    // Declared before the menu, so the menu is destroyed while the window it is attached to still
    // exists.
    RecordingWindow window;
    ApplicationMenu menu;
};

TEST_F(ApplicationMenuTest, IsTheWindowsFirstMenuWithItsItemsInOrder) {
    window.menuBar()->addMenu(QStringLiteral("Help"));  // an editor menu made later
    std::vector<QString> menus;
    for (QAction* action : window.menuBar()->actions()) menus.push_back(action->text());
    EXPECT_EQ(menus, (std::vector<QString>{"Reelmint", "File", "Help"}));
    EXPECT_TRUE(menu.menu()->menuAction()->isEnabled());

    std::vector<std::pair<QString, QKeySequence>> items;
    // A separator is written as a dash, so its position is compared along with the real items.
    // Items without a shortcut compare equal to an empty key sequence.
    for (QAction* action : menu.menu()->actions())
        items.emplace_back(action->isSeparator() ? QStringLiteral("—") : action->text(),
                           action->shortcut());
    const std::vector<std::pair<QString, QKeySequence>> expected = {
        {"About Reelmint", {}},
        {"—", {}},
        {"Undo", QKeySequence::Undo},
        {"Redo", QKeySequence::Redo},
        {"Cut", QKeySequence::Cut},
        {"Copy", QKeySequence::Copy},
        {"Paste", QKeySequence::Paste},
        {"Select All", QKeySequence::SelectAll},
        {"—", {}},
        {"Hide", {}},
        {"Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    EXPECT_EQ(items, expected);
}

TEST_F(ApplicationMenuTest, EditItemsActOnTheFocusedTextFieldOnly) {
    enum class Target { Line, ReadOnlyLine, Plain, Button };
    struct Case {
        const char* name;
        Target focused;
        std::vector<const char*> items;
        const char* text;  // of the field, or of the unfocused line edit
        const char* clipboard;
    };
    // Paste puts "clip" at the cursor after "abc", giving "abcclip". In the plain text case, Copy
    // puts "abc" on the clipboard, the first Paste replaces the selection with it, and the second
    // adds it again: "abcabc". The read-only field ignores Cut and Paste, yet Copy still changes
    // the clipboard.
    const Case cases[] = {
        {"paste into a line edit", Target::Line, {"Paste"}, "abcclip", "clip"},
        {"cut all", Target::Line, {"Select All", "Cut"}, "", "abc"},
        {"undo the cut", Target::Line, {"Select All", "Cut", "Undo"}, "abc", "abc"},
        {"redo it", Target::Line, {"Select All", "Cut", "Undo", "Redo"}, "", "abc"},
        {"a plain text edit",
         Target::Plain,
         {"Select All", "Copy", "Paste", "Paste"},
         "abcabc",
         "abc"},
        {"read-only only copies",
         Target::ReadOnlyLine,
         {"Select All", "Cut", "Paste", "Copy"},
         "abc",
         "abc"},
        {"no text field focused", Target::Button, {"Select All", "Cut", "Paste"}, "abc", "clip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.line->setReadOnly(c.focused == Target::ReadOnlyLine);
        // setText also clears the undo history and puts the cursor at the end, so nothing carries
        // over from the previous case and Undo can only take back the cut.
        window.line->setText(QStringLiteral("abc"));
        window.plain->setPlainText(QStringLiteral("abc"));
        window.plain->moveCursor(QTextCursor::End);
        // A known start value shows whether an item touched the clipboard: with the button focused
        // it must still be "clip".
        QApplication::clipboard()->setText(QStringLiteral("clip"));
        focus(c.focused == Target::Plain    ? static_cast<QWidget*>(window.plain)
              : c.focused == Target::Button ? static_cast<QWidget*>(window.button)
                                            : window.line);

        for (const char* text : c.items) item(QString::fromLatin1(text))->trigger();

        // With the button focused this reads the line edit, which must have kept its text.
        const QString result =
            c.focused == Target::Plain ? window.plain->toPlainText() : window.line->text();
        EXPECT_EQ(result.toStdString(), c.text);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.clipboard);
    }
}

// The menu shows the editing keys but takes none of them: a focused field gets them, and
// without one they reach the window, where the editor's shortcuts are handled.
TEST_F(ApplicationMenuTest, EditingKeysStillReachTheFieldAndTheWindow) {
    focus(window.line);
    QTest::keyClicks(window.line, QStringLiteral("abc"));
    // The typed characters form a single undo step, so one Undo empties the field.
    QTest::keySequence(window.line, QKeySequence::Undo);
    EXPECT_EQ(window.line->text(), QString());

    focus(window.button);
    for (const auto key : {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Cut,
                           QKeySequence::Copy, QKeySequence::Paste, QKeySequence::SelectAll}) {
        const QKeySequence sequence(key);
        SCOPED_TRACE(sequence.toString().toStdString());
        window.keys.clear();
        // The button has no use for these keys, so they pass up through its parents to the
        // window's keyPressEvent. If the menu had taken one as a shortcut, the list would stay
        // empty.
        QTest::keySequence(window.button, sequence);
        EXPECT_EQ(window.keys, std::vector<QKeyCombination>{sequence[0]});
    }
}

TEST_F(ApplicationMenuTest, QuitAsksTheWindowToClose) {
    // Held in a variable so that the override, which directs exit requests to this window, lasts
    // for the whole test.
    const auto exit = exitHandlerSeam().overrideForScope(exitHandlerFor(&window));

    // Its key, while the window refuses: asked once, still open.
    focus(window.button);
    QTest::keySequence(window.button, QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Spins the event loop, so the close request may come after the key press has returned.
    ASSERT_TRUE(test::spinUntil([&] { return window.closeRequests == 1; }));
    EXPECT_TRUE(window.isVisible());

    window.refuseClose = false;
    item(QStringLiteral("Quit"))->trigger();
    // The counter runs on from the refused attempt, so the second request makes it 2.
    ASSERT_TRUE(test::spinUntil([&] { return window.closeRequests == 2; }));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ApplicationMenuTest, AboutOpensWithoutBlockingAndHideMinimises) {
    item(QStringLiteral("About Reelmint"))->trigger();  // would not return if it blocked
    // The box is found among the window's descendants, and there must be exactly one.
    const QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    const QMessageBox* about = boxes.front();
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Reelmint"));
    EXPECT_EQ(about->text(), QStringLiteral("Reelmint"));
    EXPECT_EQ(about->informativeText(), QStringLiteral("Version 0.12.0"));
    EXPECT_FALSE(about->iconPixmap().isNull());

    item(QStringLiteral("Hide"))->trigger();
    EXPECT_TRUE(window.isMinimized());
}

}  // namespace
}  // namespace reelmint
