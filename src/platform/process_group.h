// Stops a program together with every process it started. Programs run by the command
// runner lead their own process group, so one signal to the group reaches yt-dlp's worker
// and the ffmpeg it started as well as the program itself.
#pragma once

#include <cstdint>
#include <string>

namespace reelmint {

// The child side of a start: makes the new process the leader of its own group. Safe to
// call between fork and exec.
void becomeProcessGroupLeader() noexcept;

// SIGKILL to the group led by `pid`, then to `pid` itself (a child that has not reached its
// own group yet is still in ours, alone). A group or process already gone counts as killed.
// Never signals 0, 1, a negative id, this process or this process's group: such an id, or a
// signal the system refuses, gives false with the reason in `error`.
bool killProcessGroup(std::int64_t pid, std::string* error = nullptr);

// The programs the command runner has started and not yet reaped. A reaped child's id may
// already name an unrelated process, so a kill by id from outside the runner goes only to
// an id recorded here. Safe from any thread.
void recordChild(std::int64_t pid);
void forgetChild(std::int64_t pid);

// killProcessGroup for a recorded child; any other id is refused with the reason. A child
// that has exited but is not yet reaped is still recorded and counts as killed.
bool killChildProcessGroup(std::int64_t pid, std::string* error = nullptr);

}  // namespace reelmint
