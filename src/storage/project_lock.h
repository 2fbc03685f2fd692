// A queue per project folder: operations on one folder run one after another in call
// order, each after every earlier one has settled (fulfilled or failed). Different folders
// never wait for each other. The registry file uses the same queue keyed by its own path.
//
// Not re-entrant: an operation that awaits withProjectLock on its own folder waits
// forever, so take it at the operation boundary (the whole read-modify-write), never
// inside a write primitive. Lock order: registry first, then a project; never the reverse.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "lib/async.h"

namespace reelmint {

namespace detail {

QCoro::Task<void> runUnderProjectLock(std::string projectDir,
                                      std::function<QCoro::Task<void>()> op);

}  // namespace detail

// Runs `op` (a callable giving a QCoro::Task) once every operation queued earlier under the
// same folder has settled, and gives op's own result or exception. `op` never starts inside
// this call, even on an idle folder.
template <class F>
auto withProjectLock(std::string projectDir, F op)
    -> QCoro::Task<TaskValue<std::invoke_result_t<F&>>> {
    using T = TaskValue<std::invoke_result_t<F&>>;
    // Everything handed on is bound to a local first: g++ 12 copies a capturing lambda (or
    // a braced temporary) written inside a co_await expression bit by bit. Callers that
    // await this should likewise build their operation as a local.
    if constexpr (std::is_void_v<T>) {
        std::function<QCoro::Task<void>()> erased = std::move(op);
        co_await detail::runUnderProjectLock(std::move(projectDir), std::move(erased));
    } else {
        auto result = std::make_shared<std::optional<T>>();
        std::function<QCoro::Task<void>()> erased =
            [result, op = std::move(op)]() mutable -> QCoro::Task<void> {
            result->emplace(co_await op());
        };
        co_await detail::runUnderProjectLock(std::move(projectDir), std::move(erased));
        co_return std::move(**result);
    }
}

// True while some operation is queued or running under the folder's key.
bool hasProjectLockQueue(std::string_view projectDir);

}  // namespace reelmint
