// Coroutine groundwork on QCoro: a one-shot value many coroutines can await, a sleep that
// honours an AbortSignal, blocking work awaited from the thread pool, and fire-and-forget
// tasks whose escaped exceptions reach one hook. Coroutines run on the main thread, or on
// a worker thread that runs its own event loop (the preview worker); resumption after a
// value arrives is always queued on the awaiting thread's event loop, never nested in the
// code that delivered it.
#pragma once

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/abort.h"
#include "lib/seam.h"

namespace reelmint {

// Reports an exception nobody awaited (fire-and-forget tasks, throwing listeners).
void reportUnhandledException(std::exception_ptr error);

// Receives what reportUnhandledException reports; without one the message goes to the log.
using UnhandledExceptionHook = std::function<void(std::exception_ptr)>;
Seam<UnhandledExceptionHook>& unhandledExceptionSeam();

namespace detail {
// Where a coroutine suspended on this thread is resumed: the thread's event dispatcher when
// it is a worker thread running an event loop, else the application (the main thread).
QPointer<QObject> resumeContext();
void resumeOn(const QPointer<QObject>& context, std::coroutine_handle<> handle);
}  // namespace detail

// Whether T is a QCoro::Task, and the value it gives (TaskValue<QCoro::Task<int>> is int), for
// templates that take plain and awaitable work alike.
template <class T>
struct TaskTraits : std::false_type {};
template <class T>
struct TaskTraits<QCoro::Task<T>> : std::true_type {
    using Value = T;
};
template <class Task>
using TaskValue = typename TaskTraits<Task>::Value;

// A value that arrives once and that any number of coroutines may await (a "ready"
// promise). Copies share the same state. resolve/reject may be called from any thread;
// only the first settles it.
template <class T>
class Deferred {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::mutex mutex;
        bool settled = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::pair<std::coroutine_handle<>, QPointer<QObject>>> waiters;
    };

public:
    Deferred() : state_(std::make_shared<State>()) {}

    template <class U = T>
    requires(!std::is_void_v<U>) bool resolve(U value) {
        return settle([&](State& s) { s.value.emplace(std::move(value)); });
    }
    template <class U = T>
    requires std::is_void_v<U>
    bool resolve() {
        return settle([](State& s) { s.value.emplace(); });
    }
    bool reject(std::exception_ptr error) {
        return settle([&](State& s) { s.error = std::move(error); });
    }

    bool settled() const {
        std::lock_guard lock(state_->mutex);
        return state_->settled;
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const {
            std::lock_guard lock(state->mutex);
            return state->settled;
        }
        bool await_suspend(std::coroutine_handle<> h) {
            std::lock_guard lock(state->mutex);
            if (state->settled) return false;
            state->waiters.emplace_back(h, detail::resumeContext());
            return true;
        }
        T await_resume() const {
            std::lock_guard lock(state->mutex);
            if (state->error) std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>) return *state->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter{state_}; }

private:
    template <class F>
    bool settle(F&& fill) {
        decltype(state_->waiters) waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->settled) return false;
            fill(*state_);
            state_->settled = true;
            waiters.swap(state_->waiters);
        }
        for (auto& [h, context] : waiters) detail::resumeOn(context, h);
        return true;
    }

    std::shared_ptr<State> state_;
};

// Rejects `deferred` with AbortError (carrying the signal's reason) when `signal` aborts; at
// once when it already has. Ending the handle first means it never does.
template <class T>
[[nodiscard]] Subscription rejectOnAbort(Deferred<T> deferred, const AbortSignalPtr& signal) {
    std::weak_ptr<AbortSignal> weak = signal;
    return signal->onAbort([deferred, weak]() mutable {
        auto s = weak.lock();
        deferred.reject(std::make_exception_ptr(AbortError(s ? s->reason() : "aborted")));
    });
}

// Waits `delay`; ends early with AbortError when the signal aborts (or has aborted).
QCoro::Task<void> sleepFor(std::chrono::milliseconds delay, AbortSignalPtr signal = nullptr);

// Runs blocking work on the thread pool (the global one unless `pool` is given) and resumes
// on the main thread with its result; an exception thrown by the work is rethrown to the
// awaiting coroutine. The result is moved to the caller, never copied: it may be the text of
// a file of tens of megabytes.
template <class F>
auto runInPool(F work, QThreadPool* pool = nullptr) -> QCoro::Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    // Filled on the pool before `done` settles; Deferred would hand the waiter a copy.
    auto result = std::make_shared<std::optional<Stored>>();
    Deferred<void> done;
    if (!pool) pool = QThreadPool::globalInstance();
    pool->start([done, result, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                result->emplace(work());
            done.resolve();
        } catch (...) {
            done.reject(std::current_exception());
        }
    });
    co_await done;
    if constexpr (!std::is_void_v<R>) co_return std::move(**result);
}

namespace detail {
// Counts the detached tasks that have not ended yet.
class DetachedTaskCount {
public:
    DetachedTaskCount();
    ~DetachedTaskCount();
    DetachedTaskCount(const DetachedTaskCount&) = delete;
    DetachedTaskCount& operator=(const DetachedTaskCount&) = delete;
};

template <class T>
QCoro::Task<void> runDetached(QCoro::Task<T> task) {
    const DetachedTaskCount counted;
    try {
        co_await std::move(task);
    } catch (const AbortError&) {
        // A cancelled task ended the way it was asked to.
    } catch (...) {
        reportUnhandledException(std::current_exception());
    }
}
}  // namespace detail

// Lets a task run to its end without an owner; an exception it throws (other than
// AbortError) goes to the unhandled-exception hook instead of vanishing.
template <class T>
void fireAndForget(QCoro::Task<T> task) {
    [[maybe_unused]] auto detached = detail::runDetached(std::move(task));
}

// How many tasks handed to fireAndForget have not ended yet.
std::size_t detachedTasksInFlight();

// Runs the event loop until every detached task has ended or `timeout` has passed; true when
// none is left. The program calls it once its window has closed, so background work started
// just before a quit (a sign-in check, a save) can finish instead of being cut off mid-way.
bool drainDetachedTasks(std::chrono::milliseconds timeout);

}  // namespace reelmint
