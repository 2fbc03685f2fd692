// Drives the event loop until a coroutine finishes, for tests. Fails the test (and throws)
// when the task does not finish in time, so a hang shows up as a failure, not a timeout.
#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace reelmint::test {

struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("task did not finish in time") {}
};

namespace detail {
template <class Stored>
struct TaskOutcome {
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <class T, class Stored>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<Stored>> out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value.emplace(true);
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    if (out->loop) out->loop->quit();
}
}  // namespace detail

// Runs the event loop until `task` ends; returns its value or rethrows its exception.
template <class T>
T runUntilDone(QCoro::Task<T> task,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto out = std::make_shared<detail::TaskOutcome<Stored>>();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto runner = detail::capture<T, Stored>(std::move(task), out);
    if (!out->done) {
        out->loop = &loop;
        timer.start(timeout);
        loop.exec();
        out->loop = nullptr;
    }
    if (!out->done) {
        ADD_FAILURE() << "task did not finish within " << timeout.count() << " ms";
        throw TaskTimedOut();
    }
    if (out->error) std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

// A task left running while the test drives the event loop: `result` is set when it ends.
template <class T>
struct Pending {
    std::optional<T> result;
};

// Awaits `task` into `into`; the returned task must be kept until the result is in.
template <class T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Pending<T>> into) {
    T value = co_await std::move(task);
    into->result = std::move(value);
}

// Processes queued events until `pred` holds or the timeout passes; returns pred().
template <class Pred>
bool spinUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeout);
    QTimer poll;  // wakes the loop so a condition set by another thread is seen
    poll.start(5);
    while (!pred() && deadline.isActive())
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return pred();
}

}  // namespace reelmint::test
