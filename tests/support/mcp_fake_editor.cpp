/*
 * Plays a scripted tool server over host events: each request is recorded, then answered at once,
 * parked or ignored according to the tool it names. Answers leave through sendReply(), a coroutine
 * started without waiting, so onRequest() returns before the host has taken the reply. Parked
 * calls stay in held_ until a release() removes and answers them, while cancellations are only
 * noted and leave held_ as it is.
 */
#include "support/mcp_fake_editor.h"

#include <qcoro/qcorotask.h>

#include <memory>

#include "host/lib/host_bridge.h"
#include "host/lib/host_events.h"
#include "lib/async.h"

namespace reelmint::test {

namespace {

Json textContent(std::string text, bool isError = false) {
    Json result{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}};
    if (isError) result["isError"] = true;
    return result;
}

// Gives an empty string when stringMember finds nothing, so a call without its argument still gets
// an answer.
std::string textArgument(const Json& arguments, const char* key) {
    const std::string* text = stringMember(arguments, key);
    return text ? *text : std::string();
}

Json tool(const char* name, const char* description, Json properties) {
    return Json{{"name", name},
                {"description", description},
                {"inputSchema", Json{{"type", "object"}, {"properties", std::move(properties)}}}};
}

// The parameters are taken by value because the coroutine outlives the call that started it. The
// shared counter stays valid even if the editor is destroyed while a reply is under way.
QCoro::Task<void> sendReply(std::uint64_t id, Json payload, std::shared_ptr<int> replies) {
    QCoro::Task<HostReply> call =
        invokeHost("mcp_reply", Json{{"id", id}, {"payload", std::move(payload)}});
    const HostReply answered = co_await std::move(call);
    // Counts only replies the host accepted; one answered with an error leaves the count
    // unchanged.
    if (answered.ok()) ++*replies;
}

}  // namespace

Json FakeMcpEditor::toolList() {
    const Json text{{"type", "string"}};
    return Json{{"tools", Json::array({
                              tool("echo", "Answers with its text", Json{{"text", text}}),
                              tool("fail", "Fails with its message", Json{{"message", text}}),
                              tool("hold", "Answers when the test lets it", Json::object()),
                              tool("never", "Never answers", Json::object()),
                              tool("deep", "Answers a value too deep to write", Json::object()),
                          })}};
}

Json FakeMcpEditor::echoAnswer(const Json& arguments) {
    return textContent(textArgument(arguments, "text"));
}

FakeMcpEditor::FakeMcpEditor()
    : requestListener_(
          onHostEvent(HOST_EVENT_MCP_REQUEST, [this](const Json& request) { onRequest(request); })),
      cancelListener_(onHostEvent(HOST_EVENT_MCP_CANCEL, [this](const Json& payload) {
          cancels_.push_back(payload.value("id", std::uint64_t(0)));
      })) {}

std::vector<std::uint64_t> FakeMcpEditor::held() const {
    std::vector<std::uint64_t> ids;
    // The map yields ids in ascending order, which is the order of arrival as long as the ids
    // grow.
    for (const auto& [id, arguments] : held_) ids.push_back(id);
    return ids;
}

void FakeMcpEditor::onRequest(const Json& request) {
    requests_.push_back(request);
    const std::uint64_t id = request.value("id", std::uint64_t(0));
    const std::string* method = stringMember(request, "method");
    const Json* given = givenMember(request, "params");
    const Json params = given ? *given : Json::object();
    // Only this method is told apart. Any other request is read as a tool call, so one without a
    // tool name ends at the "unknown tool: " answer.
    if (method && *method == "tools/list") return reply(id, toolList());

    const std::string name = textArgument(params, "name");
    const Json* givenArguments = givenMember(params, "arguments");
    const Json arguments = givenArguments ? *givenArguments : Json::object();
    if (name == "echo") return reply(id, echoAnswer(arguments));
    if (name == "fail") return reply(id, Json{{"__mcpError", textArgument(arguments, "message")}});
    if (name == "hold") {
        held_[id] = arguments;
        return;
    }
    if (name == "never") return;
    if (name == "deep") {
        Json deep = Json::array();
        // Each pass wraps the previous value in one more array, so the innermost empty array ends
        // up inside 600 others.
        for (int i = 0; i < 600; ++i) deep = Json::array({std::move(deep)});
        return reply(id, std::move(deep));
    }
    reply(id, textContent("unknown tool: " + name, true));
}

void FakeMcpEditor::release(std::uint64_t id) {
    const auto it = held_.find(id);
    // The answer is built from the held arguments before the other overload erases them. An id
    // that is not held is still answered, with empty text.
    release(id, echoAnswer(it == held_.end() ? Json::object() : it->second));
}

void FakeMcpEditor::release(std::uint64_t id, Json payload) {
    held_.erase(id);
    reply(id, std::move(payload));
}

void FakeMcpEditor::reply(std::uint64_t id, Json payload) {
    fireAndForget(sendReply(id, std::move(payload), replies_));
}

}  // namespace reelmint::test
