// What the host sets up once per process, on the main thread, before the editor starts.
#pragma once

#include <functional>
#include <memory>

#include "host/lib/application_menu.h"
#include "host/lib/host_commands.h"

namespace reelmint {

// The MCP server's state; its own library defines it.
class McpState;

// What the host keeps for the life of the process.
struct HostState {
    // The commands the editor calls through the bridge.
    HostCommands commands;
    // Built by the setup hook; the window takes it as its first menu.
    std::unique_ptr<ApplicationMenu> menu;
    // Filled by the MCP server's init; empty until then.
    std::shared_ptr<McpState> mcp;
    // Set with `mcp`: ends the server's threads; the end of `run` calls it.
    std::function<void()> shutdownMcp;
};

// The MCP server's init, which fills `mcp` and adds its commands. It lives above this
// library, so `main` hands it down.
using McpInit = std::function<void(HostState&)>;

// The setup hook, run before any editor code reads its data root: moves a legacy data
// folder into place in the OS data folder (skipped when the OS names none), builds the
// application menu and holds the MCP server state (`initMcp`, when given). Throws when
// start-up cannot go on.
void runSetupHook(HostState& state, const McpInit& initMcp = nullptr);

}  // namespace reelmint
