/*
 * Runs the MCP server's commands on a McpHost and checks their effect from outside, through
 * loopback connections, the process's thread count and the shared McpState. A waiting call takes
 * two steps: expectReply gives it an id, then awaitReply blocks until mcp_reply brings a payload
 * for that id, the reply wait runs out or the host shuts down. Start, stop and status answer with
 * the same pair, whose port outlives a stop: it stays that of the last run, or 19787 before the
 * first.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "mcp_test_support.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::McpHost;

Json status(bool running, std::uint16_t port) {
    return Json{{"running", running}, {"port", port}};
}

TEST(McpServer, StartsOnceAndKeepsItsPortWhileRunning) {
    McpHost mcp;
    EXPECT_EQ(mcp.invoke("mcp_status").value, status(false, 19787));
    // Asking for port 0 lets the system choose, and the reply has to carry the port really bound,
    // not the 0.
    const std::uint16_t port = mcp.startOnFreePort();
    ASSERT_NE(port, 0);
    EXPECT_NE(port, 19787);

    const std::uint16_t other = test::unusedPort();
    // While the server runs the port argument has no effect: 0, another port and no port at all
    // each succeed with the running one.
    for (const Json& args : {Json{{"port", 0}}, Json{{"port", other}}, Json::object()}) {
        SCOPED_TRACE(args.dump());
        const HostReply again = mcp.invoke("mcp_start", args);
        ASSERT_TRUE(again.ok()) << again.error;
        EXPECT_EQ(again.value, status(true, port));
    }
    EXPECT_EQ(mcp.invoke("mcp_status").value, status(true, port));
    // Nothing was bound a second time: the other port refuses, the first one serves.
    EXPECT_LT(test::connectLoopback(other).get(), 0);
    // Has to come right after the failed connect, since another system call in between could
    // overwrite errno.
    EXPECT_EQ(errno, ECONNREFUSED);
    const UniqueFd client = test::connectLoopback(port);
    ASSERT_GE(client.get(), 0);
    // A connection alone would not prove that the server serves, as the kernel completes it for a
    // listening socket before accept. The close shows that someone took it.
    EXPECT_TRUE(test::closedByPeer(client.get()));
}

TEST(McpServer, BusyPortFailsWithTheBindErrorAndChangesNothing) {
    McpHost mcp;
    // Listens until the test ends, so the port is still busy for the second attempt.
    const UniqueFd holder = test::listenOn(0);
    ASSERT_GE(holder.get(), 0);
    const std::uint16_t busy = test::boundPort(holder.get());

    const HostReply refused = mcp.invoke("mcp_start", {{"port", busy}});
    EXPECT_EQ(refused.kind, HostReplyKind::Failed);
    EXPECT_EQ(refused.error,
              "could not bind 127.0.0.1:" + std::to_string(busy) + ": Address already in use");
    EXPECT_EQ(mcp.invoke("mcp_status").value, status(false, 19787));

    // After a run the last port stays too.
    const std::uint16_t port = mcp.startOnFreePort();
    mcp.invoke("mcp_stop");
    EXPECT_EQ(mcp.invoke("mcp_start", {{"port", busy}}).kind, HostReplyKind::Failed);
    EXPECT_EQ(mcp.invoke("mcp_status").value, status(false, port));
}

TEST(McpServer, StopFreesThePortBeforeItAnswers) {
    McpHost mcp;
    // Stopping a server that has not run is no error and leaves the status as it was.
    EXPECT_EQ(mcp.invoke("mcp_stop").value, status(false, 19787));

    const std::uint16_t port = mcp.startOnFreePort();
    {
        // The client closes at the end of this block, before the stop, so no connection is left
        // open on the test's side.
        const UniqueFd client = test::connectLoopback(port);
        ASSERT_TRUE(test::closedByPeer(client.get()));
    }
    EXPECT_EQ(mcp.invoke("mcp_stop").value, status(false, port));
    EXPECT_EQ(mcp.invoke("mcp_status").value, status(false, port));
    // Another program can take the port at once, without waiting for anything to close.
    const UniqueFd other = test::listenOn(port);
    // listenOn sets SO_REUSEADDR, which gets past connections in TIME_WAIT but not past a socket
    // still listening, so a failure here means the listener is still open.
    EXPECT_GE(other.get(), 0) << "the stopped server still holds " << port;
}

TEST(McpServer, StopsAndStartsOnTheSamePortTwoHundredTimes) {
    McpHost mcp;
    const std::uint16_t port = mcp.startOnFreePort();
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        // If a stop answered before the listening socket was closed, the start that follows would
        // find the address in use. ASSERT ends the test at the first bad round.
        ASSERT_EQ(mcp.invoke("mcp_stop").value, status(false, port));
        const HostReply started = mcp.invoke("mcp_start", {{"port", port}});
        ASSERT_TRUE(started.ok()) << started.error;
        ASSERT_EQ(started.value, status(true, port));
        const UniqueFd client = test::connectLoopback(port);
        ASSERT_GE(client.get(), 0);
        // Accepted by this run's thread, which hands it on and closes it.
        ASSERT_TRUE(test::closedByPeer(client.get()));
    }
}

TEST(McpServer, RefusesBadArgumentsBeforeAnythingRuns) {
    McpHost mcp;
    // Left waiting on purpose: two of the bad mcp_reply cases carry its id, so arguments checked
    // too late could disturb it.
    const PendingReply waiting = mcp.state.expectReply();
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    const std::string u16 = "expected an unsigned 16-bit integer";
    // The numbers -1 and 65536 lie just outside the 16-bit range on either side. An id given as
    // text is refused even though its digits name the waiting call.
    const Case cases[] = {
        {"mcp_start", {{"port", -1}}, "invalid args `port` for command `mcp_start`: " + u16},
        {"mcp_start", {{"port", 65536}}, "invalid args `port` for command `mcp_start`: " + u16},
        {"mcp_start", {{"port", "80"}}, "invalid args `port` for command `mcp_start`: " + u16},
        {"mcp_start", {{"port", 1.5}}, "invalid args `port` for command `mcp_start`: " + u16},
        {"mcp_reply",
         {{"id", -1}, {"payload", 1}},
         "invalid args `id` for command `mcp_reply`: expected an unsigned integer"},
        {"mcp_reply",
         {{"id", std::to_string(waiting.id)}, {"payload", 1}},
         "invalid args `id` for command `mcp_reply`: expected an unsigned integer"},
        {"mcp_reply",
         {{"id", waiting.id}},
         "invalid args `payload` for command `mcp_reply`: missing required key"},
        {"mcp_set_instructions",
         {{"text", 5}},
         "invalid args `text` for command `mcp_set_instructions`: expected text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const HostReply reply = mcp.invoke(c.command, c.args);
        EXPECT_EQ(reply.kind, HostReplyKind::InvalidArgs);
        EXPECT_EQ(reply.error, c.error);
    }
    EXPECT_EQ(mcp.invoke("mcp_status").value, status(false, 19787));
    EXPECT_FALSE(mcp.state.instructions());
    // The waiting call was not answered by any of them; a null payload is a payload.
    ASSERT_TRUE(mcp.invoke("mcp_reply", {{"id", waiting.id}, {"payload", nullptr}}).ok());
    mcp.state.setReplyWait(std::chrono::seconds(20));
    // The answer came before anyone waited, so awaitReply has to find it stored. An optional
    // holding null is not an empty optional, which would mean that no answer came.
    EXPECT_EQ(mcp.state.awaitReply(waiting), Json(nullptr));
}

TEST(McpServer, RepliesReachOnlyTheirOwnWaiter) {
    McpHost mcp;
    // An id nobody waits for: null, and nothing else happens.
    const HostReply unknown = mcp.invoke("mcp_reply", {{"id", 424242}, {"payload", "lost"}});
    // Answering a call that is gone counts as success, so a late editor sees no error.
    ASSERT_TRUE(unknown.ok());
    EXPECT_TRUE(unknown.value.is_null());

    // A waiter that gave up: its late answer goes nowhere, the next call gets its own.
    mcp.state.setReplyWait(std::chrono::milliseconds(20));
    const PendingReply gaveUp = mcp.state.expectReply();
    EXPECT_FALSE(mcp.state.awaitReply(gaveUp));
    EXPECT_TRUE(mcp.invoke("mcp_reply", {{"id", gaveUp.id}, {"payload", "late"}}).ok());

    mcp.state.setReplyWait(std::chrono::seconds(60));
    constexpr int WAITERS = 200;
    std::vector<PendingReply> pending;
    // Every id is taken and `answers` has its full size before the first thread starts, so neither
    // vector moves under the threads. Each thread writes only its own slot, and the joins come
    // before the slots are read, so no lock is needed.
    for (int i = 0; i < WAITERS; ++i) pending.push_back(mcp.state.expectReply());
    std::vector<std::optional<Json>> answers(WAITERS);
    std::atomic<int> finished = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < WAITERS; ++i)
        threads.emplace_back([&, i] {
            answers[i] = mcp.state.awaitReply(pending[i]);
            ++finished;
        });

    // The main thread stays free while they block: its timer fires, commands answer.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);
    EXPECT_TRUE(test::spinUntil([&] { return ticks >= 10; }));
    EXPECT_EQ(mcp.invoke("mcp_status").value, status(false, 19787));
    // Still none after ten ticks: no waiter came back without an answer.
    EXPECT_EQ(finished.load(), 0);

    std::vector<int> order(WAITERS);
    for (int i = 0; i < WAITERS; ++i) order[i] = i;
    // Shuffling shows up a delivery that goes by order of waiting instead of by id, and the fixed
    // seed repeats the same order on each run.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (const int i : order)
        ASSERT_TRUE(mcp.invoke("mcp_reply", {{"id", pending[i].id}, {"payload", {{"n", i}}}}).ok());
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < WAITERS; ++i) EXPECT_EQ(answers[i], Json({{"n", i}})) << i;
}

TEST(McpServer, InstructionsReplaceTheEarlierText) {
    McpHost mcp;
    // Empty until a text is set, which is how unset instructions differ from an empty text.
    EXPECT_FALSE(mcp.state.instructions());
    ASSERT_TRUE(mcp.invoke("mcp_set_instructions", {{"text", "first"}}).ok());
    ASSERT_TRUE(mcp.invoke("mcp_set_instructions", {{"text", "second"}}).ok());
    EXPECT_EQ(mcp.state.instructions(), "second");
}

TEST(McpServer, ShutdownWakesEveryWaiterAndJoinsEveryThread) {
    // Counted before the host exists. The inner block then ends the host and the futures, so a
    // thread left over shows up in the second count.
    const int before = test::threadCount();
    {
        McpHost mcp;
        const std::uint16_t port = mcp.startOnFreePort();
        // The full wait: only the shutdown can end these calls in time.
        ASSERT_EQ(mcp.state.replyWait(), std::chrono::seconds(600));
        std::vector<PendingReply> pending;
        for (int i = 0; i < 5; ++i) pending.push_back(mcp.state.expectReply());
        std::vector<std::future<std::optional<Json>>> waiters;
        for (const PendingReply& p : pending)
            waiters.push_back(
                std::async(std::launch::async, [&mcp, p] { return mcp.state.awaitReply(p); }));
        const UniqueFd client = test::connectLoopback(port);
        ASSERT_TRUE(test::closedByPeer(client.get()));

        // Runs on another thread so that the wait for it can have a bound. McpHost's destructor
        // calls shutdownMcp again, so a second call has to do no harm.
        auto shutdown = std::async(std::launch::async, [&mcp] { mcp.host.shutdownMcp(); });
        ASSERT_EQ(shutdown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        for (auto& waiter : waiters) {
            ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            EXPECT_FALSE(waiter.get()) << "woke with an answer, not as timed out";
        }
        // Commands still answer after the shutdown, and the last port is kept as after a plain
        // stop.
        EXPECT_EQ(mcp.invoke("mcp_status").value, status(false, port));
        // A call arriving after the exit began does not wait at all.
        const PendingReply late = mcp.state.expectReply();
        // If this call did wait, it would block the main thread for the full 600 seconds.
        EXPECT_FALSE(mcp.state.awaitReply(late));
        // The port is free again.
        EXPECT_GE(test::listenOn(port).get(), 0);
    }
    // The accept thread and the connection threads are gone, joined.
    EXPECT_EQ(test::threadCount(), before);
}

}  // namespace
}  // namespace reelmint
