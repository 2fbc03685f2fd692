// Starts the real program on the display it is given (Xvfb in the test run), lets it run
// for three seconds and asks it to close, as the session manager would.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include "support/run_until_done.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

TEST(Smoke, TheAppStaysUpAndClosesCleanly) {
    QProcess app;
    app.setProgram(test::binaryDir() + QStringLiteral("/bin/reelmint"));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start();
    ASSERT_TRUE(app.waitForStarted(10000)) << app.errorString().toStdString();

    // Still running after three seconds: it did not crash during start-up.
    EXPECT_FALSE(test::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                 std::chrono::milliseconds(3000)));
    ASSERT_EQ(app.state(), QProcess::Running);

    app.terminate();
    EXPECT_TRUE(test::spinUntil([&] { return app.state() == QProcess::NotRunning; },
                                std::chrono::milliseconds(10000)));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
}  // namespace reelmint
