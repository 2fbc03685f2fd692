/*
 * Sends calls through HostCommands by name and JSON arguments and checks how they are routed,
 * refused or answered. An unknown name, a bad argument and a failed command give different reply
 * kinds, and refusals must come before a command touches the disk or its progress channel. The
 * last test takes the editor's route instead, invokeHost through the installed bridge, which has
 * to be in place for the length of the call.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include "host/lib/host_bridge.h"
#include "host/lib/host_commands.h"
#include "host_test_support.h"
#include "support/scoped_env.h"

namespace reelmint {
namespace {

using test::call;

TEST(HostCommands, RefusesUnknownNamesAndBadArgumentsBeforeAnythingRuns) {
    QTemporaryDir dir;
    const std::string staged = dir.filePath("staged.mp4").toStdString();
    test::writeFile(staged, "staged");
    // The NUL is appended as a counted string, since a literal holding it would end there when
    // converted.
    const std::string withNul = staged + std::string(1, '\0') + ".part";

    HostCommands commands;
    // Set by any message on the channel; it has to stay false through all the refused calls below.
    bool reported = false;
    const HostChannelPtr channel =
        HostChannel::create([&reported](const Json&) { reported = true; });

    // The second name differs from a real command only in case, so lookup is case-sensitive. Both
    // get a valid path, and a wrongly matched remove_file would delete the staged file.
    for (const char* name : {"no_such_command", "Remove_File"}) {
        const HostReply reply = call(commands, name, {{"path", staged}}, channel);
        EXPECT_EQ(reply.kind, HostReplyKind::NotFound);
        EXPECT_EQ(reply.error, "command " + std::string(name) + " not found");
    }

    struct Case {
        const char* command;
        Json args;
        const char* key;
        std::string why;
    };
    const std::string u32 = "expected an unsigned 32-bit integer";
    const std::string text = "expected text";
    const std::string missing = "missing required key";
    // Values are not converted: 1.5 and the text "12" are refused, and 4294967296 is one above the
    // largest 32-bit value. Arguments that are an array, or that use another key, count as lacking
    // the required key.
    const Case cases[] = {
        {"kill_process_tree", {{"pid", -1}}, "pid", u32},
        {"kill_process_tree", {{"pid", 4294967296ull}}, "pid", u32},
        {"kill_process_tree", {{"pid", 1.5}}, "pid", u32},
        {"kill_process_tree", {{"pid", "12"}}, "pid", u32},
        {"kill_process_tree", Json::object(), "pid", missing},
        {"trash_path", {{"path", nullptr}}, "path", text},
        {"trash_path", {{"path", 3}}, "path", text},
        {"remove_file", Json::array({staged}), "path", missing},
        // Cut at the NUL, the path would name the staged file itself.
        {"remove_file", {{"path", withNul}}, "path", "a path cannot hold a NUL character"},
        {"commit_file", {{"from", staged}}, "to", missing},
        {"commit_file", {{"from", staged}, {"to", 3}}, "to", text},
        {"probe_media_file",
         {{"path", staged}, {"headBytes", -1}},
         "headBytes",
         "expected an unsigned integer"},
        {"probe_media_file", {{"path", staged}}, "headBytes", missing},
        {"get_env", {{"key", "TOVEL_DATA_DIR"}}, "name", missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const HostReply reply = call(commands, c.command, c.args, channel);
        EXPECT_EQ(reply.kind, HostReplyKind::InvalidArgs);
        EXPECT_TRUE(reply.value.is_null());
        // The message names the expected key, not the one that was sent: passing "key" to get_env
        // reports `name` as missing.
        EXPECT_EQ(reply.error, "invalid args `" + std::string(c.key) + "` for command `" +
                                   c.command + "`: " + c.why);
    }
    // The probe reports on the call's channel; without one it is refused too.
    const HostReply noChannel =
        call(commands, "probe_media_file", {{"path", staged}, {"headBytes", 16}});
    EXPECT_EQ(noChannel.error,
              "invalid args `onProgress` for command `probe_media_file`: missing required channel");
    EXPECT_FALSE(reported);
    // Nothing was removed, moved, committed or trashed.
    EXPECT_EQ(test::readFile(staged), "staged");
    // Hidden entries are listed too, so a temporary dot file left by a refused call would fail the
    // comparison.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"staged.mp4"});
}

TEST(HostCommands, GetEnvAnswersOnlyTheTwoFolderOverrides) {
    struct Case {
        const char* name;
        std::optional<std::string> value;  // set for the call; nullopt unsets it
        Json expected;
    };
    // A name that may not be read gives a successful null, the same answer as an unset variable,
    // so a caller cannot tell the two apart. Text that is not UTF-8 also becomes null, because a
    // JSON string cannot carry it.
    const Case cases[] = {
        {"TOVEL_DATA_DIR", "/srv/reelmint data", "/srv/reelmint data"},
        {"TOVEL_PROJECTS_DIR", "/mnt/Projekte/schnitt", "/mnt/Projekte/schnitt"},
        {"TOVEL_PROJECTS_DIR", std::nullopt, nullptr},
        {"TOVEL_DATA_DIR", "/data/\xff\xfe", nullptr},  // not valid UTF-8
        // Everything else stays on the host side, set or not.
        {"TOVEL_API_KEY", "sk-live-secret", nullptr},
        {"HOME", "/home/editor", nullptr},
        {"tovel_data_dir", "/lower/case", nullptr},
        {"", "", nullptr},
    };
    HostCommands commands;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::ScopedEnv> env;
        // An empty name cannot be set in the environment, so that row only makes the call. The
        // optional lives inside the loop, which limits each setting to its own row.
        if (*c.name) env.emplace(c.name, c.value);
        const HostReply reply = call(commands, "get_env", {{"name", c.name}});
        ASSERT_TRUE(reply.ok()) << reply.error;
        EXPECT_EQ(reply.value, c.expected);
    }
}

// The editor reaches the table only through the bridge start-up installs; with none
// installed a call fails plainly instead of reaching some other table.
TEST(HostBridge, CallsTheInstalledTableAndFailsWithoutOne) {
    test::ScopedEnv env("TOVEL_DATA_DIR", "/srv/reelmint");
    const Json args = {{"name", "TOVEL_DATA_DIR"}};

    // Has to run before the override below, while no bridge is installed.
    const HostReply without = test::runUntilDone(invokeHost("get_env", args));
    EXPECT_EQ(without.kind, HostReplyKind::Failed);
    EXPECT_EQ(without.error, "the host bridge is not installed");

    HostCommands commands;
    {
        // The override lasts as long as this named object; an unnamed temporary would end it
        // before the next line. `commands` is declared outside the block so that it outlives the
        // bridge made from it.
        const auto bridge = hostBridgeSeam().overrideForScope(bridgeTo(commands));
        const HostReply reply = test::runUntilDone(invokeHost("get_env", args));
        ASSERT_TRUE(reply.ok()) << reply.error;
        EXPECT_EQ(reply.value, "/srv/reelmint");
        // A reply kind passes through the bridge unchanged, so an unknown command is still told
        // apart from a missing bridge.
        EXPECT_EQ(test::runUntilDone(invokeHost("no_such_command")).kind, HostReplyKind::NotFound);
    }
    // Leaving the block took the bridge away again, so the same call fails as it did at the start.
    EXPECT_EQ(test::runUntilDone(invokeHost("get_env", args)).kind, HostReplyKind::Failed);
}

}  // namespace
}  // namespace reelmint
