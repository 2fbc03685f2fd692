/*
 * Exercises the coroutine tools on a real event loop: values settled from outside, abort signals,
 * sleeps, pool work and detached tasks. Small coroutines await one of these and return or record
 * what they saw, and the tests drive them with runUntilDone or spinUntil. Resumptions and timers
 * need that loop to run, so nothing queued happens between two plain statements of a test. Hooks
 * for unhandled exceptions are overridden for one scope and must be in place before the loop runs.
 */
#include "lib/async.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include "support/run_until_done.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::runUntilDone;

// Runs up to the co_await as soon as it is called. The tag is recorded only if a value arrives,
// and is added to the result to tell awaiters apart: 40 with tag 1 gives 41.
QCoro::Task<int> awaitValue(Deferred<int> d, std::vector<int>* order, int tag) {
    const int v = co_await d;
    order->push_back(tag);
    co_return v + tag;
}

TEST(Deferred, EveryAwaiterGetsTheValueAfterResolveReturns) {
    Deferred<int> ready;
    std::vector<int> order;
    auto a = awaitValue(ready, &order, 1);
    auto b = awaitValue(ready, &order, 2);
    EXPECT_TRUE(ready.resolve(40));
    EXPECT_TRUE(order.empty());  // resumption is queued, never inside resolve()
    // The first settlement wins. The awaiters below still get 40, not 99.
    EXPECT_FALSE(ready.resolve(99));
    EXPECT_EQ(runUntilDone(std::move(a)), 41);
    EXPECT_EQ(runUntilDone(std::move(b)), 42);
    // A late awaiter sees the value at once.
    EXPECT_EQ(runUntilDone(awaitValue(ready, &order, 3)), 43);
}

TEST(Deferred, RejectionReachesEveryAwaiter) {
    Deferred<int> ready;
    std::vector<int> order;
    auto a = awaitValue(ready, &order, 1);
    auto b = awaitValue(ready, &order, 2);
    // The co_await itself throws in both awaiters, so neither reaches the line that records its
    // tag.
    ready.reject(std::make_exception_ptr(std::runtime_error("load failed")));
    EXPECT_THROW(runUntilDone(std::move(a)), std::runtime_error);
    EXPECT_THROW(runUntilDone(std::move(b)), std::runtime_error);
    EXPECT_TRUE(order.empty());
}

// Records the thread each step of the coroutine ran on: after a Deferred and after pool work.
QCoro::Task<void> recordThreads(Deferred<int> d, std::vector<QThread*>* seen) {
    seen->push_back(QThread::currentThread());
    co_await d;
    seen->push_back(QThread::currentThread());
    co_await runInPool([] { return 0; });
    seen->push_back(QThread::currentThread());
}

TEST(Deferred, ResumesOnTheWorkerThreadThatAwaited) {
    QThread worker;
    worker.start();
    QObject onWorker;
    // Calls invoked on this object now run in the worker's event loop, which makes the worker the
    // thread that starts the coroutine and awaits.
    onWorker.moveToThread(&worker);
    Deferred<int> ready;
    std::vector<QThread*> seen;
    std::atomic<bool> done{false};
    std::optional<QCoro::Task<void>> task;
    QMetaObject::invokeMethod(&onWorker, [&] {
        task.emplace(recordThreads(ready, &seen));
        task->then([&] { done = true; });
    });
    // Do not settle before the coroutine has started on the worker, or there would be no wait to
    // resume from.
    ASSERT_TRUE(test::spinUntil([&] { return !seen.empty(); }));
    ready.resolve(1);  // settled from the main thread
    EXPECT_TRUE(test::spinUntil([&] { return done.load(); }));
    EXPECT_EQ(seen, (std::vector<QThread*>{&worker, &worker, &worker}));
    // The task is destroyed on the thread it ran on. The blocking call also makes sure this is
    // over before the worker's loop is told to quit.
    QMetaObject::invokeMethod(
        &onWorker, [&] { task.reset(); }, Qt::BlockingQueuedConnection);
    worker.quit();
    // A QThread must have finished before its object is destroyed.
    worker.wait();
}

TEST(Abort, SignalsFireCallbacksOnceAndCombine) {
    AbortController first, second;
    auto either = AbortSignal::any(first.signal(), second.signal());
    int calls = 0;
    auto sub = either->onAbort([&] { ++calls; });
    int dropped = 0;
    auto gone = first.signal()->onAbort([&] { ++dropped; });
    // Ending the subscription before the abort is what must keep this callback from running.
    gone.reset();

    // The second source aborts first and so sets the combined reason. The later abort of the other
    // one neither changes it nor calls back again.
    second.abort("user stop");
    first.abort("later");
    EXPECT_TRUE(either->aborted());
    EXPECT_EQ(either->reason(), "user stop");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dropped, 0);

    int late = 0;
    auto immediate = either->onAbort([&] { ++late; });  // already aborted: runs at once
    EXPECT_EQ(late, 1);
    EXPECT_THROW(either->throwIfAborted(), AbortError);
    EXPECT_TRUE(AbortSignal::abortedWith("x")->aborted());
    // A null signal is accepted and ignored, and the combined signal can be used after the
    // temporary controller is gone.
    EXPECT_FALSE(AbortSignal::any(nullptr, AbortController().signal())->aborted());
}

// Turns both outcomes into text, so a test can tell a finished sleep from a cancelled one and see
// the reason. A null signal means the sleep cannot be cancelled.
QCoro::Task<std::string> sleepThenReport(std::chrono::milliseconds d, AbortSignalPtr signal) {
    try {
        co_await sleepFor(d, signal);
        co_return "slept";
    } catch (const AbortError& e) {
        co_return "cancelled: " + e.reason();
    }
}

TEST(SleepFor, CompletesOrEndsAsCancelledMidWait) {
    EXPECT_EQ(runUntilDone(sleepThenReport(5ms, nullptr)), "slept");

    AbortController stop;
    QTimer::singleShot(20, [&] { stop.abort("stopped by user"); });
    // A minute-long sleep that must end with the abort, well inside the helper's timeout.
    EXPECT_EQ(runUntilDone(sleepThenReport(60s, stop.signal()), 5s), "cancelled: stopped by user");

    // Already aborted: no wait at all, the same outcome.
    EXPECT_EQ(runUntilDone(sleepThenReport(60s, stop.signal()), 1s), "cancelled: stopped by user");
}

// The second job starts only after the first has delivered: 20 + 22 = 42.
QCoro::Task<int> layered() {
    const int base = co_await runInPool([] { return 20; });
    const int more = co_await runInPool([] { return 22; });
    co_return base + more;
}

// The return type is spelled out because a body that only throws would be deduced as void. The
// exception starts on a pool thread and comes out of the co_await.
QCoro::Task<void> failsDeep() {
    co_await runInPool([]() -> int { throw std::invalid_argument("bad frame"); });
}

QCoro::Task<std::string> catchesFromBelow() {
    try {
        co_await failsDeep();
    } catch (const std::invalid_argument& e) {
        co_return e.what();
    }
    co_return "no error";
}

TEST(RunInPool, ResultsAndExceptionsCrossCoAwait) {
    EXPECT_EQ(runUntilDone(layered()), 42);
    EXPECT_EQ(runUntilDone(catchesFromBelow()), "bad frame");
    EXPECT_THROW(runUntilDone(failsDeep()), std::invalid_argument);
}

QCoro::Task<bool> poolWaitsForMainThread(std::atomic<bool>* released, QThread* main) {
    // The pool work can only finish when a timer on the main thread fires: if awaiting it
    // blocked the main thread, this would never end.
    QTimer::singleShot(10, [released] { released->store(true); });
    const bool offMain = co_await runInPool([released, main] {
        while (!released->load()) QThread::msleep(1);
        return QThread::currentThread() != main;
    });
    // Both halves must hold: the work ran off the main thread, and the coroutine came back to it.
    co_return offMain&& QThread::currentThread() == main;
}

TEST(RunInPool, AwaitingLeavesTheMainThreadFree) {
    std::atomic<bool> released{false};
    EXPECT_TRUE(runUntilDone(poolWaitsForMainThread(&released, QThread::currentThread()), 5s));
}

QCoro::Task<void> throwsLater(std::string what) {
    co_await sleepFor(1ms);
    throw std::runtime_error(what);
}

QCoro::Task<void> cancelledLater() {
    co_await sleepFor(1ms);
    throw AbortError("stop");
}

TEST(FireAndForget, EscapedExceptionsReachTheHookButCancelsDoNot) {
    std::vector<std::string> reported;
    // Rethrowing is the only way to get at the message inside an exception_ptr.
    const auto hook = unhandledExceptionSeam().overrideForScope([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            reported.push_back(ex.what());
        }
    });
    fireAndForget(throwsLater("lost work"));
    fireAndForget(cancelledLater());
    EXPECT_TRUE(test::spinUntil([&] { return !reported.empty(); }));
    // The condition is never true, so this runs the loop for the full 30 ms.
    test::spinUntil([] { return false; }, 30ms);  // give the cancelled one its turn too
    EXPECT_EQ(reported, std::vector<std::string>{"lost work"});
}

// The gate is taken by value. Copies share one state, so resolving another copy ends this wait.
QCoro::Task<void> waitFor(Deferred<int> gate) {
    co_await gate;
}

TEST(FireAndForget, TheDrainWaitsForDetachedTasksButNotForever) {
    // Counts are compared with this baseline, as other tests in the same process may have left
    // tasks running.
    const std::size_t before = detachedTasksInFlight();
    Deferred<int> gate;
    fireAndForget(waitFor(gate));
    fireAndForget(throwsLater("ignored"));
    // Still in time: the failing task sleeps first, and the loop has not run since it was started.
    const auto hook = unhandledExceptionSeam().overrideForScope([](std::exception_ptr) {});
    EXPECT_EQ(detachedTasksInFlight(), before + 2);

    // One task never ends by itself: the drain gives up at its deadline.
    EXPECT_FALSE(drainDetachedTasks(50ms));
    // The failing task ended within the 50 ms, and only the one at the gate is left.
    EXPECT_EQ(detachedTasksInFlight(), before + 1);

    QTimer::singleShot(20ms, [gate]() mutable { gate.resolve(1); });
    EXPECT_TRUE(drainDetachedTasks(5s));
    EXPECT_EQ(detachedTasksInFlight(), before);
}

}  // namespace
}  // namespace reelmint
