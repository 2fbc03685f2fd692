/*
 * Runs programs for the tools by deciding where each one is found and then passing the request to
 * a process runner. The places are gathered once at construction and copied into the resolver that
 * the process runner calls with a program name. Requests for the browser driver and whisper-cli
 * are adjusted before they start. Stopping a program goes out as a host command whose reply is
 * looked at only for a failure.
 */
#include "tools/host/host_command_runner.h"

#include <QDir>
#include <QFileInfo>
#include <cstdint>
#include <string>
#include <utility>

#include "host/lib/host_bridge.h"
#include "lib/async.h"
#include "platform/resource_dir.h"

namespace reelmint {

namespace {

// Takes the task and the name by value because it outlives the caller, which does not wait for it.
QCoro::Task<void> reportFailedKill(QCoro::Task<HostReply> kill, std::string program,
                                   std::int64_t pid) {
    const HostReply reply = co_await std::move(kill);
    if (!reply.ok()) logFailedStop(program, pid, reply.error);
}

// Not awaited: Stop resolves at once, and the kill's outcome only matters when it failed.
void killTreeThroughHost(const std::string& program, std::int64_t pid) {
    QCoro::Task<HostReply> kill = invokeHost("kill_process_tree", Json{{"pid", pid}});
    fireAndForget(reportFailedKill(std::move(kill), program, pid));
}

ProgramResolver locateThrough(HostRunnerPlaces places) {
    return [places = std::move(places)](std::string_view program) {
        const SidecarResolution how = resolveSidecar(program);
        // From the search path: heif-convert; every other name is refused.
        if (!how.sidecar) return locateProgram(how.path, {}, places.searchPath);
        // Cuts the nine characters of "binaries/" off again, so "binaries/tool" is looked up as
        // "tool". The view points into how.path, which lives until the lambda returns.
        const std::string_view name = std::string_view(how.path).substr(SIDECAR_PREFIX.size());
        return locateSidecar(name, places.bundledDirs, places.searchPath);
    };
}

}  // namespace

SidecarResolution resolveSidecar(std::string_view program) {
    if (isSidecar(program)) return {true, std::string(SIDECAR_PREFIX) + std::string(program)};
    return {false, std::string(program)};
}

HostRunnerPlaces applicationRunnerPlaces() {
    return {bundledSidecarDirs(), searchPathDirs(), resourceDir().value_or(std::string{})};
}

std::string browserScriptIn(const std::string& resourceDir) {
    // QDir takes an empty path as the current working folder, so without this check a script lying
    // there could be picked up.
    if (resourceDir.empty()) return {};
    const QDir dir(QString::fromStdString(resourceDir));
    const QString pattern = QString::fromUtf8(BROWSER_BIN.data(), BROWSER_BIN.size()) + ".*";
    // Sorted by name, so with several matches the same one is chosen each time: a .js file comes
    // before a .mjs file.
    const QFileInfoList found = dir.entryInfoList({pattern}, QDir::Files, QDir::Name);
    return found.isEmpty() ? std::string() : found.first().absoluteFilePath().toStdString();
}

HostCommandRunner::HostCommandRunner() : HostCommandRunner(applicationRunnerPlaces()) {}

// The resolver gets its own copy of the places; places_ is declared first and so is ready when
// processes_ is built from it.
HostCommandRunner::HostCommandRunner(HostRunnerPlaces places)
    : places_(std::move(places)), processes_(locateThrough(places_), killTreeThroughHost) {}

QCoro::Task<CommandResult> HostCommandRunner::execute(CommandRequest request) {
    if (request.program == BROWSER_BIN) {
        const std::string script = browserScriptIn(places_.resourceDir);
        if (script.empty())
            co_return commandFailedToRun(
                request.program,
                "the browser driver's script is missing from " + places_.resourceDir);
        // The script goes before the caller's arguments: ["open"] becomes [script, "open"].
        request.args.insert(request.args.begin(), script);
        request.cwd.reset();
    } else if (request.program == "whisper-cli") {
        request.cwd.reset();
    }
    QCoro::Task<CommandResult> run = processes_.run(
        std::move(request.program), std::move(request.args), std::move(request.signal),
        std::move(request.cwd), std::move(request.onStdout));
    co_return co_await std::move(run);
}

}  // namespace reelmint
