// The project picker over a real projects store: starting from a prompt, the prompt's keys,
// a failing create, and the recent list with its order and "Show all".
#include "ui/picker/project_picker.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "host/manifest/manifest.h"
#include "picker_fixture.h"
#include "store/chat/chat_store.h"
#include "support/artifacts.h"
#include "ui/button.h"
#include "ui/picker/new_project_dialog.h"
#include "ui/picker/picker_text.h"

namespace reelmint {
namespace {

using test::spinUntil;

// Cases prepare the disk and any leftover state first, then call mount() and drive the widgets
// through their object names. Results are read back from the recorded switches, the store and the
// in-memory disk, so a case checks what was written as well as what is shown.
class ProjectPickerTest : public test::PickerTest {
protected:
    // The window becomes the parent of the layout and the picker, so neither is deleted by hand.
    // The fixture declares its window last, which destroys it first: the picker goes while the
    // store and the switch it was given still exist.
    void mount() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The picker's clock is pinned to the instant that minutesAgo() counts from, so a seeded
        // age reads the same on every run.
        picker = new ProjectPicker(store, switchTo, &window,
                                   PickerOptions{[] { return test::PICKER_NOW_MS; }, nullptr});
        layout->addWidget(picker);
        showWindow();
        // The list is read only after the store has finished loading; the events processed next
        // deliver what that queued for the widgets.
        ASSERT_TRUE(spinUntil([&] { return !store.state().loading; }));
        QCoreApplication::processEvents();
    }

    template <class T = QWidget>
    T* part(const char* name) const {
        // A part must match both type and object name. A miss is recorded with the name and comes
        // back as null; ASSERT_NE cannot be used here because it needs a function returning void.
        T* found = picker->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPlainTextEdit* prompt() const { return part<QPlainTextEdit>("pickerPrompt"); }
    Button* startButton() const { return part<Button>("pickerStart"); }

    // The rows as shown: name and relative time.
    std::vector<std::pair<QString, QString>> rows() const {
        // A widget given to deleteLater() stays a child until its delete event runs, so without
        // this line rows from before a rebuild could be counted with the new ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Filled in the order of the picker's children, so comparing two lists checks the order of
        // the rows along with their texts.
        std::vector<std::pair<QString, QString>> out;
        for (QAbstractButton* row :
             picker->findChildren<QAbstractButton*>(QStringLiteral("pickerRow")))
            out.emplace_back(row->accessibleName(),
                             row->findChild<QLabel*>(QStringLiteral("pickerRowTime"))->text());
        return out;
    }

    // Null until mount() has run; owned by the window afterwards.
    ProjectPicker* picker = nullptr;
};

TEST_F(ProjectPickerTest, APromptAndEnterCreateTheProjectAndEnterIt) {
    // The waiting prompt outlives a single case in this process. Taking it here discards a
    // leftover, so the one read at the end comes from this case.
    takeFirstPrompt();
    mount();
    // A new user types at once: the prompt has the focus.
    QWidget* focused = QApplication::focusWidget();
    // Stops the case on failure, because the keys below go to whichever widget has the focus.
    ASSERT_EQ(focused, prompt());
    EXPECT_EQ(part<QComboBox>("pickerAspect")->currentText(), QStringLiteral("9:16"));

    QTest::keyClicks(focused, QStringLiteral("Cut my podcast. Add captions too"));
    QTest::keyClick(focused, Qt::Key_Return);
    // Creating a project finishes later on the event loop; the recorded switch is the sign that it
    // is through.
    ASSERT_TRUE(spinUntil([&] { return !switched.empty(); }));

    ASSERT_EQ(store.state().projects.size(), 1u);
    const ProjectListEntry& made = store.state().projects.front();
    EXPECT_EQ(made.name, "Cut my podcast");
    // The aspect was left at 9:16, which must reach the project's file as a canvas of 1080 by
    // 1920.
    EXPECT_EQ(settingsOf(made.id)["settings"]["canvas"],
              (Json{{"width", 1080}, {"height", 1920}, {"fps", 30}}));
    // Comparing the whole list also proves that the project was entered once, not twice.
    EXPECT_EQ(switched, (std::vector<std::optional<std::string>>{made.id}));
    // The whole prompt waits for the assistant of the new project.
    EXPECT_EQ(takeFirstPrompt(), "Cut my podcast. Add captions too");
}

TEST_F(ProjectPickerTest, ShiftEnterIsANewLineAndABlankPromptCannotStart) {
    mount();
    QTest::keyClicks(prompt(), QStringLiteral("Intro"));
    QTest::keyClick(prompt(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(prompt(), QStringLiteral("Outro"));
    EXPECT_EQ(prompt()->toPlainText(), QStringLiteral("Intro\nOutro"));
    EXPECT_TRUE(startButton()->isEnabled());

    // Spaces, a line break and a no-break space together still count as blank.
    prompt()->setPlainText(QStringLiteral("  \n\u00a0 "));
    EXPECT_FALSE(startButton()->isEnabled());
    // Enter reaches the prompt without passing through the disabled button, so both ways to start
    // are tried.
    QTest::keyClick(prompt(), Qt::Key_Return);
    QTest::mouseClick(startButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(picker->busy());
    EXPECT_TRUE(switched.empty());
    // No seed() ran in this case, so the registry file would exist only if something had written
    // it.
    EXPECT_FALSE(disk->fileText("/data/projects.json"));
}

TEST_F(ProjectPickerTest, AFailedCreateShowsItsMessageInRedAndFreesTheForm) {
    takeFirstPrompt();
    mount();
    // Set after mount(), so that the fault meets the create and not the first load.
    fs->failOperation("mkdir");
    QTest::keyClicks(prompt(), QStringLiteral("Travel diary"));
    part<QComboBox>("pickerAspect")->setCurrentText(QStringLiteral("16:9"));
    // The key is handled before this call returns, and no events are processed before the checks
    // below, so they see the form while the create is still pending.
    QTest::keyClick(prompt(), Qt::Key_Return);
    // Busy at once: nothing can be started twice.
    EXPECT_TRUE(picker->busy());
    EXPECT_EQ(startButton()->text(), QStringLiteral("Creating…"));
    EXPECT_FALSE(startButton()->isEnabled());
    EXPECT_FALSE(prompt()->isEnabled());
    EXPECT_FALSE(part<QComboBox>("pickerAspect")->isEnabled());

    ASSERT_TRUE(spinUntil([&] { return !picker->busy(); }));
    EXPECT_TRUE(picker->errorText().contains(QStringLiteral("mkdir failed")))
        << picker->errorText().toStdString();
    auto* error = part<QLabel>("pickerError");
    // Polishing applies the style to the label; a palette read earlier could still hold the
    // unstyled colour.
    error->ensurePolished();
    EXPECT_EQ(error->palette().color(QPalette::WindowText), theme::RED.toQColor());
    // A message may carry text from outside the program, such as a path, and plain text keeps it
    // from being read as markup.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_TRUE(prompt()->isEnabled());
    EXPECT_TRUE(part<QComboBox>("pickerAspect")->isEnabled());
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_EQ(startButton()->text(), QStringLiteral("Start"));
    EXPECT_TRUE(switched.empty());
    // A failed create must leave no prompt waiting, or the next project's assistant would receive
    // it.
    EXPECT_FALSE(takeFirstPrompt());

    // The same form tries again, and the error line clears.
    fs->healOperation("mkdir");
    // Nothing is typed or chosen again: the prompt and the 16:9 choice must have survived the
    // failure, which the width of 1920 below confirms.
    QTest::mouseClick(startButton(), Qt::LeftButton);
    // Checked before the second create has finished, so the old message goes when the attempt
    // starts.
    EXPECT_TRUE(picker->errorText().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !switched.empty(); }));
    EXPECT_EQ(settingsOf(*switched.front())["settings"]["canvas"]["width"], 1920);
}

TEST_F(ProjectPickerTest, SevenProjectsShowTheFiveNewestThenAll) {
    seed({
        {"alpha", "Alpha", minutesAgo(3 * 24 * 60)},
        {"bravo", "Bravo", "not a time"},
        {"charlie", "Charlie", "2024-05-01T09:00:00.000Z"},  // an hour ago
        {"delta", "Delta", std::nullopt},
        // 07:00 UTC: three hours ago, though its text sorts after Charlie's.
        {"echo", "Echo", "2024-05-01T12:00:00+05:00"},
        {"foxtrot", "Foxtrot", minutesAgo(40 * 24 * 60)},
        {"golf", "Golf", minutesAgo(0.2)},
    });
    mount();
    // Past 30 days the text is a date in the system's format, so the expected value is computed
    // and not written out. The check that it isn't empty keeps two blank texts from matching.
    const QString fortyDays =
        relativeTime(minutesAgo(40 * 24 * 60).get<std::string>(), test::PICKER_NOW_MS);
    ASSERT_FALSE(fortyDays.isEmpty());
    using Rows = std::vector<std::pair<QString, QString>>;
    // Bravo's unreadable time keeps the first place and uses up one of the five rows. The readable
    // ones follow by instant, not by text: Echo's 12:00 at +05:00 is 07:00 UTC and belongs below
    // Charlie's 09:00, although as text it would come above both Charlie and Golf.
    EXPECT_EQ(rows(), (Rows{{"Bravo", ""},
                            {"Golf", "just now"},
                            {"Charlie", "1h ago"},
                            {"Echo", "3h ago"},
                            {"Alpha", "3d ago"}}));
    auto* all = part<Button>("pickerShowAll");
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->text(), QStringLiteral("Show all 7 projects"));
    EXPECT_EQ(all->accessibleName(), all->text());

    QTest::mouseClick(all, Qt::LeftButton);
    // The first five rows keep their places; Foxtrot and Delta, which has no time, are added
    // below.
    EXPECT_EQ(rows(), (Rows{{"Bravo", ""},
                            {"Golf", "just now"},
                            {"Charlie", "1h ago"},
                            {"Echo", "3h ago"},
                            {"Alpha", "3d ago"},
                            {"Foxtrot", fortyDays},
                            {"Delta", ""}}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(picker->findChild<QWidget*>(QStringLiteral("pickerShowAll")));

    // A row enters its project.
    for (QAbstractButton* row : picker->findChildren<QAbstractButton*>(QStringLiteral("pickerRow")))
        if (row->accessibleName() == QStringLiteral("Echo")) QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(switched, (std::vector<std::optional<std::string>>{"echo"}));

    // The picture a person checks: the list with the New Project dialog over it.
    applyApplicationIdentity();
    NewProjectDialog* dialog = picker->openNewProjectDialog();
    ASSERT_TRUE(dialog->isVisible());
    // Typing goes to the focused widget, so this relies on the dialog having taken the focus when
    // it opened.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Summer reel"));
    QCoreApplication::processEvents();
    // Only the saving is checked here; the pixels are not compared with anything.
    EXPECT_TRUE(window.grab().save(test::artifactPath(QStringLiteral("picker.png"))));

    // Escape closes the dialog and the prompt has the keys again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Lets a pending delete of the dialog run before the picker is asked for it. The local pointer
    // must not be used from here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(picker->newProjectDialog(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), prompt());
}

TEST_F(ProjectPickerTest, NoProjectsYetAndTheMcpLink) {
    // Mounted without seed(), so the store loads from a disk with no registry file and must end
    // with an empty list, not an error.
    mount();
    auto* none = part<QLabel>("pickerNoProjects");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->isVisible());
    EXPECT_EQ(none->text(), QStringLiteral("No projects yet."));
    EXPECT_FALSE(picker->findChild<QWidget*>(QStringLiteral("pickerShowAll")));

    // The spy has to be connected before the click, since it counts only signals sent after it was
    // made.
    QSignalSpy mcp(picker, &ProjectPicker::mcpRequested);
    auto* link = part<QAbstractButton>("pickerMcpLink");
    EXPECT_EQ(link->accessibleName(), QStringLiteral("Connect Claude, Cursor or Codex over MCP"));
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(mcp.count(), 1);
}

TEST_F(ProjectPickerTest, TheNewProjectDialogEntersTheProjectItCreates) {
    mount();
    ASSERT_NE(picker->openNewProjectDialog(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Launch video"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !switched.empty(); }));
    ASSERT_EQ(store.state().projects.size(), 1u);
    EXPECT_EQ(store.state().projects.front().name, "Launch video");
    // The switch must name the id the store gave the new project, not the name that was typed.
    EXPECT_EQ(switched.front(), store.state().projects.front().id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(picker->newProjectDialog(), nullptr);
}

}  // namespace
}  // namespace reelmint
