// One connection of the MCP server: one HTTP request read, one response written, then the
// socket closes. Runs on the connection's own thread.
#pragma once

#include "lib/unique_fd.h"

namespace reelmint {

class McpState;

// Serves the accepted `connection` and closes it. Never throws.
void serve(McpState& state, UniqueFd connection);

}  // namespace reelmint
