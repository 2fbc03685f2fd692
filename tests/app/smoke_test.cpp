// Starts the real program on the display it is given (Xvfb in the test run), lets it run
// for three seconds and asks it to close, as the session manager would. Its data and
// settings go to temporary folders, never the user's, and it reaches no keyring.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include "lib/local_storage.h"
#include "real_program.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

TEST(Smoke, TheAppStaysUpAndClosesCleanly) {
    test::ProgramHomes homes;
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    test::startProgram(app, homes);

    // Still running after three seconds: it did not crash during start-up.
    EXPECT_FALSE(test::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                 std::chrono::milliseconds(3000)));
    ASSERT_EQ(app.state(), QProcess::Running);
    EXPECT_TRUE(
        LocalStorage(homes.settingsFile()).getItem("tovel.session"));  // the session is marked

    app.terminate();
    EXPECT_TRUE(test::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                std::chrono::milliseconds(10000)));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // A clean exit leaves no crash-watch marker behind.
    EXPECT_FALSE(LocalStorage(homes.settingsFile()).getItem("tovel.session"));
}

}  // namespace
}  // namespace reelmint
