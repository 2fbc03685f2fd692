// The New Project dialog over a real projects store: a failing create keeps it open, the
// folder it gets inside a chosen one on a real disk, and the id it reports.
#include "ui/picker/new_project_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include "picker_fixture.h"
#include "storage/local_fs.h"
#include "ui/button.h"
#include "ui/elided_label.h"

namespace reelmint {
namespace {

using test::spinUntil;

// Opens the dialog on a given store and records both of its callbacks in one list, so tests can
// check their order as well as their number.
class NewProjectDialogTest : public test::PickerTest {
protected:
    // Takes the store as a parameter so that a derived fixture can pass one that works on a real
    // disk.
    void open(ProjectsStore& over) {
        dialog = new NewProjectDialog(
            &window, over, [this] { events.push_back("close"); },
            [this](std::string id) { events.push_back("done " + id); });
        showWindow();
    }

    // Finds a child by type and object name. A miss is recorded as a failure but still returns
    // null, because ASSERT macros cannot be used in a function that returns a value.
    template <class T = QWidget>
    T* part(const char* name) const {
        T* found = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    Button* createButton() const { return part<Button>("newProjectCreate"); }

    NewProjectDialog* dialog = nullptr;
    std::vector<std::string> events;
};

TEST_F(NewProjectDialogTest, AFailedCreateKeepsTheDialogOpenWithItsMessage) {
    open(store);
    // Taking the focused widget, and not looking the field up, proves that the user can type at
    // once.
    QWidget* name = QApplication::focusWidget();
    ASSERT_EQ(name, part<QLineEdit>("newProjectName"));
    EXPECT_EQ(part<QLineEdit>("newProjectName")->placeholderText(),
              QStringLiteral("Project name…"));
    EXPECT_FALSE(createButton()->isEnabled());
    QTest::keyClicks(name, QStringLiteral("   "));
    EXPECT_FALSE(createButton()->isEnabled());
    // Return is tried as well as the button, since a disabled button alone would not stop the key
    // from starting a create.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_FALSE(dialog->busy());

    fs->failOperation("mkdir");
    // The three spaces are still in the field, so it now holds "   Trip"; the project made below
    // is named "Trip", without them.
    QTest::keyClicks(name, QStringLiteral("Trip"));
    QTest::keyClick(name, Qt::Key_Return);
    // The create is asynchronous: the dialog is already busy when the key press returns, and the
    // failure arrives later through the event loop.
    EXPECT_TRUE(dialog->busy());
    EXPECT_EQ(createButton()->text(), QStringLiteral("Creating…"));
    EXPECT_FALSE(createButton()->isEnabled());
    // A create in flight cannot be walked away from: its project would go unreported.
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_TRUE(events.empty());

    ASSERT_TRUE(spinUntil([&] { return !dialog->busy(); }));
    EXPECT_TRUE(dialog->errorText().contains(QStringLiteral("mkdir failed")))
        << dialog->errorText().toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(createButton()->isEnabled());
    EXPECT_EQ(createButton()->text(), QStringLiteral("Create"));
    EXPECT_TRUE(events.empty());

    // The retry uses the same dialog and the name it kept, without typing it again.
    fs->healOperation("mkdir");
    part<QComboBox>("newProjectAspect")->setCurrentText(QStringLiteral("1:1"));
    QTest::mouseClick(createButton(), Qt::LeftButton);
    // Waits for two events because success reports "close" first and then "done" with the new id.
    ASSERT_TRUE(spinUntil([&] { return events.size() == 2; }));
    ASSERT_EQ(store.state().projects.size(), 1u);
    const ProjectListEntry& made = store.state().projects.front();
    EXPECT_EQ(events, (std::vector<std::string>{"close", "done " + made.id}));
    EXPECT_EQ(made.name, "Trip");
    // Without a chosen folder the project's directory is named after its id. Inside a chosen one
    // it is named after the project, as the on-disk test below shows.
    EXPECT_EQ(made.path, "/data/projects/" + made.id);
    EXPECT_EQ(settingsOf(made.id)["settings"]["canvas"],
              (Json{{"width", 1080}, {"height", 1080}, {"fps", 30}}));
}

TEST_F(NewProjectDialogTest, EscapeAndCancelClose) {
    open(store);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The close callback only records, so the dialog is still there for Cancel after Escape, and
    // "close" appears twice.
    QTest::mouseClick(part<Button>("newProjectCancel"), Qt::LeftButton);
    EXPECT_EQ(events, (std::vector<std::string>{"close", "close"}));
}

// A chosen folder on a real disk: each project gets a folder of its own inside it, and no
// name reaches outside it.
class NewProjectDialogOnDiskTest : public NewProjectDialogTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // The store's own data and the chosen folder are siblings under one root, so a listing of
        // the root shows where a project really landed.
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("data/projects")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("chosen")));
        const std::string data = root.filePath(QStringLiteral("data")).toStdString();
        onDisk = std::make_unique<ProjectsStore>(
            ProjectRegistry(data + "/projects", data + "/projects.json",
                            std::make_shared<LocalFs>()),
            [](const std::string&) { return false; });
        open(*onDisk);
    }

    // Lists what lies below the root, hidden entries and subfolders included, as relative paths.
    // Sorting is needed because QDirIterator promises no order, and two listings are compared for
    // equality.
    QStringList everything() const {
        QStringList found;
        QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) found << QDir(root.path()).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    // Types the name and creates; true when the dialog reported a project.
    bool createNamed(const QString& name) {
        auto* field = part<QLineEdit>("newProjectName");
        field->setText(name);
        QTest::keyClick(field, Qt::Key_Return);
        // If the name is refused before a create starts, the dialog is not busy and this ends at
        // once; the empty event list then gives false. Events are not cleared here, so the result
        // is meaningful only up to the first success.
        if (!spinUntil([&] { return !dialog->busy(); })) return false;
        return !events.empty();
    }

    // Declared before the store, so it is destroyed after it and the directory outlives the
    // store's use of it.
    QTemporaryDir root;
    std::unique_ptr<ProjectsStore> onDisk;
};

TEST_F(NewProjectDialogOnDiskTest, TheChosenFolderIsTheParentOfTheProjectsFolder) {
    const QString chosen = root.filePath(QStringLiteral("chosen"));
    auto* location = part<ElidedLabel>("newProjectLocation");
    EXPECT_EQ(location->text(), QStringLiteral("Reelmint projects folder"));
    EXPECT_FALSE(part<Button>("newProjectReset")->isVisible());

    // The OS folder picker, answered as a user would.
    QFileDialog* folders = dialog->chooseFolder();
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(folders->windowTitle(), QStringLiteral("Where to keep this project"));
    EXPECT_EQ(folders->fileMode(), QFileDialog::Directory);
    folders->setDirectory(chosen);
    // The dialog's own warnings run a nested loop; one would stall the test, so it is
    // answered (and the test fails on the missing choice) instead.
    QTimer::singleShot(3000, [] {
        if (auto* warning = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            warning->reject();
    });
    // accept() is protected in QFileDialog, so it is invoked by name. On the same thread the call
    // is direct, and the choice can be checked on the next line.
    QMetaObject::invokeMethod(folders, "accept");
    ASSERT_TRUE(dialog->chosenFolder());
    // Compared in canonical form because a temporary directory may be reached through a symbolic
    // link and so be spelled in two ways.
    EXPECT_EQ(QDir(*dialog->chosenFolder()).canonicalPath(), QDir(chosen).canonicalPath());
    EXPECT_EQ(location->text(), *dialog->chosenFolder());
    EXPECT_TRUE(part<Button>("newProjectReset")->isVisible());
    QTest::mouseClick(part<Button>("newProjectReset"), Qt::LeftButton);
    EXPECT_FALSE(dialog->chosenFolder());
    EXPECT_EQ(location->text(), QStringLiteral("Reelmint projects folder"));
    // The extra slashes must not reach the project's path, which is compared below with a single
    // slash after the folder.
    dialog->setChosenFolder(chosen + QStringLiteral("///"));

    // "." and ".." name the chosen folder and its parent: neither takes a project.
    const QStringList before = everything();
    for (const QString& name : {QStringLiteral("."), QStringLiteral("..")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(createNamed(name));
        EXPECT_FALSE(dialog->errorText().isEmpty());
        // The listing starts at the root, so it would also show something written to the parent of
        // the chosen folder.
        EXPECT_EQ(everything(), before);
    }
    EXPECT_TRUE(onDisk->state().projects.empty());

    ASSERT_TRUE(createNamed(QStringLiteral("Film: cut/2")));
    ASSERT_EQ(onDisk->state().projects.size(), 1u);
    const ProjectListEntry& made = onDisk->state().projects.front();
    // An exact match also shows that the two refused names reported nothing.
    EXPECT_EQ(events, (std::vector<std::string>{"close", "done " + made.id}));
    // The colon and the slash each become an underscore, so "Film: cut/2" gives one folder, "Film_
    // cut_2", and not a folder "2" inside another.
    EXPECT_EQ(QString::fromStdString(made.path), chosen + QStringLiteral("/Film_ cut_2"));
    EXPECT_TRUE(QFile::exists(chosen + QStringLiteral("/Film_ cut_2/internals/project.json")));
    // The project's folder is the sole entry, hidden ones included, so no temporary file is left
    // beside it.
    EXPECT_EQ(QDir(chosen).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Film_ cut_2")});
}

}  // namespace
}  // namespace reelmint
