// The media picker: the toolkit's file dialog over the window, opened without blocking, and
// the import it feeds.
#include "app/media_file_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/host_bridge.h"
#include "host/lib/host_commands.h"
#include "media/catalogue_rows.h"
#include "platform/desktop_store.h"
#include "store/project_notice.h"
#include "support/artifacts.h"
#include "support/media_fixture.h"
#include "support/run_until_done.h"
#include "support/source_tree.h"
#include "tools/host/host_fs.h"
#include "ui/theme.h"

namespace reelmint::test {
namespace {

using namespace std::chrono_literals;

// The fixture shows a real window because the dialog is looked up as its child. The project notice
// is shared by the whole process, so it is cleared on both sides of a test: a message left behind
// would fail the checks below that none is set.
class MediaPicker : public ::testing::Test {
protected:
    void SetUp() override {
        theme::applyTheme(*qApp);
        window.resize(1280, 800);
        window.show();
        ASSERT_TRUE(temp.isValid());
        // Two short clips generated for the test, under the names the user picks.
        for (const char* name : {"a.mp4", "b.mov"}) {
            // The clip is made as "picker-a.mp4" and then copied, so the temporary folder holds it
            // under the plain name that pick() types.
            const std::string made = testMedia().make(
                std::string("picker-") + name,
                {"-f", "lavfi", "-i", "color=c=teal:s=64x64:d=0.5", "-c:v", "mpeg4"});
            ASSERT_TRUE(QFile::copy(QString::fromStdString(made), temp.filePath(name)));
        }
        useProjectNotice().clear();
    }
    void TearDown() override { useProjectNotice().clear(); }

    // The picker once it is on screen.
    QFileDialog* openDialog() {
        // The lookup is repeated on each turn of the loop, as the dialog may not exist yet at the
        // first one. Null comes back when none turned up in time, so callers assert on it before
        // they go on.
        QFileDialog* dialog = nullptr;
        spinUntil([&] {
            dialog = window.findChild<QFileDialog*>();
            return dialog && dialog->isVisible();
        });
        return dialog;
    }

    // Picks `names` of the temporary folder in the dialog and accepts.
    void pick(QFileDialog* dialog, const std::vector<QString>& names) {
        // The directory comes first because the bare names typed below are resolved against it. A
        // failed ASSERT in here leaves this helper but not the calling test.
        dialog->setDirectory(temp.path());
        // "fileNameEdit" and "buttonBox" are the object names inside Qt's own dialog widget; a
        // native platform dialog has no such children to find.
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        QString typed;
        // Several files go into the one field as quoted names with spaces between them: b.mov and
        // a.mp4 become "b.mov" "a.mp4".
        for (const QString& name : names) typed += "\"" + name + "\" ";
        edit->setText(typed.trimmed());
        auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
        ASSERT_NE(buttons, nullptr);
        QPushButton* open = buttons->button(QDialogButtonBox::Open);
        ASSERT_NE(open, nullptr);
        // A click on a disabled button does nothing, and the picking task would then stay
        // unfinished, so the state is checked first.
        EXPECT_TRUE(open->isEnabled());
        open->click();
    }

    std::string pathOf(const char* name) const { return temp.filePath(name).toStdString(); }

    QWidget window;
    QTemporaryDir temp;
};

TEST_F(MediaPicker, OpensOverTheWindowWithoutBlockingAndGivesThePicksInOrder) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);

    // A QCoro task runs up to its first suspension when it is called, so the dialog is on its way
    // before anything awaits the result.
    auto picking = pickMediaFiles(&window, "Import Media");
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Counting starts once the dialog is up, so the three further ticks must come from a loop that
    // runs while it is open.
    const int before = ticks;
    EXPECT_TRUE(spinUntil([&] { return ticks >= before + 3; }));  // the loop runs on
    EXPECT_EQ(dialog->windowTitle(), "Import Media");
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->nameFilters(), QStringList{mediaPickerFilter()});
    EXPECT_TRUE(mediaPickerFilter().startsWith("Media (*.mp4 *.MP4 *.m4v *.M4V"));
    EXPECT_TRUE(mediaPickerFilter().contains("*.heic *.HEIC"));
    EXPECT_FALSE(mediaPickerFilter().contains("srt"));  // subtitles are not media to place

    dialog->setDirectory(temp.path());
    // The condition is never true, which makes this a plain half second of event loop.
    spinUntil([] { return false; }, 500ms);  // the folder's listing fills in
    EXPECT_TRUE(dialog->grab().save(artifactPath("media-picker.png")));

    // The names are given against alphabetical order, so a result sorted by name would fail the
    // comparison.
    pick(dialog, {"b.mov", "a.mp4"});
    EXPECT_EQ(runUntilDone(std::move(picking)),
              (std::vector<std::string>{pathOf("b.mov"), pathOf("a.mp4")}));
    // The wait leaves room for a dialog whose deletion is put off to a later turn of the loop.
    EXPECT_TRUE(spinUntil([&] { return window.findChild<QFileDialog*>() == nullptr; }));
}

TEST_F(MediaPicker, CancellingOrLosingTheWindowGivesNothing) {
    enum class End { Reject, WindowGone };
    for (const End end : {End::Reject, End::WindowGone}) {
        SCOPED_TRACE(int(end));
        // This test has a window of its own because one of the two cases destroys it while the
        // picker is open.
        auto owner = std::make_unique<QWidget>();
        owner->show();
        auto picking = pickMediaFiles(owner.get(), "Import Media");
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (dialog = owner->findChild<QFileDialog*>()); }));
        if (end == End::Reject) dialog->reject();
        // Qt deletes children with their parent, so the dialog goes too and its pointer dangles
        // from here on. The task still has to finish, with an empty list.
        if (end == End::WindowGone) owner.reset();
        EXPECT_TRUE(runUntilDone(std::move(picking)).empty());
    }
}

TEST_F(MediaPicker, ImportViaDialogLinksThePickedFiles) {
    HostCommands commands;
    // An override lasts as long as the object returned for it, so each one is kept in a named
    // variable.
    const auto bridge = hostBridgeSeam().overrideForScope(bridgeTo(commands));
    const std::string project = temp.filePath("project").toStdString();
    QDir().mkpath(QString::fromStdString(project + "/internals"));
    const ProjectStorePtr store = ProjectStoreAccess::create(project, std::make_shared<HostFs>());
    const auto provider = editorStoreSeam().overrideForScope(
        EditorStoreProvider{[store](const std::string&) { return store; }, {}});
    // The picker opens over the fixture's window, which is where openDialog() searches.
    const auto picker = mediaFilePickerSeam().overrideForScope(mediaFilePickerFor(&window));

    auto importing = importViaDialog("p1", "Import Media");
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    pick(dialog, {"a.mp4", "b.mov"});
    const auto landed = runUntilDone(std::move(importing));
    ASSERT_TRUE(landed);
    ASSERT_EQ(landed->size(), 2u);
    // The entry's path is that of the picked file itself: the import refers to it in place rather
    // than to a copy in the project.
    EXPECT_EQ((*landed)[0].rel, pathOf("a.mp4"));
    EXPECT_EQ((*landed)[1].rel, pathOf("b.mov"));
    EXPECT_FALSE(useProjectNotice().message());

    auto cancelled = importViaDialog("p1", "Import Media");
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    const auto none = runUntilDone(std::move(cancelled));
    // A cancelled dialog gives a value that holds an empty list, which differs from the missing
    // value checked at the end of this test.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(useProjectNotice().message());

    // This override nests inside the earlier one and installs an empty picker, for which the
    // import gives no value at all.
    const auto nothingInstalled = mediaFilePickerSeam().overrideForScope(MediaFilePicker{});
    EXPECT_FALSE(runUntilDone(importViaDialog("p1", "Import Media")));
}

}  // namespace
}  // namespace reelmint::test
