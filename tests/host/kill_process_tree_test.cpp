/*
 * Starts real shell processes and checks which ids kill_process_tree will signal. Programs are
 * started through one shared runner, and the command accepts an id only while the program it
 * belongs to is recorded as started that way and has not been reaped. Output and exit results
 * arrive through the event loop, so the tests spin it to make progress and hold it still where a
 * child must stay unreaped.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/lib/host_commands.h"
#include "host_test_support.h"
#include "platform/process_command_runner.h"
#include "support/process_state.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::call;

// Lets the tests run /bin/sh; the application itself runs only its sidecars.
ProcessCommandRunner& shellRunner() {
    // Returns the given name as the location, so a test passes a full path such as /bin/sh.
    static ProcessCommandRunner runner([](std::string_view program) {
        return ProgramLocation{std::string(program), {}};
    });
    return runner;
}

using test::isAlive;
using test::processState;

TEST(KillProcessTree, KillsTheWholeTreeOfAProgramTheRunnerStarted) {
    // sh prints its id, a second sh its own and that of the sleep it starts.
    auto out = std::make_shared<std::string>();
    // Shared with the callbacks, as is `out`, so both stay valid however late those run.
    auto pending = std::make_shared<test::Pending<CommandResult>>();
    auto run = test::collect(
        shellRunner().run(
            "/bin/sh", {"-c", "echo $$; sh -c 'echo $$; sleep 30 & echo $!; wait' & wait"}, nullptr,
            std::nullopt, [out](const std::string& chunk) { *out += chunk; }),
        pending);
    std::vector<long> pids;
    ASSERT_TRUE(test::spinUntil([&] {
        std::istringstream lines(*out);
        // The whole output is parsed again on each pass; without the clear, the first id read
        // three times would already count as three.
        pids.clear();
        for (long pid; lines >> pid;) pids.push_back(pid);
        return pids.size() == 3;
    }));
    // All three must be running first, or their absence later would prove nothing about the kill.
    for (long pid : pids) ASSERT_TRUE(isAlive(pid)) << pid;

    HostCommands commands;
    // Only the outer shell is named. The inner shell and its sleep, the second and third ids, must
    // die as its descendants.
    const HostReply reply = call(commands, "kill_process_tree", {{"pid", pids[0]}});
    ASSERT_TRUE(reply.ok()) << reply.error;
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_TRUE(test::spinUntil(
        [&] { return !isAlive(pids[0]) && !isAlive(pids[1]) && !isAlive(pids[2]); }));
    ASSERT_TRUE(test::spinUntil([&] { return pending->result.has_value(); }));
    // A program ended by a signal has no exit code of its own and is reported as -1.
    EXPECT_EQ(pending->result->code, -1);
}

TEST(KillProcessTree, RefusesEveryIdItDidNotStart) {
    QProcess own;  // started by the test, not through the runner
    own.start("sleep", {"30"});
    ASSERT_TRUE(own.waitForStarted());
    // A true child of this process, but one the runner did not record: parentage alone is not
    // enough.
    const long stranger = own.processId();

    struct Case {
        long pid;
        std::string error;
    };
    // To kill(), 0 means the caller's own process group. 4294967295 passes the unsigned argument
    // check but becomes -1 as a 32-bit pid, which means every process the user may signal.
    const Case cases[] = {
        {0, "refusing to signal process id 0"},
        {1, "refusing to signal process id 1"},
        {::getpid(), "refusing to signal this application's own process"},
        {::getpgrp(), "refusing to signal this application's own process"},
        {stranger, "refusing to signal process id " + std::to_string(stranger) +
                       ": not a running program this application started"},
        {4294967295L, "refusing to signal process id 4294967295"},
    };
    HostCommands commands;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        const HostReply reply = call(commands, "kill_process_tree", {{"pid", c.pid}});
        EXPECT_EQ(reply.kind, HostReplyKind::Failed);
        EXPECT_EQ(reply.error, c.error);
    }
    EXPECT_TRUE(isAlive(stranger));
    own.kill();
    own.waitForFinished();
}

TEST(KillProcessTree, AnExitedChildAnswersNullUntilItIsReaped) {
    QTemporaryDir dir;
    const std::string pidFile = dir.filePath("pid").toStdString();
    auto pending = std::make_shared<test::Pending<CommandResult>>();
    // "sh" fills $0 and the path becomes $1. The id goes to a file because reading the program's
    // output would need the event loop.
    auto run = test::collect(
        shellRunner().run("/bin/sh", {"-c", "echo $$ > \"$1\"", "sh", pidFile}), pending);

    // Without the event loop the runner cannot reap it: it stays a zombie, still recorded.
    long pid = 0;
    // Waits up to 2000 times 5 ms, about ten seconds. The id stays 0 until the file has been
    // written, and the state is not asked for before then.
    for (int i = 0; i < 2000 && (pid == 0 || processState(pid) != 'Z'); ++i) {
        std::this_thread::sleep_for(5ms);
        std::ifstream(pidFile) >> pid;
    }
    ASSERT_EQ(processState(pid), 'Z');
    HostCommands commands;
    // A zombie still holds its id, so the id cannot belong to another process yet and the call
    // succeeds with nothing left to kill.
    HostReply reply = call(commands, "kill_process_tree", {{"pid", pid}});
    EXPECT_TRUE(reply.ok()) << reply.error;

    ASSERT_TRUE(test::spinUntil([&] { return pending->result.has_value(); }));
    // The earlier call did not disturb the result: the shell's normal exit is still what the
    // runner reports.
    EXPECT_EQ(pending->result->code, 0);
    // Reaped: the id is free for any process now and is no longer signalled.
    reply = call(commands, "kill_process_tree", {{"pid", pid}});
    EXPECT_EQ(reply.kind, HostReplyKind::Failed);
    EXPECT_NE(reply.error.find("not a running program this application started"),
              std::string::npos);
}

}  // namespace
}  // namespace reelmint
