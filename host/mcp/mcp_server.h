// The loopback MCP server's place in the host: its state and the five commands with which
// the editor starts, stops, queries and feeds it.
#pragma once

#include "host/lib/setup_hook.h"

namespace reelmint {

// Holds a fresh McpState in `host.mcp` (with its shutdown in `host.shutdownMcp`) and adds
// mcp_start, mcp_stop, mcp_status, mcp_reply and mcp_set_instructions, and the client
// installs open_install_link and open_mcp_bundle. The server does
// not run until mcp_start.
void initMcpServer(HostState& host);

}  // namespace reelmint
