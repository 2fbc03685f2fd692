/*
 * Checks MutationGate, which lets one commit at a time work on a project. A request is first
 * checked for admission, then waits its turn, and runs with a context through which it confirms
 * that it may commit and marks that it did; a mark raises the revision. Closing refuses newcomers
 * and waiting requests, but waits for the one holding the lease. The tests hold operations open
 * with Deferreds and log starts and ends, so the order of events can be read from the log. One
 * test goes through runProjectMutation, the others call the gate directly.
 */
#include "project/mutation_gate.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/errors.h"
#include "project/run_project_mutation.h"
#include "storage/project_key.h"
#include "support/run_until_done.h"
#include "task_outcome.h"

namespace reelmint::test {
namespace {

constexpr const char* SESSION = "s-1";

class Gate : public ::testing::Test {
protected:
    // Uses the session the gate was created with, so requests built here pass the session check;
    // the preflight test builds its own to fail it.
    MutationRequest request(std::string op, AbortSignalPtr signal = nullptr,
                            std::optional<MutationOrigin> origin = std::nullopt) const {
        return MutationRequest{std::move(op), SESSION, std::move(origin), std::move(signal)};
    }

    // An operation that logs its start, waits for release[i], commits and logs its end.
    MutationGate::Operation held(int i) {
        // The coroutine reaches i and this through the closure, not through its own frame, so the
        // gate must keep the Operation alive until the task has finished.
        return [this, i](MutationContextPtr ctx) -> QCoro::Task<void> {
            log.push_back("start " + std::to_string(i));
            co_await release[i];
            // Asked after the wait and before the mark, since the right to commit can be lost
            // while the operation is held.
            ctx->assertCanCommit();
            ctx->markCommitted();
            log.push_back("end " + std::to_string(i));
        };
    }

    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    MutationGatePtr gate = MutationGate::create(asProjectId("p1"), SessionId{SESSION});
    std::vector<std::string> log;
    // A Deferred may be resolved before anything awaits it, in which case the later wait passes at
    // once. The first test depends on this.
    std::array<Deferred<void>, 3> release;
};

TEST_F(Gate, CommitsRunOneAtATimeInCallOrderThroughTheExecutor) {
    // Sends the executor's search for an authority to this test's gate. The result is kept in a
    // local for the whole test, so the override covers all three commits.
    const auto lookup = mutationAuthoritySeam().overrideForScope(
        [authority = std::make_shared<GateAuthority>(gate)](const std::string& dir) {
            // Compares keys and not raw paths, which is how "/gate/p1/" ends up in the same queue
            // as "/gate/p1".
            return projectDirKey(dir) == "/gate/p1" ? MutationAuthorityPtr(authority) : nullptr;
        });
    // Gives back i * 10, so each caller can be seen to receive its own result through the
    // executor.
    auto commit = [this](int i) {
        return [this, i](MutationAuthorityPtr, MutationContextPtr ctx) -> QCoro::Task<int> {
            log.push_back("start " + std::to_string(i));
            co_await release[i];
            ctx->markCommitted();
            log.push_back("end " + std::to_string(i));
            co_return i * 10;
        };
    };
    auto first = runProjectMutation("/gate/p1", "op.0", commit(0));
    auto second = runProjectMutation("/gate/p1/", "op.1", commit(1));
    auto third = runProjectMutation("/gate/p1", "op.2", commit(2));

    // Released out of order, they still run in call order, each after the one before ended.
    release[2].resolve();
    release[1].resolve();
    // Nothing ends this wait early; it gives commits 1 and 2, already released, 20 ms in which
    // they would start if the queue let them.
    spinUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(log, std::vector<std::string>{"start 0"});
    EXPECT_FALSE(gate->waitForIdle().settled());
    release[0].resolve();
    // The last caller is awaited first; it can finish only after the other two, which need no
    // waiting by then.
    EXPECT_EQ(runUntilDone(std::move(third)), 20);
    EXPECT_EQ(runUntilDone(std::move(first)), 0);
    EXPECT_EQ(runUntilDone(std::move(second)), 10);
    EXPECT_EQ(log, (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1", "start 2",
                                             "end 2"}));
    // Three commits were marked, and each raised the revision by one.
    EXPECT_EQ(gate->currentRevision(), 3u);
    EXPECT_TRUE(gate->waitForIdle().settled());
}

TEST_F(Gate, CloseRefusesTheQueuedAndWaitsForTheLeased) {
    auto leased = gate->run(request("op.0"), held(0));
    auto queued1 = gate->run(request("op.1"), held(1));
    auto queued2 = gate->run(request("op.2"), held(2));
    // Makes sure op.0 holds the lease before closing begins, so that it counts as running and not
    // as queued.
    ASSERT_TRUE(spinUntil([&] { return logged("start 0"); }));

    Deferred<void> closed = gate->beginClose();
    // Closing twice is allowed, and both results settle together when the leased commit ends.
    Deferred<void> again = gate->beginClose();
    // The queued requests fail while op.0 is still held, so they do not wait for the lease to come
    // free.
    EXPECT_EQ(describe(failureOf(std::move(queued1))),
              "ProjectClosingError: the project is closing");
    EXPECT_EQ(describe(failureOf(std::move(queued2))),
              "ProjectClosingError: the project is closing");
    EXPECT_FALSE(closed.settled());
    EXPECT_FALSE(again.settled());

    release[0].resolve();
    runUntilDone(std::move(leased));
    EXPECT_TRUE(closed.settled());
    EXPECT_TRUE(again.settled());
    EXPECT_EQ(log, (std::vector<std::string>{"start 0", "end 0"}));
    EXPECT_EQ(gate->currentRevision(), 1u);  // the leased commit finished and counted

    // Refused at admission, this request gets a message naming the operation and the project,
    // unlike those turned away from the queue.
    EXPECT_EQ(describe(failureOf(gate->run(request("op.3"), held(1)))),
              "ProjectClosingError: cannot op.3: project p1 is closing");
}

TEST_F(Gate, CloseFromTheFirstCallersContinuationLetsTheHandedLeaseRun) {
    std::optional<Deferred<void>> closed;
    auto firstCaller = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> commit = gate->run(request("op.0"), held(0));
        co_await std::move(commit);
        // Runs as the lease passes on, before the next commit resumes.
        closed = gate->beginClose();
    };
    auto first = firstCaller();
    auto second = gate->run(request("op.1"), held(1));
    auto third = gate->run(request("op.2"), held(2));

    release[0].resolve();
    runUntilDone(std::move(first));
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(describe(failureOf(std::move(third))), "ProjectClosingError: the project is closing");
    ASSERT_TRUE(spinUntil([&] { return logged("start 1"); }));
    // Closing now depends on op.1, which has started and is still held.
    EXPECT_FALSE(closed->settled());

    release[1].resolve();
    runUntilDone(std::move(second));
    EXPECT_TRUE(closed->settled());
    EXPECT_EQ(log, (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1"}));
}

// Each case breaks one or more admission rules, and the message shows which was checked first:
// closing, then session, then abort, then origin. "closing and stale" breaks all four and reports
// closing.
TEST_F(Gate, PreflightRefusesBeforeAnythingIsQueued) {
    struct Case {
        const char* name;
        bool closing;
        const char* session;
        bool aborted;
        std::int64_t execution;  // the origin's; 7 is the current one
        const char* expected;
    };
    const Case cases[] = {
        {"closing", true, SESSION, false, 7,
         "ProjectClosingError: cannot library.import: project p1 is closing"},
        {"stale session", false, "s-0", false, 7,
         "MutationConflictError: stale document session for library.import"},
        {"aborted", false, SESSION, true, 7,
         "MutationAbortedError: library.import aborted before admission"},
        {"superseded", false, SESSION, false, 6,
         "MutationConflictError: superseded chat branch/execution for library.import"},
        // Checked in that order: the first refusal wins.
        {"closing and stale", true, "s-0", true, 6,
         "ProjectClosingError: cannot library.import: project p1 is closing"},
        {"stale and aborted", false, "s-0", true, 6,
         "MutationConflictError: stale document session for library.import"},
        {"aborted and superseded", false, SESSION, true, 6,
         "MutationAbortedError: library.import aborted before admission"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The gate asks this predicate whether a request's origin is still current, so execution 6
        // stands for a superseded one.
        auto current = [](const MutationOrigin& o) { return o.executionId == 7; };
        // Each case has its own gate, because closing cannot be undone for the next one.
        MutationGatePtr g = MutationGate::create(asProjectId("p1"), SessionId{SESSION}, current);
        if (c.closing) g->beginClose();
        AbortController stop;
        if (c.aborted) stop.abort();
        MutationRequest r{"library.import", c.session, MutationOrigin{"chat-1", 0, c.execution},
                          stop.signal()};
        bool ran = false;
        MutationGate::Operation op = [&ran](MutationContextPtr) -> QCoro::Task<void> {
            ran = true;
            co_return;
        };
        // The refusal travels in the returned task and is not thrown by the call itself, so this
        // line completes even when the request is turned down.
        auto refused = g->run(std::move(r), std::move(op));
        // Refused within the call: nothing was queued or leased.
        EXPECT_TRUE(g->waitForIdle().settled());
        const std::exception_ptr error = failureOf(std::move(refused));
        EXPECT_EQ(describe(error), c.expected);
        // Callers can recognize all three error types as refusals with this single test.
        EXPECT_TRUE(isMutationRejected(error));
        EXPECT_FALSE(ran);
        EXPECT_EQ(g->currentRevision(), 0u);
    }
}

// Three things about a lease: an abort that comes while waiting is noticed at the commit check,
// the revision counts marks and not successful operations, and a context is of no use once its own
// lease is over.
TEST_F(Gate, LeaseChecksAndTheRevision) {
    // A signal that aborts while its commit waits: the commit runs, and refuses to commit.
    AbortController stop;
    // Keeps the lease busy so the next request is admitted and has to wait. Without it, the abort
    // would not be sure to arrive during the queueing.
    auto blocker = gate->run(request("op.0"), held(0));
    std::string refusal;
    MutationGate::Operation late = [&refusal](MutationContextPtr ctx) -> QCoro::Task<void> {
        try {
            ctx->assertCanCommit();
        } catch (...) {
            // The operation catches the refusal itself, so its task ends normally and awaiting it
            // below does not throw. The text says "while queued", where a preflight refusal says
            // "before admission".
            refusal = describe(std::current_exception());
        }
        co_return;
    };
    auto queued = gate->run(request("timeline.trim", stop.signal()), std::move(late));
    stop.abort();
    release[0].resolve();
    runUntilDone(std::move(blocker));
    runUntilDone(std::move(queued));
    EXPECT_EQ(refusal, "MutationAbortedError: timeline.trim aborted while queued");
    // Only op.0 was marked; the aborted operation ran but added nothing.
    EXPECT_EQ(gate->currentRevision(), 1u);

    // A read never marks; a commit that marks and then throws still counts; a context kept
    // past its lease changes nothing.
    MutationContextPtr kept;
    MutationGate::Operation read = [&kept](MutationContextPtr ctx) -> QCoro::Task<void> {
        kept = ctx;
        co_return;
    };
    runUntilDone(gate->run(request("timeline.read"), read));
    EXPECT_EQ(gate->currentRevision(), 1u);
    MutationGate::Operation failing = [](MutationContextPtr ctx) -> QCoro::Task<void> {
        ctx->markCommitted();
        throw std::runtime_error("disk full after the commit");
        // Not reached, but it makes the lambda a coroutine. Without it this would be an ordinary
        // function that throws at the call instead of failing through its task.
        co_return;
    };
    EXPECT_EQ(describe(failureOf(gate->run(request("timeline.split"), std::move(failing)))),
              "disk full after the commit");
    EXPECT_EQ(gate->currentRevision(), 2u);
    ASSERT_NE(kept, nullptr);
    // The revision at the time the read got its lease. The split has since raised the gate's to 2,
    // but the context keeps its 1.
    EXPECT_EQ(kept->baseRevision, 1u);
    MutationGate::Operation stale = [kept](MutationContextPtr) -> QCoro::Task<void> {
        // The mark goes to the old context although another operation holds the lease now, so the
        // revision must stay at 2.
        kept->markCommitted();  // inside another commit's lease
        co_return;
    };
    runUntilDone(gate->run(request("timeline.read"), std::move(stale)));
    EXPECT_EQ(gate->currentRevision(), 2u);
}

}  // namespace
}  // namespace reelmint::test
