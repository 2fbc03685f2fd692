// The install commands: which addresses the OS is handed, and how Claude Desktop's desktop
// entry is found and started with the connector bundle, over temporary XDG folders.
#include "host/mcp/install_commands.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "../host_test_support.h"
#include "host/lib/host_commands.h"

namespace reelmint {
namespace {

TEST(McpInstallCommands, OnlyTheThreeInstallPrefixesReachTheOpener) {
    std::vector<std::string> opened;
    // Stands in for the system's opener until the end of the test, so nothing is really opened. It
    // reports success each time, which means a failed reply can only come from the command's own
    // check.
    const auto recorder = urlOpenerSeam().overrideForScope([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    HostCommands commands;
    // The callback returns no folder, which is enough here because opening a link doesn't depend
    // on it.
    addMcpInstallCommands(commands, [] { return std::optional<std::string>(); });

    // Most of these are near misses. "vscode:mcp/installX" lacks the question mark that belongs to
    // the prefix, one host merely begins with cursor.com, and one address has http in place of
    // https.
    for (const char* refused :
         {"https://example.com/", "vscode:mcp/installX",
          "https://cursor.com.evil.example/en/install-mcp?",
          "http://cursor.com/en/install-mcp?name=reelmint", "file:///etc/passwd"}) {
        SCOPED_TRACE(refused);
        const HostReply reply = test::call(commands, "open_install_link", {{"url", refused}});
        EXPECT_EQ(reply.kind, HostReplyKind::Failed);
        EXPECT_EQ(reply.error, NOT_AN_INSTALL_LINK);
    }
    EXPECT_TRUE(opened.empty());

    const std::vector<std::string> accepted = {"https://cursor.com/en/install-mcp?name=reelmint",
                                               "vscode:mcp/install?%7B%7D",
                                               "vscode-insiders:mcp/install?%7B%7D"};
    for (const std::string& url : accepted)
        EXPECT_TRUE(test::call(commands, "open_install_link", {{"url", url}}).ok()) << url;
    // The addresses arrive unchanged and in order, with their percent escapes still encoded.
    EXPECT_EQ(opened, accepted);
}

TEST(McpInstallCommands, ExecLinesBecomeArgumentLists) {
    struct Case {
        const char* exec;
        std::vector<std::string> command;
    };
    // File and URL codes such as %U and %f become the bundle's path, %c and %i are dropped, and %%
    // turns into a plain percent sign. An escaped \s is decoded before splitting, so it separates
    // two arguments, and as no code follows, the bundle is added at the end. No shell is involved:
    // the semicolon stays part of "claude;". Without an Exec line the list is empty.
    const Case cases[] = {
        {"Exec=/opt/claude/claude %U", {"/opt/claude/claude", "/b.mcpb"}},
        {"Exec=claude --name %c --icon %i %f", {"claude", "--name", "--icon", "/b.mcpb"}},
        {R"(Exec="/opt/my apps/claude" "--title=a \"b\"" 100%% %F)",
         {"/opt/my apps/claude", "--title=a \"b\"", "100%", "/b.mcpb"}},
        {"Exec=claude\\s--flag", {"claude", "--flag", "/b.mcpb"}},
        {"Exec=claude; rm -rf ~ %u", {"claude;", "rm", "-rf", "~", "/b.mcpb"}},
        {"Name=Claude", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        // The second group has an Exec line of its own, which must not be used. The case with only
        // a Name shows this best, since "other" would otherwise be returned.
        const std::string entry = "[Desktop Entry]\nType=Application\n" + std::string(c.exec) +
                                  "\n[Desktop Action x]\nExec=other\n";
        EXPECT_EQ(desktopEntryCommand(entry, "/b.mcpb"), c.command);
    }
}

// Gives each test its own folder tree and points the XDG variables at it, so an app installed on
// the machine can't affect the result.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* folder : {"sys/applications", "user/applications", "share"})
            ASSERT_TRUE(QDir(root.path()).mkpath(folder));
        // Read before the variables are overwritten. They belong to the whole process, so TearDown
        // has to put them back for the tests that follow.
        saved = {qgetenv("XDG_DATA_DIRS"), qgetenv("XDG_DATA_HOME")};
        // The first entry, "none", is never created, so the search has to go on past a missing
        // folder to reach "sys".
        qputenv("XDG_DATA_DIRS", (root.path() + "/none:" + root.path() + "/sys").toUtf8());
        qputenv("XDG_DATA_HOME", (root.path() + "/user").toUtf8());
        addMcpInstallCommands(commands, [this] {
            return std::optional<std::string>((root.path() + "/share").toStdString());
        });
    }
    void TearDown() override {
        qputenv("XDG_DATA_DIRS", saved.first);
        qputenv("XDG_DATA_HOME", saved.second);
    }

    std::string path(const char* name) const { return (root.path() + "/" + name).toStdString(); }

    // A stand-in for the app that writes its arguments, one a line.
    void installStandIn(const char* folder) {
        // The script writes to args.tmp and then renames it, so a test waiting for "args" never
        // sees a half-written file.
        const std::string program = path("stand-in.sh");
        test::writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" +
                                     path("args.tmp") + "\"\nmv \"" + path("args.tmp") + "\" \"" +
                                     path("args") + "\"\n");
        // Without the owner's execute permission the script couldn't be started from the desktop
        // entry.
        QFile::setPermissions(QString::fromStdString(program),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        test::writeFile(
            path(folder) + "/applications/claude-desktop.desktop",
            "[Desktop Entry]\nType=Application\nName=Claude\nExec=" + program + " --open %U\n");
    }

    QTemporaryDir root;
    std::pair<QByteArray, QByteArray> saved;
    HostCommands commands;
};

// The wait allows 200 rounds of 50 ms, about 10 seconds, and ends as soon as the file appears. The
// expected text shows that "--open" is kept and %U gives way to the bundle's path.
TEST_F(BundleTest, AnEntryInTheUsersFolderIsStartedWithTheBundle) {
    installStandIn("user");
    test::writeFile(path("share") + "/reelmint.mcpb", "zip");
    const HostReply reply = test::call(commands, "open_mcp_bundle", Json::object());
    ASSERT_TRUE(reply.ok()) << reply.error;
    // Started detached: the reply does not wait for it.
    for (int i = 0; i < 200 && !QFile::exists(QString::fromStdString(path("args"))); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test::readFile(path("args")), "--open\n" + path("share") + "/reelmint.mcpb\n");
}

// First there is a bundle but no app, then an app but no bundle, so each error has one cause.
TEST_F(BundleTest, MissingAppOrBundleIsReportedAndNothingStarts) {
    test::writeFile(path("share") + "/reelmint.mcpb", "zip");
    HostReply reply = test::call(commands, "open_mcp_bundle", Json::object());
    EXPECT_EQ(reply.kind, HostReplyKind::Failed);
    EXPECT_EQ(reply.error, CLAUDE_NOT_FOUND);

    // This time the entry is in the system folder. Getting the error about the bundle, not the one
    // about the app, shows that the entry was found through XDG_DATA_DIRS.
    installStandIn("sys");
    QFile::remove(QString::fromStdString(path("share") + "/reelmint.mcpb"));
    reply = test::call(commands, "open_mcp_bundle", Json::object());
    EXPECT_EQ(reply.error, "the connector bundle is missing from this build (" + path("share") +
                               "/reelmint.mcpb)");
    // The app is started detached, so a wrong start would leave its file only after the reply. The
    // pause gives it time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("args"))));
}

}  // namespace
}  // namespace reelmint
