/*
 * Keeps two maps for the whole process, both keyed by projectDirKey: a count of ended sessions and
 * the close drains now running. A close raises the count first, then queues an empty operation on
 * the folder's lock; once that has had its turn, the drain's entry goes and its waiters are
 * released.
 */
#include "storage/project_session.h"

#include <unordered_map>

#include "storage/project_key.h"
#include "storage/project_lock.h"

namespace reelmint {

namespace {

std::unordered_map<std::string, std::uint64_t>& generations() {
    static std::unordered_map<std::string, std::uint64_t> map;
    return map;
}

// A key is present exactly while its close drain runs.
std::unordered_map<std::string, Deferred<void>>& drains() {
    static std::unordered_map<std::string, Deferred<void>> map;
    return map;
}

QCoro::Task<void> drainFolder(std::string key, Deferred<void> drain) {
    try {
        std::function<QCoro::Task<void>()> nothing = []() -> QCoro::Task<void> { co_return; };
        co_await withProjectLock(key, std::move(nothing));
    } catch (...) {
        // The empty operation cannot fail; the drain must settle whatever happens.
    }
    // Erased before resolving, so whoever the drain wakes finds the project no longer closing.
    drains().erase(key);
    drain.resolve();
}

}  // namespace

std::uint64_t currentProjectSession(std::string_view projectDir) {
    const auto it = generations().find(projectDirKey(projectDir));
    return it == generations().end() ? 0 : it->second;
}

void endProjectSession(std::string_view projectDir) {
    ++generations()[projectDirKey(projectDir)];
}

Deferred<void> beginProjectClose(std::string projectDir) {
    endProjectSession(projectDir);
    const std::string key = projectDirKey(projectDir);
    // Two quick closes from generation 0 give generation 2 but share one drain.
    if (auto it = drains().find(key); it != drains().end()) return it->second;
    Deferred<void> drain;
    // Registered before the task starts: it could finish at once, and its erase must find the
    // entry.
    drains().emplace(key, drain);
    fireAndForget(drainFolder(key, drain));
    return drain;
}

Deferred<void> whenProjectIdle(std::string_view projectDir) {
    if (auto it = drains().find(projectDirKey(projectDir)); it != drains().end()) return it->second;
    Deferred<void> idle;
    idle.resolve();
    return idle;
}

bool isProjectClosing(std::string_view projectDir) {
    return drains().contains(projectDirKey(projectDir));
}

}  // namespace reelmint
