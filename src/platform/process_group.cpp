#include "platform/process_group.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace reelmint {

void becomeProcessGroupLeader() noexcept {
    ::setpgid(0, 0);
}

bool killProcessGroup(std::int64_t pid, std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    // 0 and negative ids address whole groups or every process; 1 is init.
    if (pid <= 1 || pid > std::numeric_limits<pid_t>::max())
        return fail("refusing to signal process id " + std::to_string(pid));
    const auto target = static_cast<pid_t>(pid);
    if (target == ::getpid() || target == ::getpgrp())
        return fail("refusing to signal this application's own process");

    bool killed = true;
    std::string reason;
    if (::killpg(target, SIGKILL) != 0 && errno != ESRCH) {
        killed = false;
        reason = std::strerror(errno);
    }
    if (::kill(target, SIGKILL) != 0 && errno != ESRCH) {
        killed = false;
        reason = std::strerror(errno);
    }
    return killed ? true : fail(reason);
}

}  // namespace reelmint
