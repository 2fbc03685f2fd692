// The command runner that starts real processes. Each program leads its own process group
// with standard input closed; Stop kills the group (the program and everything it started)
// and resolves at once. Nothing here waits on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/command_runner.h"
#include "platform/sidecar_programs.h"

namespace reelmint {

// Maps a program name to the absolute executable that runs it, or to the reason it cannot.
using ProgramResolver = std::function<ProgramLocation(std::string_view program)>;

// Stops a running program's whole tree (the group it leads) on Stop. The runner then kills
// the program itself as well, ignoring failure, and resolves at once without waiting.
using ProcessTreeStopper = std::function<void(const std::string& program, std::int64_t pid)>;

// The default stopper: killProcessGroup in this process, logging a failure.
void killProgramTree(const std::string& program, std::int64_t pid);

// The warning of a stop that could not kill the program's tree: the work is reported
// stopped while the program goes on, so it is never silent.
void logFailedStop(const std::string& program, std::int64_t pid, const std::string& error);

class ProcessCommandRunner final : public CommandRunner {
public:
    // Runs the sidecars and heif-convert only (locateProgram); any other name is refused.
    ProcessCommandRunner();
    explicit ProcessCommandRunner(ProgramResolver resolver,
                                  ProcessTreeStopper stopper = killProgramTree);

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override;

private:
    ProgramResolver resolver_;
    ProcessTreeStopper stopper_;
};

}  // namespace reelmint
