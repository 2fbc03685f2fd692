// The real window with the real parts of a project document over a temporary data root: the
// picker shows first, a prompt opens the project it creates, and a project that cannot be
// opened shows the reason in place of the workspace.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <memory>

#include "app/document_parts.h"
#include "app/main_window.h"
#include "app/project_close.h"
#include "app/workspace_shell.h"
#include "host/manifest/manifest.h"
#include "lib/json.h"
#include "storage/project_lock_file.h"
#include "store/projects_store.h"
#include "store/route_store.h"
#include "support/artifacts.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"
#include "ui/inspector/inspector.h"
#include "ui/theme.h"
#include "ui/timeline/timeline_editor.h"

namespace reelmint {
namespace {

using test::spinUntil;

constexpr std::chrono::milliseconds OPEN_WAIT(30000);

class ShellTest : public ::testing::Test {
protected:
    // One data root for the process: the application's stores take it at their first use.
    static void SetUpTestSuite() {
        home = new QTemporaryDir();
        ASSERT_TRUE(home->isValid());
        dataEnv = new test::ScopedEnv("TOVEL_DATA_DIR", home->filePath("data").toStdString());
        configEnv = new test::ScopedEnv("XDG_CONFIG_HOME", home->filePath("config").toStdString());
        applyApplicationIdentity();
        theme::applyTheme(*qApp);
        installApplicationDocuments();
    }

    void SetUp() override {
        window = std::make_unique<MainWindow>();
        shell = mountShell(*window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
    }

    // Back to the picker, closing whatever the case left open.
    void TearDown() override {
        QCoro::Task<void> leaving = useProjectSwitch()(std::nullopt);
        test::runUntilDone(std::move(leaving), OPEN_WAIT);
        // The picker's list refresh ends before the process may.
        EXPECT_TRUE(spinUntil([] { return !useProjects().state().loading; }));
        // So do the thumbnails its rows decode on the pool.
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone(10000);
        QCoreApplication::processEvents();
        window.reset();
    }

    static QString dataPath(const QString& rel) { return home->filePath("data/" + rel); }
    static Json readJson(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return nullptr;
        return parseJson(file.readAll().toStdString()).value_or(nullptr);
    }

    static inline QTemporaryDir* home = nullptr;
    static inline test::ScopedEnv* dataEnv = nullptr;
    static inline test::ScopedEnv* configEnv = nullptr;
    std::unique_ptr<MainWindow> window;
    Shell* shell = nullptr;
};

TEST_F(ShellTest, APromptOpensTheProjectItCreatesAndClosingItFreesTheLock) {
    ASSERT_NE(shell->picker(), nullptr);
    EXPECT_TRUE(shell->picker()->isVisible());
    EXPECT_EQ(useRoute().current(), "/");
    // A new user types at once.
    ASSERT_TRUE(spinUntil(
        [&] { return qobject_cast<QPlainTextEdit*>(QApplication::focusWidget()) != nullptr; }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Summer trip. Fast cuts"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    ASSERT_TRUE(spinUntil([&] { return shell->ready(); }, OPEN_WAIT));
    const std::string id = *shell->loadedProject();
    EXPECT_EQ(useRoute().current(), "/p/" + id);
    EXPECT_TRUE(shell->stageGroup()->isVisible());
    EXPECT_EQ(shell->stageGroup()->accessibleName(), QStringLiteral("Summer trip"));
    // The inspector sits beside the stage and shows the new project's canvas.
    auto* inspector = shell->topRow()->findChild<Inspector*>();
    ASSERT_NE(inspector, nullptr);
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_TRUE(spinUntil([&] { return inspector->section("Canvas") != nullptr; }, OPEN_WAIT));
    const Json registry = readJson(dataPath("projects.json"));
    ASSERT_EQ(registry["projects"].size(), 1u);
    EXPECT_EQ(registry["projects"][0]["id"], id);
    EXPECT_EQ(registry["projects"][0]["name"], "Summer trip");
    // This instance holds the project.
    const QString lock = dataPath(QString::fromStdString("projects/" + id + "/internals/.lock"));
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(lock); }, OPEN_WAIT));
    EXPECT_EQ(readJson(lock)["instance"], projectLockService().instanceId());

    // Leaving for the picker closes the project and lets it go.
    QCoro::Task<void> leaving = useProjectSwitch()(std::nullopt);
    test::runUntilDone(std::move(leaving), OPEN_WAIT);
    ASSERT_TRUE(spinUntil([&] { return shell->picker() != nullptr; }));
    EXPECT_EQ(shell->stageGroup(), nullptr);
    EXPECT_FALSE(QFile::exists(lock));
}

TEST_F(ShellTest, AClickOnAListedProjectOpensIt) {
    QCoro::Task<ProjectSummary> creating = useProjects().create("Harbour walk", "16:9");
    const ProjectSummary made = test::runUntilDone(std::move(creating));
    QCoro::Task<void> listing = useProjects().refresh();
    test::runUntilDone(std::move(listing));

    QAbstractButton* row = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!shell->picker()) return false;
        for (auto* candidate :
             shell->picker()->findChildren<QAbstractButton*>(QStringLiteral("pickerRow")))
            if (candidate->accessibleName() == QStringLiteral("Harbour walk")) row = candidate;
        return row != nullptr && row->isVisible();
    }));
    // The row that was clicked goes with the picker once its click is over.
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return shell->ready(); }, OPEN_WAIT));
    EXPECT_EQ(shell->loadedProject(), made.id);
    EXPECT_EQ(useRoute().current(), "/p/" + made.id);
    // The timeline panel shows the new project's starter tracks.
    auto* timeline = shell->findChild<TimelineEditor*>();
    ASSERT_NE(timeline, nullptr);
    EXPECT_TRUE(timeline->isVisible());
    ASSERT_TRUE(spinUntil([&] { return timeline->layout().rows().size() == 2; }, OPEN_WAIT));
    EXPECT_EQ(timeline->layout().rows()[0].label, "v1");
    const QString lock = QString::fromStdString(made.path + "/internals/.lock");
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(lock); }, OPEN_WAIT));
}

TEST_F(ShellTest, AProjectThatCannotOpenShowsTheReasonInPlaceOfTheWorkspace) {
    // A project from a newer version of the program.
    const QString dir = dataPath("projects/future");
    ASSERT_TRUE(QDir().mkpath(dir + "/internals"));
    QFile settings(dir + "/internals/project.json");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"id":"future","name":"Future","schemaVersion":999})");
    settings.close();
    QCoro::Task<void> listing = useProjects().refresh();
    test::runUntilDone(std::move(listing));
    Json registry = readJson(dataPath("projects.json"));
    if (registry.is_null()) registry = Json{{"version", 1}, {"projects", Json::array()}};
    registry["projects"].push_back(Json{{"id", "future"}, {"name", "Future"}});
    QFile file(dataPath("projects.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(toJsonText(registry, 2)));
    file.close();

    QCoro::Task<void> going = useProjectSwitch()(std::string("future"));
    test::runUntilDone(std::move(going));
    ASSERT_TRUE(spinUntil([&] { return shell->openError().has_value(); }, OPEN_WAIT));
    EXPECT_EQ(useRoute().current(), "/p/future");
    EXPECT_EQ(shell->stageGroup(), nullptr);
    EXPECT_TRUE(shell->centreMessage()->isVisible());
    EXPECT_TRUE(shell->centreMessage()->text().contains(QStringLiteral("newer version")))
        << shell->centreMessage()->text().toStdString();
    // Nothing of the project is loaded: no file tree, no assistant content, no lock.
    EXPECT_EQ(shell->leftColumn()->sidebar()->fileTree(), nullptr);
    EXPECT_EQ(shell->assistantContent(), nullptr);
    EXPECT_FALSE(QFile::exists(dir + "/internals/.lock"));
}

TEST_F(ShellTest, TheReadyWorkspaceShowsEveryPane) {
    QCoro::Task<ProjectSummary> creating = useProjects().create("Coast teaser", "16:9");
    const ProjectSummary made = test::runUntilDone(std::move(creating));
    window->resize(1280, 820);
    QCoro::Task<void> going = useProjectSwitch()(made.id);
    test::runUntilDone(std::move(going), OPEN_WAIT);
    ASSERT_TRUE(spinUntil([&] { return shell->ready(); }, OPEN_WAIT));
    auto* timeline = shell->findChild<TimelineEditor*>();
    ASSERT_NE(timeline, nullptr);
    ASSERT_TRUE(spinUntil([&] { return timeline->layout().rows().size() == 2; }, OPEN_WAIT));
    // Library, centre and Assistant side by side; stage and inspector over the timeline.
    EXPECT_EQ(shell->layoutGroup()->count(), 3);
    EXPECT_TRUE(shell->leftColumn()->isVisible());
    EXPECT_TRUE(shell->assistantPane()->isVisible());
    EXPECT_TRUE(shell->findChild<Inspector*>()->isVisible());
    EXPECT_TRUE(timeline->isVisible());
    QTest::qWait(300);
    EXPECT_TRUE(window->grab().save(test::artifactPath(QStringLiteral("shell-workspace.png"))));
}

}  // namespace
}  // namespace reelmint
