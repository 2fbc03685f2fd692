/*
 * Answers single JSON-RPC messages for the MCP server. handleRpc calls dispatch and turns
 * exceptions into error replies; dispatch answers the simple methods itself and passes tools/list
 * and tools/call to forward. forward registers a pending reply in McpState, emits an event to the
 * editor and blocks its thread until an answer is there or the wait is given up. A cancel
 * notification arrives on another connection meanwhile, finds the call by session and request id,
 * and answers it in the editor's place.
 */
#include "host/mcp/json_rpc.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "brand/brand.h"
#include "host/lib/host_events.h"
#include "host/manifest/manifest.h"
#include "host/mcp/mcp_state.h"

namespace reelmint {

const std::string_view MCP_DEFAULT_INSTRUCTIONS =
    "Reelmint is a video editor. These tools act on the project currently open in the "
    "Reelmint window. A session may start with no project open — call manage_project with "
    "action='list' then action='open' before reading or editing a timeline. Clip and "
    "timeline times are PROJECT FRAMES at the canvas fps; raw source media times are SECONDS.";

namespace {

constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INTERNAL_ERROR = -32603;

Json success(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json failure(const Json& id, int code, std::string message) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

// The in-flight key: "42" and 42 differ, as their JSON does.
std::string inflightKey(const std::string& sessionId, const Json& requestId) {
    // Request 42 of session "a" gets the key a|42. The session is part of it because clients
    // number their requests independently.
    return sessionId + "|" + toJsonText(requestId, 0);
}

// The client's params are not consulted: the reply names this server's protocol version whatever
// the client asked for. Stored instructions replace the default even when they are empty.
Json initializeResult(const McpState& state) {
    const std::optional<std::string> stored = state.instructions();
    return Json{
        {"protocolVersion", MCP_PROTOCOL_VERSION},
        {"capabilities", Json{{"tools", Json{{"listChanged", true}}}}},
        {"serverInfo", Json{{"name", BRAND.mcpServerName}, {"version", appIdentity().version}}},
        {"instructions", stored ? *stored : std::string(MCP_DEFAULT_INSTRUCTIONS)},
    };
}

// Hands the call to the editor and waits for its answer; the registries are never held
// while emitting or waiting.
Json forward(McpState& state, const Json& id, const std::string& method, const Json& params,
             const std::string& sessionId) {
    // The reply slot and the in-flight entry both have to exist before the event goes out, or a
    // quick answer or cancel could find nothing to match.
    const PendingReply pending = state.expectReply();
    const std::string key = inflightKey(sessionId, id);
    state.setInflight(key, pending.id);

    std::optional<std::string> emitError;
    try {
        // The editor is given the pending reply's id and not the client's, since two sessions may
        // use the same one.
        emitHostEvent(HOST_EVENT_MCP_REQUEST,
                      Json{{"id", pending.id}, {"method", method}, {"params", params}});
    } catch (const std::exception& e) {
        // Kept for later rather than returned at once, so the pending reply and the in-flight
        // entry are cleared on this path too.
        emitError = e.what();
    }
    std::optional<Json> answer;
    if (emitError)
        state.forgetReply(pending);
    else
        answer = state.awaitReply(pending);
    // Only this call's own entry: a later request reusing the key keeps its own.
    state.clearInflight(key, pending.id);

    if (emitError) return failure(id, INTERNAL_ERROR, "emit failed: " + *emitError);
    if (!answer)
        return failure(id, INTERNAL_ERROR, "the editor did not respond (is a project open?)");
    // A string under this key is how an answer signals failure; anything else is passed to the
    // client as the result.
    if (const std::string* error = stringMember(*answer, "__mcpError"))
        return failure(id, INTERNAL_ERROR, *error);
    return success(id, std::move(*answer));
}

// Ends a call that forward is still waiting on. When no entry matches, as for a call already
// answered, nothing happens. The text sent here holds no "__mcpError", so the client receives an
// ordinary result marked isError.
void cancel(McpState& state, const std::string& sessionId, const Json& requestId) {
    const std::optional<std::uint64_t> bridgeId = state.inflight(inflightKey(sessionId, requestId));
    if (!bridgeId) return;
    // The waiting call is answered before the editor hears of the cancel: told first, the
    // tool could stop and its own last answer reach the client ahead of this one.
    state.reply(*bridgeId,
                Json{{"content",
                      Json::array({Json{{"type", "text"}, {"text", "cancelled by the client"}}})},
                     {"isError", true}});
    try {
        emitHostEvent(HOST_EVENT_MCP_CANCEL, Json{{"id", *bridgeId}});
    } catch (const std::exception&) {
        // The call is answered already; the tool then runs to its own end.
    }
}

std::optional<Json> dispatch(McpState& state, const Json& message, const std::string& sessionId) {
    const bool isObject = message.is_object();
    const auto idIt = isObject ? message.find("id") : message.end();
    const std::string* methodText = stringMember(message, "method");
    const std::string method = methodText ? *methodText : std::string();
    const auto paramsIt = isObject ? message.find("params") : message.end();
    // Absent params become an empty object, so the editor gets an object rather than null.
    const Json params =
        isObject && paramsIt != message.end() ? *paramsIt : Json(Json::value_t::object);

    // Without an id the message is a notification and gets no reply, not even for an unknown
    // method. An id of null is still present and counts as a request.
    if (!isObject || idIt == message.end()) {
        if (method == "notifications/cancelled" && params.is_object()) {
            const auto requestId = params.find("requestId");
            if (requestId != params.end()) cancel(state, sessionId, *requestId);
        }
        return std::nullopt;
    }

    const Json& id = *idIt;
    if (method == "ping") return success(id, Json::object());
    if (method == "initialize") return success(id, initializeResult(state));
    // Empty lists, so a client that asks for prompts or resources gets a valid answer rather than
    // an error.
    if (method == "prompts/list") return success(id, Json{{"prompts", Json::array()}});
    if (method == "resources/list") return success(id, Json{{"resources", Json::array()}});
    if (method == "tools/list" || method == "tools/call")
        return forward(state, id, method, params, sessionId);
    return failure(id, METHOD_NOT_FOUND, "method not found: " + method);
}

}  // namespace

std::optional<Json> handleRpc(McpState& state, const Json& message, const std::string& sessionId) {
    // Settled before the try because the handlers below need it: only with an id present can
    // message.at("id") be read without throwing again.
    const bool isRequest = message.is_object() && message.contains("id");
    try {
        // The trial write below discards its text and matters only if it throws. Here the failure
        // still becomes an error reply; later, in the transport, it would close the connection
        // unanswered.
        std::optional<Json> reply = dispatch(state, message, sessionId);
        // A reply that cannot be written (an answer nested too deep) is an error instead.
        if (reply) toJsonText(*reply, 0);
        return reply;
    } catch (const std::exception& e) {
        if (!isRequest) return std::nullopt;
        return failure(message.at("id"), INTERNAL_ERROR, e.what());
    } catch (...) {
        if (!isRequest) return std::nullopt;
        return failure(message.at("id"), INTERNAL_ERROR, "internal error");
    }
}

}  // namespace reelmint
