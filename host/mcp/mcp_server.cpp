/*
 * Connects the editor's commands to one shared McpState. Each factory given to the command table
 * reads its arguments first and returns a closure, which starts a small coroutine that makes a
 * single call on the state. The closures and the coroutines hold the shared pointer by value, so
 * the state outlives a command still under way.
 */
#include "host/mcp/mcp_server.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

#include "host/lib/host_commands.h"
#include "host/mcp/install_commands.h"
#include "host/mcp/mcp_state.h"

namespace reelmint {

namespace {

using StatePtr = std::shared_ptr<McpState>;

QCoro::Task<Json> startServer(StatePtr state, std::optional<std::uint16_t> port) {
    co_return state->start(port);
}

QCoro::Task<Json> stopServer(StatePtr state) {
    co_return state->stop();
}

QCoro::Task<Json> serverStatus(StatePtr state) {
    co_return state->status();
}

// Yields null whether or not a call was still waiting under `id`, so an answer that comes after
// its call gave up is no error for the editor.
QCoro::Task<Json> replyToCall(StatePtr state, std::uint64_t id, Json payload) {
    state->reply(id, std::move(payload));
    co_return Json(nullptr);
}

QCoro::Task<Json> storeInstructions(StatePtr state, std::string text) {
    state->setInstructions(std::move(text));
    co_return Json(nullptr);
}

}  // namespace

void initMcpServer(HostState& host) {
    const StatePtr state = std::make_shared<McpState>();
    host.mcp = state;
    host.shutdownMcp = [state] { state->shutdown(); };

    HostCommands& commands = host.commands;
    commands.add("mcp_start", [state](const HostArgs& args) -> HostCommand {
        return [state, port = args.optionalU16("port")] { return startServer(state, port); };
    });
    commands.add("mcp_stop", [state](const HostArgs&) -> HostCommand {
        return [state] { return stopServer(state); };
    });
    commands.add("mcp_status", [state](const HostArgs&) -> HostCommand {
        return [state] { return serverStatus(state); };
    });
    commands.add("mcp_reply", [state](const HostArgs& args) -> HostCommand {
        // The arguments are read here because `args` is only a reference; the closure keeps its
        // own copies for when it runs.
        return [state, id = args.u64("id"), payload = args.any("payload")] {
            return replyToCall(state, id, payload);
        };
    });
    commands.add("mcp_set_instructions", [state](const HostArgs& args) -> HostCommand {
        return [state, text = args.text("text")] { return storeInstructions(state, text); };
    });
    addMcpInstallCommands(commands);
}

}  // namespace reelmint
