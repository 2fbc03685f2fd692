#include "host/mcp/http_transport.h"

#include "host/mcp/mcp_state.h"

namespace reelmint {

void serve(McpState&, UniqueFd) {
    // Requests are not read yet: the connection closes unanswered.
}

}  // namespace reelmint
