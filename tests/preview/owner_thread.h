// A thread with its own event loop, standing in for the preview worker that owns video
// sources: the test's main thread hands it calls and waits for their results.
#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QThread>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include "support/run_until_done.h"

namespace reelmint::test {

class OwnerThread {
public:
    OwnerThread() {
        thread_.start();
        context_.moveToThread(&thread_);
    }
    ~OwnerThread() {
        thread_.quit();
        thread_.wait();
    }

    // Runs `fn` on the owner thread and returns its result.
    template <class F>
    auto run(F fn) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            QMetaObject::invokeMethod(
                &context_, [&] { fn(); }, Qt::BlockingQueuedConnection);
        } else {
            std::optional<R> result;
            QMetaObject::invokeMethod(
                &context_, [&] { result.emplace(fn()); }, Qt::BlockingQueuedConnection);
            return std::move(*result);
        }
    }

    // Starts the task `start` makes on the owner thread and waits for its result (or its
    // exception). A task that does not end in time fails the test.
    template <class F>
    auto await(F start, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        using T = typename decltype(start())::value_type;
        auto box = std::make_shared<std::promise<T>>();
        std::future<T> result = box->get_future();
        run([&] { [[maybe_unused]] auto relayed = relay<T>(start(), box); });
        if (result.wait_for(timeout) != std::future_status::ready) {
            ADD_FAILURE() << "task did not finish within " << timeout.count() << " ms";
            throw TaskTimedOut();
        }
        return result.get();
    }

    // Calls `poll` on the owner thread until it gives a value, sleeping briefly between
    // calls; nullopt when the time runs out.
    template <class F>
    auto pollUntil(F poll, std::chrono::milliseconds timeout = std::chrono::seconds(30))
        -> std::invoke_result_t<F&> {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto value = run(poll);
            if (value || std::chrono::steady_clock::now() > deadline) return value;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    template <class T>
    static QCoro::Task<void> relay(QCoro::Task<T> task, std::shared_ptr<std::promise<T>> box) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                box->set_value();
            } else {
                T value = co_await std::move(task);
                box->set_value(std::move(value));
            }
        } catch (...) {
            box->set_exception(std::current_exception());
        }
    }

    QThread thread_;
    QObject context_;
};

}  // namespace reelmint::test
