// Starts the real program on the display it is given (Xvfb in the test run), lets it run
// for three seconds and asks it to close, as the session manager would. Its settings go to
// a temporary config folder, never the user's, and it reaches no keyring.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include "lib/local_storage.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

TEST(Smoke, TheAppStaysUpAndClosesCleanly) {
    QTemporaryDir configHome;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    // No session bus: the start-up token read finds no Secret Service and never reaches the
    // user's keyring.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + configHome.filePath(QStringLiteral("no-bus")));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProgram(QStringLiteral(REELMINT_BINARY_DIR "/bin/reelmint"));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start();
    ASSERT_TRUE(app.waitForStarted(10000)) << app.errorString().toStdString();

    // Still running after three seconds: it did not crash during start-up.
    EXPECT_FALSE(test::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                 std::chrono::milliseconds(3000)));
    ASSERT_EQ(app.state(), QProcess::Running);
    const QString settingsFile = configHome.filePath(QStringLiteral("Reelmint/Reelmint.ini"));
    EXPECT_TRUE(LocalStorage(settingsFile).getItem("tovel.session"));  // the session is marked

    app.terminate();
    EXPECT_TRUE(test::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                std::chrono::milliseconds(10000)));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // A clean exit leaves no crash-watch marker behind.
    EXPECT_FALSE(LocalStorage(settingsFile).getItem("tovel.session"));
}

}  // namespace
}  // namespace reelmint
