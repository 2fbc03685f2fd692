// The real program's start-up: the data under the legacy folder name is in place before the
// editor comes up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QProcess>
#include <QString>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/local_storage.h"
#include "support/real_program.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

// Gives 0 when the path cannot be read. A rename within one file system keeps a folder's inode,
// while a copy gets a new one, so comparing inodes tells the two apart.
ino_t inodeOf(const QString& path) {
    struct ::stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : 0;
}

// A file that cannot be opened reads as an empty string, so a missing registry fails the
// comparison with its expected text.
std::string readFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StartUp, TheProgramComesUpWithTheLegacyDataFolderMovedIntoPlace) {
    test::ProgramHomes homes;
    const QDir data(homes.data.path());
    const std::string registry = R"({"version": 1, "projects": []})";
    ASSERT_TRUE(data.mkdir(QStringLiteral("Tovel")));
    // The stream is a temporary: it flushes and closes at the end of this statement, so the
    // registry is on disk before the program starts.
    std::ofstream(data.filePath(QStringLiteral("Tovel/projects.json")).toStdString()) << registry;
    const ino_t legacy = inodeOf(data.filePath(QStringLiteral("Tovel")));

    QProcess app;
    test::startProgram(app, homes, QStringLiteral("offscreen"));
    // Up once the editor has marked its session.
    ASSERT_TRUE(test::spinUntil(
        [&] {
            // An early exit ends the wait too, so a crash fails at the next assertion instead of
            // using up the 30 seconds.
            return app.state() == QProcess::NotRunning ||
                   LocalStorage(homes.settingsFile()).getItem("tovel.session");
        },
        std::chrono::seconds(30)));
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();

    EXPECT_FALSE(data.exists(QStringLiteral("Tovel")));
    // The same inode under the new name shows that the folder itself was moved, not copied.
    EXPECT_EQ(inodeOf(data.filePath(QStringLiteral("Reelmint"))), legacy);
    EXPECT_EQ(readFile(data.filePath(QStringLiteral("Reelmint/projects.json"))), registry);

    app.terminate();
    ASSERT_TRUE(test::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                std::chrono::seconds(10)));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
    // The messages streamed into the earlier assertions are evaluated only on failure, so on a
    // passing run the error output is still unread here.
    EXPECT_TRUE(app.readAllStandardError().contains(
        "reelmint.host: moved project data from Tovel to Reelmint\n"));
}

}  // namespace
}  // namespace reelmint
