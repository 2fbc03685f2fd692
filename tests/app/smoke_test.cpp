// Starts the real program on the display it is given (Xvfb in the test run), lets it run
// for three seconds once it has started and asks it to close, as the session manager would. Its
// data and settings go to temporary folders, never the user's, and it reaches no keyring.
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

    // The start-up marks the session. A sanitized build on a loaded machine may take a
    // while to get there, so the wait is generous; a crash ends it at once.
    const auto marked = [&] {
        return LocalStorage(homes.settingsFile()).getItem("tovel.session").has_value();
    };
    EXPECT_TRUE(test::spinUntil([&] { return marked() || app.state() == QProcess::NotRunning; },
                                std::chrono::milliseconds(60000)));
    EXPECT_TRUE(marked());
    // Still running three seconds later: it did not crash during start-up.
    EXPECT_FALSE(test::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                 std::chrono::milliseconds(3000)));
    ASSERT_EQ(app.state(), QProcess::Running);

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
