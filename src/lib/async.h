// Coroutine groundwork on QCoro: a one-shot value many coroutines can await, a sleep that
// honours an AbortSignal, blocking work awaited from the thread pool, and fire-and-forget
// tasks whose escaped exceptions reach one hook. Coroutines run on the main thread;
// resumption after a value arrives is always queued on the event loop, never nested in
// the code that delivered it.
#pragma once

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QMetaObject>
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
void resumeOnMainThread(std::coroutine_handle<> handle);
}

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
        std::vector<std::coroutine_handle<>> waiters;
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
            state->waiters.push_back(h);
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
        std::vector<std::coroutine_handle<>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->settled) return false;
            fill(*state_);
            state_->settled = true;
            waiters.swap(state_->waiters);
        }
        for (auto h : waiters) detail::resumeOnMainThread(h);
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
template <class T>
QCoro::Task<void> runDetached(QCoro::Task<T> task) {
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

}  // namespace reelmint
