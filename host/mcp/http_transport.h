// One connection of the MCP server: one HTTP/1.1 request read, checked (origin, path,
// method) and answered, then the socket closes. No keep-alive, no event stream. Runs on the
// connection's own thread; every wait also watches the server's exit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/unique_fd.h"

namespace reelmint {

class McpState;

// Bodies past this are refused (413) unread.
inline constexpr std::uint64_t MCP_MAX_BODY_BYTES = 8 * 1024 * 1024;
// The request line and each header line, and the number of header lines.
inline constexpr std::size_t MCP_MAX_LINE_BYTES = 8 * 1024;
inline constexpr int MCP_MAX_HEADER_LINES = 100;

// Serves the accepted `connection` and closes it. A malformed request, or one past the
// bounds above or the state's waits, is closed without an answer. Never throws.
void serve(McpState& state, UniqueFd connection);

// Writes one response: the status line, Content-Type, Mcp-Session-Id (only with a
// session), Content-Length and Connection: close, then the body. Write failures are
// ignored; a peer that stops reading is given up on after `state`'s body wait.
void respond(McpState& state, int connection, int status, std::string_view reason,
             const std::optional<std::string>& sessionId, std::string_view body);

}  // namespace reelmint
