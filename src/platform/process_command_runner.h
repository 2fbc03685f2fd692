// The command runner that starts real processes. Each program leads its own process group
// with standard input closed; Stop kills the group (the program and everything it started)
// and resolves at once. Nothing here waits on the main thread.
#pragma once

#include <functional>
#include <string_view>

#include "platform/command_runner.h"
#include "platform/sidecar_programs.h"

namespace reelmint {

// Maps a program name to the absolute executable that runs it, or to the reason it cannot.
using ProgramResolver = std::function<ProgramLocation(std::string_view program)>;

class ProcessCommandRunner final : public CommandRunner {
public:
    // Runs the sidecars only (locateSidecar); any other name is refused.
    ProcessCommandRunner();
    explicit ProcessCommandRunner(ProgramResolver resolver);

protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override;

private:
    ProgramResolver resolver_;
};

}  // namespace reelmint
