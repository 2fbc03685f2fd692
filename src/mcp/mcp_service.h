// Starting and stopping the host's MCP server, and the user's wish for it, kept in local
// storage. The editor works the same without the server: a start that fails is only logged.
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>

#include "lib/json.h"
#include "mcp/mcp_text.h"

namespace reelmint {

// What the host answers for its server.
struct McpStatus {
    bool running = false;
    std::uint16_t port = MCP_PORT;
    bool operator==(const McpStatus&) const = default;
    Json toJson() const;
};

// On unless "false" is stored.
bool mcpEnabledPreference();
// Stores "true" or "false"; when storage fails the choice lasts for this run only.
void setMcpEnabledPreference(bool on);

// The host's mcp_status; not running on MCP_PORT off the desktop or when the host fails.
QCoro::Task<McpStatus> mcpStatus();
// Starts the bridge (so a client that connects at once is answered), then the server on
// MCP_PORT. Throws the host's message when it refuses (the port is taken).
QCoro::Task<McpStatus> startMcpServer();
QCoro::Task<McpStatus> stopMcpServer();

// At start-up: the server, when the user wants it. Never throws.
QCoro::Task<void> initMcp();

}  // namespace reelmint
