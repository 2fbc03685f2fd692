// The editor's half of the MCP server. The host owns the socket and the JSON-RPC framing and
// forwards tools/list and tools/call here as host events; the bridge answers them from the
// same tool contract and per-project tool host the assistant uses, so an outside agent's
// edits land in the same document, undo history and files. Every forwarded call is answered
// with mcp_reply, whatever fails. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/abort.h"
#include "lib/json.h"
#include "lib/seam.h"
#include "store/project_switch.h"

namespace reelmint {

// One entry of the MCP tool list; `inputSchema` is always an object schema.
struct McpTool {
    std::string name;
    std::string description;
    Json inputSchema;
    Json toJson() const;
};

// Subscribes to the host's request and cancel events once per run, then hands the host the
// instruction text without waiting for it.
void startMcpBridge();

// The answer to one forwarded call {id, method, params}.
QCoro::Task<Json> dispatch(Json request, AbortSignalPtr signal);

// The tool-result envelope {content: [{type "text", text}], isError}; text is `value` itself
// when it is text, else its two-space JSON.
Json textResult(const Json& value, bool isError = false);
// {__mcpError: message}: a protocol failure, which the host turns into a JSON-RPC error.
Json bridgeError(std::string message);

// {tools}, or a bridge error when the catalogue cannot be loaded: a client retries an
// error, but would keep a short list as complete.
QCoro::Task<Json> listTools();
// The catalogue's tools in order, then manage_project.
std::vector<McpTool> mcpTools();
// Runs a tool on the active project, with no chat turn's origin.
QCoro::Task<Json> callTool(Json params, AbortSignalPtr signal);
// list, current, open or create.
QCoro::Task<Json> manageProject(Json args);

// How long an open waits for the project's document, and how often it looks.
inline constexpr std::chrono::milliseconds DOCUMENT_WAIT{15000};
inline constexpr std::chrono::milliseconds DOCUMENT_POLL{100};
// The wait activateProject uses; tests shorten it.
void setDocumentWait(std::chrono::milliseconds wait);

// The switch every project-switching control goes through (closing the open project first);
// the window installs it. Without one, an open only moves the route.
Seam<ProjectSwitch>& mcpProjectSwitchSeam();

// Goes to the project's route as a click would (through the switch; the shell opens it),
// then waits for its document. The id is only ever data: an unsafe id, or one the project
// list does not hold, moves nothing.
QCoro::Task<bool> activateProject(std::string id);
// Whether the project's document is open within `wait`, looking every 100 ms.
QCoro::Task<bool> waitForDocument(std::string id, std::chrono::milliseconds wait = DOCUMENT_WAIT);

// The backend's instructions (trimmed, left out when empty), PROJECT_NAVIGATION and
// COST_POLICY, joined by blank lines. Kept once a text was fetched.
QCoro::Task<std::string> mcpInstructions();

}  // namespace reelmint
