// Events from the host to the editor, the one way the MCP server's connection threads reach
// it: a delivery queued onto the main thread, where the editor listens. No thread but the
// main one touches an editor object.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/subscription.h"

namespace reelmint {

// A call an outside client made that the editor answers: {id, method, params}.
inline constexpr std::string_view HOST_EVENT_MCP_REQUEST = "tovel://mcp-request";
// The client gave up on the call with that bridge id: {id}.
inline constexpr std::string_view HOST_EVENT_MCP_CANCEL = "tovel://mcp-cancel";

class HostEventError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// From any thread: queues the delivery of `payload` to the listeners of `name` on the main
// thread. Throws HostEventError "the editor has shut down" when the application object is
// gone; nothing else fails.
void emitHostEvent(std::string_view name, Json payload);

// Main thread: `handler` hears every event of that name, on the main thread, until the
// handle ends.
[[nodiscard]] Subscription onHostEvent(std::string_view name,
                                       std::function<void(const Json& payload)> handler);

}  // namespace reelmint
