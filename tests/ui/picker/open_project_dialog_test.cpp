// The Open Project dialog over a real projects store: its rows and their actions, the two
// questions of a delete when the trash fails, a refused delete, and rename.
#include "ui/picker/open_project_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "picker_fixture.h"
#include "platform/confirm_destructive.h"

namespace reelmint {
namespace {

using test::spinUntil;

// Opens the dialog over three seeded projects, finds the controls of a row by their accessible
// names, and replaces the destructive question with scripted answers. Dialog callbacks and
// questions are recorded for the tests to compare.
class OpenProjectDialogTest : public test::PickerTest {
protected:
    // The ages rise from 5 to 15 minutes, so a list with the newest first reads Alpha, Bravo,
    // Charlie.
    void SetUp() override {
        seed({{"alpha", "Alpha", minutesAgo(5)},
              {"bravo", "Bravo", minutesAgo(10)},
              {"charlie", "Charlie", minutesAgo(15)}});
    }

    // The id names the project being edited, whose Delete is disabled; nullopt tells the dialog of
    // none. Returns once the store has finished loading and the rows are in place.
    void openDialog(std::optional<std::string> activeId = std::nullopt) {
        dialog = new OpenProjectDialog(
            &window, store, std::move(activeId), [this] { events.push_back("close"); },
            [this](std::string id) { events.push_back("open " + id); });
        showWindow();
        ASSERT_TRUE(spinUntil([&] { return !store.state().loading; }));
        // The rows the refresh made show and settle in their places.
        QCoreApplication::processEvents();
        // Rows replaced by the refresh may be waiting for deletion, which processEvents() can
        // leave pending. They are removed here, and the next call lets the remaining rows settle.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // The control of `kind` ("openProjectName", "openProjectRename", "openProjectDelete") in
    // the row of the project named `name`.
    QAbstractButton* control(const char* kind, const QString& name) const {
        // Removes rows already scheduled for deletion, so the search cannot return a stale button
        // with the same name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A name button's accessible name is the project's name alone, while the others put the
        // action first: "Alpha", "Rename Alpha", "Delete Alpha".
        const QString prefix = kind == std::string("openProjectName") ? QString()
                               : kind == std::string("openProjectRename")
                                   ? QStringLiteral("Rename ")
                                   : QStringLiteral("Delete ");
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>(QString::fromLatin1(kind)))
            if (b->accessibleName() == prefix + name) return b;
        ADD_FAILURE() << kind << " " << name.toStdString();
        return nullptr;
    }
    // Shows the row's actions as the pointer does.
    void hover(const QString& name) {
        QWidget* row = control("openProjectName", name)->parentWidget();
        // From a corner first: the pointer may rest on this very spot already.
        QTest::mouseMove(window.windowHandle(), QPoint(1, 1));
        // The event goes to the native window, so the centre of the row is mapped to window
        // coordinates. Qt then works out which widget the pointer entered.
        QTest::mouseMove(window.windowHandle(), row->mapTo(&window, row->rect().center()));
        QCoreApplication::processEvents();
    }
    QStringList names() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList out;
        for (QAbstractButton* b :
             dialog->findChildren<QAbstractButton*>(QStringLiteral("openProjectName")))
            out << b->accessibleName();
        return out;
    }
    // Answers the destructive questions in turn, recording them.
    Seam<DestructiveAsker>::Override answer(std::vector<bool> answers) {
        // The override lasts as long as the returned object, so callers keep it in a variable
        // while the flow runs. The answers are captured by copy because questions come after this
        // function has returned.
        return destructiveAskerSeam().overrideForScope(
            [this, answers](std::string message, std::string) -> QCoro::Task<bool> {
                // The number of questions asked so far picks the answer, so the first takes
                // answers[0]. A question past the end of the list gets "no".
                const std::size_t turn = questions.size();
                questions.push_back(message);
                co_return turn < answers.size() && answers[turn];
            });
    }
    // Counts the calls of one file operation on exactly this path, failed attempts included.
    std::size_t callsOn(const char* op, const std::string& path) const {
        const std::vector<std::string> paths = fs->pathsOf(op);
        return std::size_t(std::count(paths.begin(), paths.end(), path));
    }

    OpenProjectDialog* dialog = nullptr;
    std::vector<std::string> events;
    std::vector<std::string> questions;
};

TEST_F(OpenProjectDialogTest, RowsOpenProjectsAndTheOpenOneCannotBeDeleted) {
    openDialog("bravo");
    EXPECT_EQ(dialog->title(), QStringLiteral("Open Project"));
    EXPECT_EQ(names(), (QStringList{"Alpha", "Bravo", "Charlie"}));

    // The actions show only while the pointer is over their row.
    EXPECT_FALSE(control("openProjectRename", "Alpha")->isVisible());
    hover(QStringLiteral("Alpha"));
    EXPECT_TRUE(control("openProjectRename", "Alpha")->isVisible());
    EXPECT_TRUE(control("openProjectDelete", "Alpha")->isVisible());
    // Alpha is hovered, so Charlie's actions stay hidden.
    EXPECT_FALSE(control("openProjectDelete", "Charlie")->isVisible());
    EXPECT_EQ(control("openProjectRename", "Alpha")->toolTip(), QStringLiteral("Rename"));
    EXPECT_EQ(control("openProjectDelete", "Alpha")->toolTip(), QStringLiteral("Delete"));
    EXPECT_TRUE(control("openProjectDelete", "Alpha")->isEnabled());

    hover(QStringLiteral("Bravo"));
    // The button still appears on hover although it is disabled, so its tooltip can give the
    // reason.
    QAbstractButton* openOnesDelete = control("openProjectDelete", "Bravo");
    EXPECT_TRUE(openOnesDelete->isVisible());
    EXPECT_FALSE(openOnesDelete->isEnabled());
    EXPECT_EQ(openOnesDelete->toolTip(),
              QStringLiteral("Switch to another project before deleting the one you're editing"));

    QTest::mouseClick(control("openProjectName", "Charlie"), Qt::LeftButton);
    // The dialog asks to be closed before it reports the project to open.
    EXPECT_EQ(events, (std::vector<std::string>{"close", "open charlie"}));
}

TEST_F(OpenProjectDialogTest, NoProjectsYet) {
    // Replaces the seeded list before the dialog opens, so its refresh finds an empty one.
    disk->addFile("/data/projects.json", R"({"version":1,"projects":[]})");
    openDialog();
    auto* none = dialog->findChild<QLabel*>(QStringLiteral("openProjectNone"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), QStringLiteral("No projects yet."));
}

TEST_F(OpenProjectDialogTest, ATrashFailureAsksBeforeDeletingForGood) {
    const std::string dir = "/data/projects/alpha";
    struct Case {
        const char* label;
        std::vector<bool> answers;
        // A second question comes only after a "yes" to the first, when the move to the trash has
        // been tried and has failed.
        std::size_t questionsAsked;
        bool gone;
    };
    for (const Case& c : {Case{"no to the trash", {false}, 1, false},
                          Case{"no to deleting for good", {true, false}, 2, false},
                          Case{"yes to deleting for good", {true, true}, 2, true}}) {
        SCOPED_TRACE(c.label);
        // The scripted answers are picked by the length of this list, so each case has to start at
        // zero.
        questions.clear();
        // The file system's record grows across the cases, so the trash calls are counted from
        // here. The third case starts at 1 and ends at 2, a difference of 1.
        const std::size_t trashed = callsOn("trash", dir);
        fs->failOperation("trash");
        openDialog();
        const auto asker = answer(c.answers);
        hover(QStringLiteral("Alpha"));
        QTest::mouseClick(control("openProjectDelete", "Alpha"), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return questions.size() == c.questionsAsked; }));
        // Deleting for good ends with the list refreshed without the project; a "no" ends
        // the flow at once.
        if (c.gone) {
            ASSERT_TRUE(spinUntil([&] { return !names().contains(QStringLiteral("Alpha")); }));
        }
        QCoreApplication::processEvents();

        EXPECT_EQ(questions.front(),
                  "Move \"Alpha\" to the trash? You can restore it from the app data folder.");
        if (c.questionsAsked > 1) {
            EXPECT_EQ(questions[1],
                      "Couldn't move \"Alpha\" to the trash. Delete it permanently? This cannot "
                      "be undone.");
        }
        // A "no" to the first question means the trash is not even tried.
        EXPECT_EQ(callsOn("trash", dir) - trashed, c.questionsAsked > 1 ? 1u : 0u);
        // No starting count is needed here, since only the last case removes the folder: the
        // totals are 0, 0 and 1.
        EXPECT_EQ(callsOn("remove", dir), c.gone ? 1u : 0u);
        const std::vector<std::string> listed = registeredNames();
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "Alpha"), c.gone ? 0 : 1);
        EXPECT_EQ(names().contains(QStringLiteral("Alpha")), !c.gone);
        // Each case opens a dialog of its own, so this one is removed before the next takes its
        // place in the window.
        delete dialog;
    }
}

TEST_F(OpenProjectDialogTest, ARefusedDeleteShowsItsMessage) {
    open.insert("alpha");  // open in the editor, though the dialog was not told
    openDialog();
    const auto asker = answer({true});
    hover(QStringLiteral("Alpha"));
    QTest::mouseClick(control("openProjectDelete", "Alpha"), Qt::LeftButton);
    QMessageBox* alert = nullptr;
    // The refusal arrives through the event loop after the click, so the alert is looked up again
    // on each turn until it is visible.
    ASSERT_TRUE(spinUntil([&] {
        alert = window.findChild<QMessageBox*>(QStringLiteral("projectAlert"));
        return alert && alert->isVisible();
    }));
    EXPECT_EQ(alert->text(),
              QStringLiteral("Switch to another project before deleting the one you're editing."));
    // Plain text keeps characters such as < in a message from being read as markup.
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // The refusal comes before any file is touched: no trash call was made and the project file is
    // still there.
    EXPECT_TRUE(fs->pathsOf("trash").empty());
    EXPECT_TRUE(disk->fileText("/data/projects/alpha/internals/project.json"));
    alert->accept();
}

TEST_F(OpenProjectDialogTest, RenameTakesThePromptsAnswer) {
    openDialog();
    struct Case {
        QString answer;
        std::string name;
    };
    // An answer of spaces alone is empty once trimmed and keeps "Alpha"; the second loses its
    // outer spaces and becomes "Alpha, final cut".
    for (const Case& c : {Case{QStringLiteral("   "), "Alpha"},
                          Case{QStringLiteral("  Alpha, final cut "), "Alpha, final cut"}}) {
        SCOPED_TRACE(c.answer.toStdString());
        // Read afresh in each round, because the row's controls are found by the name the project
        // has now.
        const QString current = QString::fromStdString(settingsOf("alpha")["name"]);
        hover(current);
        QTest::mouseClick(control("openProjectRename", current), Qt::LeftButton);
        // The prompt is already there when the click returns, so it does not block in a loop of
        // its own and the test can fill it in.
        auto* prompt = window.findChild<QInputDialog*>(QStringLiteral("renameProjectPrompt"));
        ASSERT_NE(prompt, nullptr);
        EXPECT_TRUE(prompt->isVisible());
        EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Rename project"));
        EXPECT_EQ(prompt->textValue(), current);
        // This counts the file system's rename operation, not renames of the project. It is taken
        // before the answer so that a write caused by the answer shows up.
        const std::size_t writes = fs->pathsOf("rename").size();
        prompt->setTextValue(c.answer);
        prompt->accept();
        if (c.name == current.toStdString()) {
            // An unchanged name produces nothing to wait for, so the event loop is turned 20 times
            // to give an unwanted write the chance to happen.
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(fs->pathsOf("rename").size(), writes);
        }
        // The new name has to arrive in three places: the project's own settings, the registry's
        // list and the first row of the dialog.
        ASSERT_TRUE(spinUntil([&] {
            return settingsOf("alpha")["name"] == c.name && registeredNames().front() == c.name &&
                   names().front() == QString::fromStdString(c.name);
        }));
        // Clears a closed prompt that is waiting for deletion, so the next round cannot find it
        // under the same object name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace reelmint
