#include "storage/project_lock.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <unordered_map>

#include "lib/async.h"
#include "storage/project_key.h"

namespace reelmint {

namespace {

struct Tail {
    Deferred<void> settled;  // resolves when the operation settles; never rejects
    std::uint64_t id = 0;
};

// Only keys with work queued are present.
std::unordered_map<std::string, Tail>& tails() {
    static std::unordered_map<std::string, Tail> map;
    return map;
}

std::uint64_t nextTailId() {
    static std::uint64_t id = 0;
    return ++id;
}

}  // namespace

namespace detail {

QCoro::Task<void> runUnderProjectLock(std::string projectDir,
                                      std::function<QCoro::Task<void>()> op) {
    const std::string key = projectDirKey(projectDir);
    std::optional<Deferred<void>> previous;
    if (auto it = tails().find(key); it != tails().end()) previous = it->second.settled;
    Tail mine{Deferred<void>(), nextTailId()};
    tails()[key] = mine;

    // Waiting on the earlier tail, or on the event loop when there is none, keeps `op` out
    // of this call.
    if (previous)
        co_await *previous;
    else
        co_await sleepFor(std::chrono::milliseconds(0));

    std::exception_ptr error;
    try {
        co_await op();
    } catch (...) {
        error = std::current_exception();
    }
    if (auto it = tails().find(key); it != tails().end() && it->second.id == mine.id)
        tails().erase(it);
    mine.settled.resolve();
    if (error) std::rethrow_exception(error);
}

}  // namespace detail

bool hasProjectLockQueue(std::string_view projectDir) {
    return tails().contains(projectDirKey(projectDir));
}

}  // namespace reelmint
