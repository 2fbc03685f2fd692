/*
 * Kills a started program and its group behind one check of the id, which both kill functions run
 * before they signal. Ids enter and leave a single mutex-guarded set through recordChild and
 * forgetChild, and killChildProcessGroup needs the id in that set before it hands over to
 * killProcessGroup.
 */
#include "platform/process_group.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

namespace reelmint {

namespace {

std::mutex& childrenMutex() {
    static std::mutex m;
    return m;
}

std::set<std::int64_t>& children() {
    static std::set<std::int64_t> pids;
    return pids;
}

// Why `pid` must never be signalled, or nothing.
std::optional<std::string> refusal(std::int64_t pid) {
    // 0 and negative ids address whole groups or every process; 1 is init.
    if (pid <= 1 || pid > std::numeric_limits<pid_t>::max())
        return "refusing to signal process id " + std::to_string(pid);
    const auto target = static_cast<pid_t>(pid);
    // The group is compared too because a killpg on it would end this application, even when
    // another process leads that group.
    if (target == ::getpid() || target == ::getpgrp())
        return "refusing to signal this application's own process";
    return std::nullopt;
}

bool fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

}  // namespace

void becomeProcessGroupLeader() noexcept {
    ::setpgid(0, 0);
}

bool killProcessGroup(std::int64_t pid, std::string* error) {
    if (std::optional<std::string> why = refusal(pid)) return fail(error, std::move(*why));
    const auto target = static_cast<pid_t>(pid);

    bool killed = true;
    std::string reason;
    // ESRCH also covers a child that does not lead a group yet, so the second signal goes out
    // whatever this one returned.
    if (::killpg(target, SIGKILL) != 0 && errno != ESRCH) {
        killed = false;
        reason = std::strerror(errno);
    }
    if (::kill(target, SIGKILL) != 0 && errno != ESRCH) {
        killed = false;
        reason = std::strerror(errno);
    }
    // One real failure is enough for false, and when both signals fail the reason is that of the
    // second.
    return killed ? true : fail(error, reason);
}

void recordChild(std::int64_t pid) {
    std::lock_guard lock(childrenMutex());
    children().insert(pid);
}

void forgetChild(std::int64_t pid) {
    std::lock_guard lock(childrenMutex());
    children().erase(pid);
}

bool killChildProcessGroup(std::int64_t pid, std::string* error) {
    if (std::optional<std::string> why = refusal(pid)) return fail(error, std::move(*why));
    {
        std::lock_guard lock(childrenMutex());
        if (!children().contains(pid))
            return fail(error, "refusing to signal process id " + std::to_string(pid) +
                                   ": not a running program this application started");
    }
    return killProcessGroup(pid, error);
}

}  // namespace reelmint
