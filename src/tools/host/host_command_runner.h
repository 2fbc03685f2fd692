// The application's command runner: the sidecar routing of the desktop host over the
// process runner, with Stop going to the host's process-tree kill.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process_command_runner.h"

namespace reelmint {

// How a program name is run: a sidecar as "binaries/<name>", which maps to the copy that
// ships with the application (else the installed one); any other name as it stands, which
// the allow-list refuses unless it is the system's heif-convert.
struct SidecarResolution {
    bool sidecar = false;
    std::string path;
    bool operator==(const SidecarResolution&) const = default;
};

inline constexpr std::string_view SIDECAR_PREFIX = "binaries/";

SidecarResolution resolveSidecar(std::string_view program);

// Where the runner finds the programs and the browser driver's script.
struct HostRunnerPlaces {
    std::vector<std::string> bundledDirs;
    std::vector<std::string> searchPath;
    std::string resourceDir;
};

// The running application's: bundledSidecarDirs(), PATH and resourceDir().
HostRunnerPlaces applicationRunnerPlaces();

// The browser driver's script in `resourceDir`, "reelmint-browser.<extension of its
// runtime>", as an absolute path; empty when there is none.
std::string browserScriptIn(const std::string& resourceDir);

class HostCommandRunner final : public CommandRunner {
public:
    HostCommandRunner();
    explicit HostCommandRunner(HostRunnerPlaces places);

protected:
    // The browser driver runs with its script's absolute path as its first argument and no
    // working folder; whisper-cli gets no working folder either (its paths are absolute);
    // every other program keeps the caller's.
    QCoro::Task<CommandResult> execute(CommandRequest request) override;

private:
    HostRunnerPlaces places_;
    ProcessCommandRunner processes_;
};

}  // namespace reelmint
