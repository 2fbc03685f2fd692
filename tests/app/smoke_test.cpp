// Starts the real program on the display it is given (Xvfb in the test run), lets it run
// for three seconds once it has started and asks it to close, as the session manager would. Its
// data and settings go to temporary folders, never the user's, and it reaches no keyring.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <string>

#include "host/manifest/manifest.h"
#include "lib/local_storage.h"
#include "support/real_program.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

// The WM_CLASS classes of the display's windows, read as a dock reads them.
QStringList windowClasses() {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!xwininfo.waitForFinished(10000)) return {};
    QStringList classes;
    // A window's line ends its title with its class hint: ("<name>" "<class>").
    static const QRegularExpression hint(QStringLiteral(R"re(\("[^"]*" "([^"]*)"\))re"));
    for (auto match = hint.globalMatch(QString::fromUtf8(xwininfo.readAllStandardOutput()));
         match.hasNext();)
        classes << match.next().captured(1);
    return classes;
}

// The StartupWMClass the installed desktop entry names.
QString entryWindowClass() {
    const std::string entry = desktopEntry();
    const std::string key = "\nStartupWMClass=";
    const auto at = entry.find(key);
    if (at == std::string::npos) return {};
    const auto from = at + key.size();
    return QString::fromStdString(entry.substr(from, entry.find('\n', from) - from));
}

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
    // A dock ties the window to its launcher through the class the desktop entry names.
    const QString windowClass = entryWindowClass();
    ASSERT_FALSE(windowClass.isEmpty()) << desktopEntry();
    EXPECT_TRUE(windowClasses().contains(windowClass))
        << windowClasses().join(QLatin1Char(',')).toStdString();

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
