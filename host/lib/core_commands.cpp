/*
 * Registers the host commands for files, child processes, environment overrides and media probing.
 * Each registration has two stages: the outer lambda reads the arguments, and the function it
 * returns starts a coroutine that yields the JSON answer. File work and probing are handed to a
 * thread pool, while the process and environment commands do their work directly in the coroutine.
 * Commands without a result answer null.
 */
#include "host/lib/core_commands.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "host/lib/host_commands.h"
#include "host/lib/media_probe.h"
#include "lib/async.h"
#include "platform/data_root.h"
#include "platform/env.h"
#include "platform/process_group.h"

namespace reelmint {

namespace {

using FileOpsPtr = std::shared_ptr<const FileCommandOps>;

// Takes `work` by value so that the coroutine owns it across the suspension, even if the lambda
// that started it is gone.
QCoro::Task<Json> runFileCommand(std::function<void()> work) {
    co_await runInPool(std::move(work));
    co_return Json(nullptr);
}

QCoro::Task<Json> killProcessTree(std::uint32_t pid) {
    // Only a child the runner started and has not reaped: any other id may name an
    // unrelated process by now.
    std::string why;
    if (!killChildProcessGroup(pid, &why)) throw std::runtime_error(why);
    co_return Json(nullptr);
}

QCoro::Task<Json> readEnv(std::string name) {
    // Only the two configuration overrides cross the bridge, so no credential held in the
    // environment can.
    if (name != dataDirEnvName() && name != projectsDirEnvName()) co_return Json(nullptr);
    // An unset variable and a refused name both give null, so the caller cannot tell them apart.
    const std::optional<std::string> value = getEnv(name);
    co_return value ? Json(*value) : Json(nullptr);
}

QCoro::Task<Json> probeMediaFile(QThreadPool* pool, std::string path, std::uint64_t headBytes,
                                 HostChannelPtr channel) {
    // The work holds its own copies, including the channel, so the progress callback's reference
    // stays valid while the probe runs.
    auto work = [path, headBytes, channel] {
        return probeMediaBlocking(path, headBytes,
                                  [&channel](std::uint64_t read, std::uint64_t total) {
                                      channel->send(Json{{"read", read}, {"total", total}});
                                  });
    };
    const MediaProbe probe = co_await runInPool(std::move(work), pool);
    Json head = Json::array();
    // Json has no reserve of its own, so the underlying array is sized directly to avoid regrowing
    // for each byte.
    head.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(probe.head.size()));
    // Bytes travel as numbers from 0 to 255. Without the cast, 0xFF would become -1 where char is
    // signed.
    for (const char byte : probe.head) head.push_back(static_cast<unsigned char>(byte));
    co_return Json{{"id12", probe.id12}, {"size", probe.size}, {"head", std::move(head)}};
}

}  // namespace

// The file operations move into one shared constant object, which the registered lambdas keep
// alive after this returns. `probePool` is kept as a bare pointer and must outlive the commands.
void addCoreCommands(HostCommands& commands, FileCommandOps fileOps, QThreadPool* probePool) {
    const FileOpsPtr ops = std::make_shared<const FileCommandOps>(std::move(fileOps));

    commands.add("trash_path", [](const HostArgs& args) -> HostCommand {
        // `args` is only a reference, so the returned function captures the values it needs and
        // never `args` itself.
        return [path = args.path("path")] { return runFileCommand([path] { trashPath(path); }); };
    });
    commands.add("commit_file", [ops](const HostArgs& args) -> HostCommand {
        return [ops, from = args.path("from"), to = args.path("to")] {
            return runFileCommand([ops, from, to] { commitFile(*ops, from, to); });
        };
    });
    commands.add("remove_file", [ops](const HostArgs& args) -> HostCommand {
        return [ops, path = args.path("path")] {
            return runFileCommand([ops, path] { removeFile(*ops, path); });
        };
    });
    commands.add("kill_process_tree", [](const HostArgs& args) -> HostCommand {
        return [pid = args.u32("pid")] { return killProcessTree(pid); };
    });
    commands.add("get_env", [](const HostArgs& args) -> HostCommand {
        return [name = args.text("name")] { return readEnv(name); };
    });
    commands.add("probe_media_file", [probePool](const HostArgs& args) -> HostCommand {
        return [probePool, path = args.path("path"), headBytes = args.u64("headBytes"),
                channel = args.channel("onProgress")] {
            return probeMediaFile(probePool, path, headBytes, channel);
        };
    });
}

}  // namespace reelmint
