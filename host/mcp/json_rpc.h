// The MCP server's JSON-RPC methods: the protocol's housekeeping answered here, tools/list
// and tools/call forwarded to the editor as a host event and waited for on the calling
// (connection) thread until mcp_reply brings the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace reelmint {

class McpState;

inline constexpr std::string_view MCP_PROTOCOL_VERSION = "2025-06-18";

// What initialize answers until the editor stored its own text.
extern const std::string_view MCP_DEFAULT_INSTRUCTIONS;

// The reply to one JSON-RPC message of session `sessionId`, or nullopt for a notification
// (no id, or not an object). Blocks while a forwarded call waits for the editor (up to the
// state's reply wait). Never throws.
std::optional<Json> handleRpc(McpState& state, const Json& message, const std::string& sessionId);

}  // namespace reelmint
