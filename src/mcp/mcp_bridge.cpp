/*
 * Turns requests forwarded by the host into MCP results. startMcpBridge subscribes the two event
 * handlers; each request with a usable id runs as a detached answerRequest, which goes through
 * dispatch to listTools or callTool and replies under the same id. callTool answers manage_project
 * itself and hands other names to the active project's tool host, after activateProject has waited
 * for the document. The bridge state keeps the abort controllers by id, so a cancel can find its
 * running call, and the fetched instruction text. An exception thrown on the way becomes an error
 * result in answerRequest.
 */
#include "mcp/mcp_bridge.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/req.h"
#include "contract/tool_contract.h"
#include "host/lib/host_bridge.h"
#include "host/lib/host_events.h"
#include "lib/async.h"
#include "lib/subscription.h"
#include "lib/text.h"
#include "lib/tovel_error.h"
#include "mcp/mcp_text.h"
#include "project/open_document.h"
#include "storage/project_registry.h"
#include "store/project_switch.h"
#include "store/projects_store.h"
#include "store/route_store.h"
#include "tools/host/tool_host.h"

namespace reelmint {

namespace {

constexpr const char* CATALOG_UNAVAILABLE =
    "Reelmint could not load its tool catalog from the server, so no tools can be listed. "
    "Check the app's connection, then reconnect.";
constexpr const char* NO_PROJECT_OPEN =
    "No project is open. Call manage_project with action='list' then action='open' first.";

// Once per run: the bridge is never stopped, also while the server is off.
struct BridgeState {
    // Set before subscribing and cleared again when that throws, so a later startMcpBridge can try
    // once more.
    bool started = false;
    Subscription requests;
    Subscription cancels;
    // Bridge id → the call's controller, from request to reply.
    std::map<std::uint64_t, std::shared_ptr<AbortController>> inFlight;
    // Empty until the backend has delivered a text; while it is empty, each mcpInstructions call
    // asks again.
    std::optional<std::string> instructions;
    std::chrono::milliseconds documentWait = DOCUMENT_WAIT;
};

// Created on first use and never deleted, so the subscriptions and running calls it holds are not
// torn down with the other statics at exit.
BridgeState& bridge() {
    static BridgeState* state = new BridgeState();
    return *state;
}

// Reads the id that ties a reply or a cancel to its request. A payload that is no object, or an id
// that is missing, negative or not an integer (7.5, "7"), gives nothing, and both handlers then
// drop the event.
std::optional<std::uint64_t> bridgeId(const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    const auto id = payload.find("id");
    if (id == payload.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0)
        return std::nullopt;
    return id->get<std::uint64_t>();
}

// The text of a field, or "" when it is missing or not text.
std::string textOf(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Runs one call from request to reply. Both parameters are taken by value because the coroutine is
// detached and outlives the event payload that onRequest was given by reference.
QCoro::Task<void> answerRequest(std::uint64_t id, Json request) {
    auto controller = std::make_shared<AbortController>();
    bridge().inFlight[id] = controller;
    Json payload;
    try {
        QCoro::Task<Json> answering = dispatch(std::move(request), controller->signal());
        payload = co_await std::move(answering);
    } catch (...) {
        // Only the payload is set here; the reply is sent after the handler because co_await is
        // not allowed inside a catch block.
        payload = textResult(errorText(std::current_exception()), true);
    }
    // Looked up afresh after the await, since the map may have changed meanwhile. The controller
    // is compared too: if a second request with the same id has replaced the entry, the first call
    // must not remove the newer one's controller.
    const auto entry = bridge().inFlight.find(id);
    if (entry != bridge().inFlight.end() && entry->second == controller)
        bridge().inFlight.erase(entry);
    // Always answered: the host holds the client's connection until it hears back.
    QCoro::Task<HostReply> replying =
        invokeHost("mcp_reply", Json{{"id", id}, {"payload", std::move(payload)}});
    co_await std::move(replying);
}

void onRequest(const Json& payload) {
    const std::optional<std::uint64_t> id = bridgeId(payload);
    if (!id) return;  // nothing to answer to
    fireAndForget(answerRequest(*id, payload));
}

// Only signals the abort. The entry stays until answerRequest removes it, and that call still
// sends its reply. An id that has already finished, or was never seen, is ignored.
void onCancel(const Json& payload) {
    const std::optional<std::uint64_t> id = bridgeId(payload);
    if (!id) return;
    const auto entry = bridge().inFlight.find(*id);
    if (entry != bridge().inFlight.end()) entry->second->abort("cancelled by the client");
}

// Composes the instruction text and stores it with the host. It runs detached from startMcpBridge,
// so requests may be answered before it is done.
QCoro::Task<void> passInstructions() {
    QCoro::Task<std::string> composing = mcpInstructions();
    const std::string text = co_await std::move(composing);
    QCoro::Task<HostReply> storing = invokeHost("mcp_set_instructions", Json{{"text", text}});
    co_await std::move(storing);  // a failure leaves the host's own text
}

// Guarantees the object schema that McpTool promises. No schema, or one whose type is not
// "object", becomes an empty object schema; {"type":"object"} alone gains an empty "properties",
// and its other fields are kept.
Json objectSchema(std::optional<Json> schema) {
    if (!schema || !schema->is_object() || schema->value("type", Json()) != "object")
        return Json{{"type", "object"}, {"properties", Json::object()}};
    const auto properties = schema->find("properties");
    if (properties == schema->end() || !properties->is_object())
        (*schema)["properties"] = Json::object();
    // Moved explicitly: the value inside the optional is not a local variable by name, so a plain
    // return would copy the whole schema.
    return std::move(*schema);
}

// Refreshes the store before reading, so the answer reflects the list as of this call. active_id
// is null when no project is active.
QCoro::Task<Json> listProjects() {
    ProjectsStore& projects = useProjects();
    QCoro::Task<void> refreshing = projects.refresh();
    co_await std::move(refreshing);
    const ProjectsState& state = projects.state();
    Json list = Json::array();
    for (const ProjectListEntry& entry : state.projects)
        list.push_back(Json{{"id", entry.id}, {"name", entry.name}});
    co_return textResult(Json{{"active_id", state.activeId ? Json(*state.activeId) : Json(nullptr)},
                              {"projects", std::move(list)}});
}

// Answers from the state already held, without a refresh.
Json currentProject() {
    const ProjectsState& state = useProjects().state();
    if (!state.activeId)
        return textResult(Json{{"active_id", nullptr},
                               {"hint", "no project open — use action='open' or 'create'"}});
    // The loaded project's name wins, but only if it is the one activeId names; otherwise the list
    // entry is used. With neither, the name stays null.
    Json name = nullptr;
    if (state.active && state.active->id == *state.activeId) name = state.active->name;
    for (const ProjectListEntry& entry : state.projects)
        if (name.is_null() && entry.id == *state.activeId) name = entry.name;
    return textResult(Json{{"active_id", *state.activeId}, {"name", std::move(name)}});
}

// An id that could not be opened is no error result: the reply is a normal one with ready false,
// which a client has to read for itself.
QCoro::Task<Json> openProject(std::string id) {
    if (id.empty()) co_return textResult("open requires 'id' (from action='list')", true);
    QCoro::Task<bool> activating = activateProject(id);
    const bool ready = co_await std::move(activating);
    co_return textResult(Json{{"opened", id}, {"ready", ready}});
}

// Creates the project and then opens it through activateProject, as action 'open' does. A name of
// nothing but whitespace is refused before anything is created.
QCoro::Task<Json> createProject(Json args) {
    const std::string name(jsTrim(textOf(args, "name")));
    if (name.empty()) co_return textResult("create requires 'name'", true);
    // Optional fields fall back when they are missing or of the wrong type:
    // {"name":"Demo","fps":"24"} gives 9:16 at 30, because "24" is text and not a number.
    const auto aspect = args.find("aspect");
    const auto fps = args.find("fps");
    QCoro::Task<ProjectSummary> creating = useProjects().create(
        name, aspect != args.end() && aspect->is_string() ? aspect->get<std::string>() : "9:16",
        fps != args.end() && fps->is_number() ? fps->get<double>() : 30);
    const ProjectSummary created = co_await std::move(creating);
    QCoro::Task<bool> activating = activateProject(created.id);
    const bool ready = co_await std::move(activating);
    co_return textResult(Json{{"created", created.id}, {"name", created.name}, {"ready", ready}});
}

// Holds its own shared_ptr, so the host stays alive until ready() has finished.
QCoro::Task<void> awaitReady(std::shared_ptr<ProjectToolHost> host) {
    co_await host->ready();
}

}  // namespace

Json McpTool::toJson() const {
    return Json{{"name", name}, {"description", description}, {"inputSchema", inputSchema}};
}

void startMcpBridge() {
    BridgeState& state = bridge();
    if (state.started) return;
    state.started = true;
    try {
        // Cancels come first, so no request is taken up while its cancel would go unheard.
        state.cancels = onHostEvent(HOST_EVENT_MCP_CANCEL, &onCancel);
        state.requests = onHostEvent(HOST_EVENT_MCP_REQUEST, &onRequest);
    } catch (...) {
        state.started = false;
        // Drops whichever subscription was already made, so a retry does not start from half a
        // bridge.
        state.cancels = {};
        state.requests = {};
        qCWarning(mcpLog).noquote() << "[mcp] bridge unavailable; external agents cannot connect"
                                    << QString::fromStdString(errorText(std::current_exception()));
        return;
    }
    // Not awaited: a client that initializes before this arrives gets the host's own text.
    fireAndForget(passInstructions());
}

// Routes by method name. An unknown method comes back as an error result with text, not as the
// bridgeError that stands for a protocol failure.
QCoro::Task<Json> dispatch(Json request, AbortSignalPtr signal) {
    const std::string method = textOf(request, "method");
    if (method == "tools/list") {
        QCoro::Task<Json> listing = listTools();
        Json answer = co_await std::move(listing);
        co_return answer;
    }
    if (method == "tools/call") {
        const auto params = request.find("params");
        // Missing or malformed params become an empty object, so callTool can search them without
        // checking the type again.
        Json args = params != request.end() && params->is_object() ? *params : Json::object();
        QCoro::Task<Json> calling = callTool(std::move(args), std::move(signal));
        Json answer = co_await std::move(calling);
        co_return answer;
    }
    co_return textResult("unsupported bridge method: " + method, true);
}

// Text goes out as it is; other JSON is printed first. The value {"ready":true} thus arrives as
// one text item holding indented JSON, not as a nested object.
Json textResult(const Json& value, bool isError) {
    const std::string text = value.is_string() ? value.get<std::string>() : toJsonText(value, 2);
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})},
                {"isError", isError}};
}

Json bridgeError(std::string message) {
    return Json{{"__mcpError", std::move(message)}};
}

QCoro::Task<Json> listTools() {
    // A failed earlier load is tried again.
    if (contractStatus() != ContractStatus::Ready) {
        QCoro::Task<void> loading = ensureContract();
        co_await std::move(loading);
    }
    // Status is read again because loading reports its outcome there; the awaited task returns no
    // value.
    if (contractStatus() != ContractStatus::Ready) co_return bridgeError(CATALOG_UNAVAILABLE);
    Json tools = Json::array();
    for (const McpTool& tool : mcpTools()) tools.push_back(tool.toJson());
    co_return Json{{"tools", std::move(tools)}};
}

// Expects a loaded contract, which listTools checks first. Each call builds a fresh list.
std::vector<McpTool> mcpTools() {
    std::vector<McpTool> tools;
    for (const ToolMeta& meta : allTools())
        tools.push_back({meta.name, meta.description, objectSchema(paramSchema(meta.name))});
    tools.push_back({std::string(MANAGE_PROJECT_NAME),
                     MANAGE_PROJECT["description"].get<std::string>(),
                     MANAGE_PROJECT["inputSchema"]});
    return tools;
}

QCoro::Task<Json> callTool(Json params, AbortSignalPtr signal) {
    const std::string name = textOf(params, "name");
    const auto given = params.find("arguments");
    Json args = given != params.end() && given->is_object() ? *given : Json::object();
    // Handled before the check for an active project, since this is the tool that opens one.
    if (name == MANAGE_PROJECT_NAME) {
        QCoro::Task<Json> managing = manageProject(std::move(args));
        Json answer = co_await std::move(managing);
        co_return answer;
    }
    // Copied, not referenced: the active project may change during the awaits below, and the call
    // must stay with the project it began on.
    const std::optional<std::string> active = useProjects().state().activeId;
    if (!active) co_return textResult(NO_PROJECT_OPEN, true);
    const std::string id = *active;

    // The host must be ready before it is asked whether it has the tool.
    const std::shared_ptr<ProjectToolHost> host = openToolHost(id);
    QCoro::Task<void> building = awaitReady(host);
    co_await std::move(building);
    // The active project survives a return to the picker: a call then reopens it.
    QCoro::Task<bool> activating = activateProject(id);
    // The result is not used: the tool's own result decides what the client hears.
    co_await std::move(activating);
    if (!host->has(name)) co_return textResult("unknown tool: " + name, true);

    // No origin: the call belongs to no chat turn, so no turn's fence applies and nothing is
    // asked; it still commits through the gate and the project lock like any edit.
    QCoro::Task<ToolResult> running = host->run(name, std::move(args), std::move(signal));
    const ToolResult result = co_await std::move(running);
    // Only an object with ok set to false counts as a failure. {"ok":false} sets isError; a result
    // without "ok", or one that is no object, does not.
    const bool failed = result.is_object() && result.value("ok", Json(true)) == Json(false);
    co_return textResult(result, failed);
}

// Picks the handler by the action text. That text is its own copy, so args can be moved on to
// createProject afterwards.
QCoro::Task<Json> manageProject(Json args) {
    const std::string action = textOf(args, "action");
    if (action == "list") {
        QCoro::Task<Json> listing = listProjects();
        Json answer = co_await std::move(listing);
        co_return answer;
    }
    if (action == "current") co_return currentProject();
    if (action == "open") {
        QCoro::Task<Json> opening = openProject(textOf(args, "id"));
        Json answer = co_await std::move(opening);
        co_return answer;
    }
    if (action == "create") {
        QCoro::Task<Json> creating = createProject(std::move(args));
        Json answer = co_await std::move(creating);
        co_return answer;
    }
    co_return textResult("unknown action '" + action + "' — use list, current, open, or create",
                         true);
}

Seam<ProjectSwitch>& mcpProjectSwitchSeam() {
    static Seam<ProjectSwitch> seam;
    return seam;
}

void setDocumentWait(std::chrono::milliseconds wait) {
    bridge().documentWait = wait;
}

namespace {

// Whether `id` names a project of the list: an id from outside never moves the window to a
// route that cannot open.
QCoro::Task<bool> isListedProject(std::string id) {
    // Tested first, so an id of unsafe form is refused without refreshing the list.
    if (!isSafeProjectId(id)) co_return false;
    ProjectsStore& projects = useProjects();
    QCoro::Task<void> refreshing = projects.refresh();
    co_await std::move(refreshing);
    for (const ProjectListEntry& entry : projects.state().projects)
        if (entry.id == id) co_return true;
    co_return false;
}

}  // namespace

// Moves the window to the project if needed and reports whether its document is open. callTool
// runs this before each project tool, so the usual case of an already current route costs a list
// refresh and one look at the document.
QCoro::Task<bool> activateProject(std::string id) {
    // The shell follows the route and owns the document's open and close.
    const std::string path = projectPath(id);
    QCoro::Task<bool> checking = isListedProject(id);
    const bool listed = co_await std::move(checking);
    // Already on the route means no switch, which would otherwise close and reopen the project
    // being worked on.
    if (listed && useRoute().current() != path) {
        if (const ProjectSwitch switchTo = mcpProjectSwitchSeam().get()) {
            QCoro::Task<void> switching = switchTo(id);
            co_await std::move(switching);
        } else {
            useRoute().navigate(path);
        }
    }
    // Reached in each case. An unlisted id has moved nothing but is still waited for, so false
    // comes back only once the wait has run out.
    QCoro::Task<bool> waiting = waitForDocument(std::move(id), bridge().documentWait);
    const bool ready = co_await std::move(waiting);
    co_return ready;
}

// Looks before it checks the deadline, so a wait of zero still looks once. With 250 ms and a 100
// ms poll it looks at about 0, 100, 200 and 300 ms, then gives up. The steady clock keeps changes
// of the system time out of the count.
QCoro::Task<bool> waitForDocument(std::string id, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (openDocumentById(id)) co_return true;
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        QCoro::Task<void> pausing = sleepFor(DOCUMENT_POLL);
        co_await std::move(pausing);
    }
}

// Returns the kept text if there is one, else asks the backend. A fetched "Hi" gives "Hi", a blank
// line, the navigation section, a blank line and the cost section.
QCoro::Task<std::string> mcpInstructions() {
    if (bridge().instructions) co_return std::string(*bridge().instructions);
    std::string fetched;
    try {
        QCoro::Task<Json> asking = api.instructions();
        const Json answer = co_await std::move(asking);
        fetched = std::string(jsTrim(textOf(answer, "instructions")));
    } catch (...) {
        // Unreachable: the two sections alone, asked again next time.
    }
    std::string text;
    if (!fetched.empty()) text = fetched + "\n\n";
    text += std::string(PROJECT_NAVIGATION) + "\n\n" + std::string(COST_POLICY);
    // Kept only with a fetched part; keeping the fallback would stop later calls from asking the
    // backend again.
    if (!fetched.empty()) bridge().instructions = text;
    co_return text;
}

}  // namespace reelmint
