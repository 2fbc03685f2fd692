/*
 * Passes JSON-RPC messages to handleRpc and checks what comes back, first for the methods the host
 * answers itself, then for tool calls that travel to a fake editor. A forwarded call blocks its
 * own thread until an answer, a cancellation or the reply wait ends it, so RoundTrip starts such
 * calls on other threads while the main thread keeps the event loop turning for the editor. Two
 * ids are in play: the client's, which returns in the reply and, together with the session, names
 * a call to cancel, and the bridge's, under which the editor hears, holds and releases a call.
 */
#include "host/mcp/json_rpc.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/host_bridge.h"
#include "mcp_test_support.h"
#include "support/mcp_fake_editor.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::FakeMcpEditor;
using test::McpHost;

// Params left out stay out of the message altogether instead of becoming null or an empty object,
// so the tests can tell a missing member from an empty one.
Json request(Json id, std::string method, std::optional<Json> params = std::nullopt) {
    Json message{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", std::move(method)}};
    if (params) message["params"] = std::move(*params);
    return message;
}

Json callTool(Json id, std::string name, Json arguments = Json::object()) {
    return request(std::move(id), "tools/call",
                   Json{{"name", std::move(name)}, {"arguments", std::move(arguments)}});
}

// A notification has no id of its own. The call it names sits in params and keeps its JSON type,
// so 42 and "42" stand for different calls.
Json cancellation(Json requestId) {
    return Json{{"jsonrpc", "2.0"},
                {"method", "notifications/cancelled"},
                {"params", Json{{"requestId", std::move(requestId)}, {"reason", "gave up"}}}};
}

// Builds the whole envelope, so a comparison with it also fails on a member too many or too few.
Json rpcError(const Json& id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json rpcResult(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// A cancelled call ends as a result with isError set, not as a JSON-RPC error, which is why the
// tests wrap this in rpcResult.
const Json CANCELLED =
    Json::parse(R"({"content":[{"type":"text","text":"cancelled by the client"}],"isError":true})");

// The host, the fake editor answering through the host bridge, and calls made on threads of
// their own as connection threads make them.
struct RoundTrip {
    // Members go in reverse order: the editor first, then the bridge override, and last the host
    // whose commands the bridge was built on. Keep that order when adding a member.
    McpHost mcp;
    std::optional<Seam<HostBridge>::Override> bridge;
    FakeMcpEditor editor;

    RoundTrip() { bridge.emplace(hostBridgeSeam().overrideForScope(bridgeTo(mcp.host.commands))); }

    // The message and session are copied into the lambda, so the caller's temporaries may end
    // while the call runs. The RoundTrip itself is held by pointer and has to outlive the future,
    // whose destructor waits for the thread.
    std::future<std::optional<Json>> onThread(Json message, std::string session = "tovel-0") {
        return std::async(std::launch::async, [this, message, session] {
            return handleRpc(mcp.state, message, session);
        });
    }
    // Drives the main thread until the call ends.
    std::optional<Json> result(std::future<std::optional<Json>>& call) {
        // Calling get() straight away would block the main thread, and with it the event loop the
        // editor answers on. The wait of zero seconds only polls. If the bound passes, get() still
        // blocks until the call ends by itself.
        EXPECT_TRUE(test::spinUntil(
            [&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(30)));
        return call.get();
    }
    // The bridge id of the call whose arguments carry this text.
    std::uint64_t bridgeIdOf(const std::string& text) {
        // The first match wins, so calls within one test need different texts. Each request
        // searched must have params.arguments, as those from callTool do.
        for (const Json& heard : editor.requests())
            if (heard["params"]["arguments"].value("text", "") == text) return heard["id"];
        ADD_FAILURE() << "no call with " << text;
        return 0;
    }
    // Once the editor holds n calls they have surely reached it, so a release or cancellation that
    // follows cannot run ahead of them.
    bool heldCount(std::size_t n) {
        return test::spinUntil([&] { return editor.held().size() == n; });
    }
};

// These methods need no editor and return at once, so handleRpc can be called directly on the main
// thread.
TEST(JsonRpc, AnswersTheHousekeepingMethodsItself) {
    McpHost mcp;
    const auto handle = [&mcp](const Json& message) {
        return handleRpc(mcp.state, message, "tovel-1");
    };

    // Comparing the text fixes the member order and the compact form as well as the values.
    EXPECT_EQ(toJsonText(*handle(request(7, "ping")), 0),
              R"({"jsonrpc":"2.0","id":7,"result":{}})");

    const Json initialized = rpcResult(
        1, Json{{"protocolVersion", "2025-06-18"},
                {"capabilities", {{"tools", {{"listChanged", true}}}}},
                {"serverInfo", {{"name", "reelmint"}, {"version", "0.12.0"}}},
                {"instructions",
                 "Reelmint is a video editor. These tools act on the project currently open in "
                 "the Reelmint window. A session may start with no project open — call "
                 "manage_project with action='list' then action='open' before reading or "
                 "editing a timeline. Clip and timeline times are PROJECT FRAMES at the canvas "
                 "fps; raw source media times are SECONDS."}});
    // What the client says about itself is not read.
    EXPECT_EQ(handle(request(1, "initialize", Json{{"protocolVersion", "1999-01-01"}})),
              initialized);
    // Instructions set by command show up in the next initialize reply in place of the default
    // text, with no restart.
    ASSERT_TRUE(mcp.invoke("mcp_set_instructions", {{"text", "Edit with care."}}).ok());
    EXPECT_EQ((*handle(request(1, "initialize")))["result"]["instructions"], "Edit with care.");

    struct Case {
        const char* what;
        Json message;
        // Empty when nothing goes back to the client, which is not the same as a reply whose id is
        // null.
        std::optional<Json> reply;
    };
    // The presence of `id` decides whether a reply is due, not its value: an id of null is
    // answered, while the unknown method foo without an id gets silence. A method that is missing
    // or not text counts as an empty name, so the error text stops after the colon. The large id
    // is 2^64 - 1, which a signed integer or a double could not carry unchanged. An array is not
    // unpacked, even with a proper ping inside.
    const Case cases[] = {
        {"prompts", request(2, "prompts/list"), rpcResult(2, {{"prompts", Json::array()}})},
        {"resources", request(3, "resources/list"), rpcResult(3, {{"resources", Json::array()}})},
        {"unknown", request(4, "foo"), rpcError(4, -32601, "method not found: foo")},
        {"method not text", Json{{"id", 5}, {"method", 7}},
         rpcError(5, -32601, "method not found: ")},
        {"no method", Json{{"id", 6}}, rpcError(6, -32601, "method not found: ")},
        {"text id", request("a-1", "ping"), rpcResult("a-1", Json::object())},
        {"null id", request(nullptr, "ping"), rpcResult(nullptr, Json::object())},
        {"object id", request(Json{{"k", {1, 2}}}, "ping"),
         rpcResult(Json{{"k", {1, 2}}}, Json::object())},
        {"large id", request(18446744073709551615ull, "ping"),
         rpcResult(18446744073709551615ull, Json::object())},
        {"notification", Json{{"jsonrpc", "2.0"}, {"method", "foo"}}, std::nullopt},
        {"initialized notice", Json{{"method", "notifications/initialized"}}, std::nullopt},
        {"cancel of nothing", cancellation(4), std::nullopt},
        {"array", Json::array({request(8, "ping")}), std::nullopt},
        {"number", Json(5), std::nullopt},
        {"text", Json("ping"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(handle(c.message), c.reply);
    }
}

TEST(JsonRpc, ForwardsToolCallsToTheEditorAndBringsItsAnswerBack) {
    RoundTrip trip;
    trip.mcp.state.setReplyWait(std::chrono::seconds(30));

    auto list = trip.onThread(request(1, "tools/list"));
    EXPECT_EQ(trip.result(list), rpcResult(1, FakeMcpEditor::toolList()));
    ASSERT_EQ(trip.editor.requests().size(), 1u);
    const Json& heard = trip.editor.requests()[0];
    EXPECT_EQ(heard["method"], "tools/list");
    EXPECT_EQ(heard["params"], Json::object());
    // The editor gets a number from the bridge even where the client's own id is text, as in the
    // echo case below.
    EXPECT_TRUE(heard["id"].is_number_unsigned());

    struct Case {
        const char* what;
        Json message;
        Json reply;
    };
    // An error from the editor keeps its message under the client's id. The last case fails on the
    // way back, as the answer nests too deep to be written, and the caller still gets an error
    // instead of waiting on.
    const Case cases[] = {
        {"echo", callTool("e", "echo", {{"text", "hello"}}),
         rpcResult("e", FakeMcpEditor::echoAnswer({{"text", "hello"}}))},
        {"editor error", callTool(2, "fail", {{"message", "boom"}}), rpcError(2, -32603, "boom")},
        {"unwritable answer", callTool(3, "deep"),
         rpcError(3, -32603, "JSON nested deeper than 512 levels")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto call = trip.onThread(c.message);
        EXPECT_EQ(trip.result(call), c.reply);
    }
    // params reach the editor as the client gave them; it reads them defensively.
    auto odd = trip.onThread(request(9, "tools/call", Json::array({1, 2})));
    // An array has no tool name to find, hence nothing after the colon. The refusal arrives as an
    // ordinary result, not as an error member.
    EXPECT_EQ(trip.result(odd)->value("result", Json())["content"][0]["text"], "unknown tool: ");
    EXPECT_EQ(trip.editor.requests().back()["params"], Json::array({1, 2}));
}

TEST(JsonRpc, AnUnansweredCallTimesOutAndItsLateAnswerIsDropped) {
    RoundTrip trip;
    // The editor does not answer `never` by itself, so the short wait is what ends this call.
    trip.mcp.state.setReplyWait(std::chrono::milliseconds(100));
    auto call = trip.onThread(callTool(1, "never"));
    EXPECT_EQ(trip.result(call),
              rpcError(1, -32603, "the editor did not respond (is a project open?)"));

    // The timeout ended only the client's side, so the editor can still answer under this bridge
    // id. Waiting for that answer to go out puts it before the next call instead of somewhere
    // during it.
    const std::uint64_t bridgeId = trip.editor.requests().back()["id"];
    trip.editor.release(bridgeId, FakeMcpEditor::echoAnswer({{"text", "late"}}));
    ASSERT_TRUE(test::spinUntil([&] { return trip.editor.replies() == 1; }));
    // The next call gets its own answer, not the late one.
    trip.mcp.state.setReplyWait(std::chrono::seconds(30));
    auto next = trip.onThread(callTool(2, "echo", {{"text", "mine"}}));
    EXPECT_EQ(trip.result(next), rpcResult(2, FakeMcpEditor::echoAnswer({{"text", "mine"}})));
}

TEST(JsonRpc, ConcurrentCallsAnsweredInReverseNeverCross) {
    RoundTrip trip;
    trip.mcp.state.setReplyWait(std::chrono::seconds(60));
    // The calls share three sessions, and each text is made from i, so an answer given to the
    // wrong call differs in its text.
    constexpr int CALLS = 50;
    std::vector<std::future<std::optional<Json>>> calls;
    for (int i = 0; i < CALLS; ++i)
        calls.push_back(trip.onThread(callTool(i, "hold", {{"text", "call " + std::to_string(i)}}),
                                      "tovel-" + std::to_string(i % 3)));
    ASSERT_TRUE(trip.heldCount(CALLS));

    // The main thread's timer keeps firing while every call waits.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);
    EXPECT_TRUE(test::spinUntil([&] { return ticks >= 10; }));

    // A copy, so the releases in the loop cannot disturb the iteration.
    std::vector<std::uint64_t> held = trip.editor.held();
    for (auto it = held.rbegin(); it != held.rend(); ++it) trip.editor.release(*it);
    for (int i = 0; i < CALLS; ++i)
        EXPECT_EQ(trip.result(calls[i]),
                  rpcResult(i, FakeMcpEditor::echoAnswer({{"text", "call " + std::to_string(i)}})));
}

TEST(JsonRpc, CancellationAnswersTheCallAtOnceAndTellsTheEditor) {
    RoundTrip trip;
    trip.mcp.state.setReplyWait(std::chrono::seconds(60));

    // The two ids differ only in JSON type and the sessions differ too, so each miss below is one
    // part away from a call in flight.
    auto cancelled = trip.onThread(callTool(42, "hold", {{"text", "number id"}}), "tovel-1");
    auto textId = trip.onThread(callTool("42", "hold", {{"text", "text id"}}), "tovel-2");
    ASSERT_TRUE(trip.heldCount(2));
    const std::uint64_t numberBridge = trip.bridgeIdOf("number id");

    struct Case {
        const char* what;
        Json requestId;
        const char* session;
    };
    // None of these names a call in flight: nothing happens.
    const Case misses[] = {
        {"unknown id", 7, "tovel-1"},
        {"other session", 42, "tovel-9"},
        {"number against text", 42, "tovel-2"},
        {"text against number", "42", "tovel-1"},
    };
    for (const Case& c : misses) {
        SCOPED_TRACE(c.what);
        // A hit returns nullopt as well, so this alone proves little; the checks after the loop
        // show that nothing was cancelled.
        EXPECT_EQ(handleRpc(trip.mcp.state, cancellation(c.requestId), c.session), std::nullopt);
    }
    // The condition never holds, so this just runs the event loop for 50 ms, time for a wrongly
    // sent cancel to reach the editor.
    test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(trip.editor.cancels().empty());
    EXPECT_EQ(cancelled.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // The match: answered at once while the editor still holds it, and the editor told.
    EXPECT_EQ(handleRpc(trip.mcp.state, cancellation(42), "tovel-1"), std::nullopt);
    EXPECT_EQ(trip.result(cancelled), rpcResult(42, CANCELLED));
    // The editor may hear of the cancel after the client has its answer, hence the wait. It is
    // told the bridge id, not the client's 42.
    ASSERT_TRUE(test::spinUntil([&] { return trip.editor.cancels().size() == 1; }));
    EXPECT_EQ(trip.editor.cancels()[0], numberBridge);
    // The editor's late answer finds nothing.
    trip.editor.release(numberBridge);

    // The text id's call went on and gets the editor's answer.
    const std::vector<std::uint64_t> still = trip.editor.held();
    ASSERT_EQ(still.size(), 1u);
    trip.editor.release(still[0]);
    EXPECT_EQ(trip.result(textId),
              rpcResult("42", FakeMcpEditor::echoAnswer({{"text", "text id"}})));
}

// Both calls have the same session and client id and so share one cancellation key. If the end of
// the first removed the key, the cancellation would miss and the second call would sit out its 60
// seconds.
TEST(JsonRpc, ASecondCallReusingAnIdStaysCancellable) {
    RoundTrip trip;
    trip.mcp.state.setReplyWait(std::chrono::seconds(60));
    auto first = trip.onThread(callTool(1, "hold", {{"text", "first"}}), "tovel-5");
    // Waiting here settles which call comes first; started together, the two could arrive in
    // either order.
    ASSERT_TRUE(trip.heldCount(1));
    const std::uint64_t firstBridge = trip.bridgeIdOf("first");
    auto second = trip.onThread(callTool(1, "hold", {{"text", "second"}}), "tovel-5");
    ASSERT_TRUE(trip.heldCount(2));

    // The first ends; the key now names the second call, which the client can still cancel.
    trip.editor.release(firstBridge);
    EXPECT_EQ(trip.result(first), rpcResult(1, FakeMcpEditor::echoAnswer({{"text", "first"}})));
    EXPECT_EQ(handleRpc(trip.mcp.state, cancellation(1), "tovel-5"), std::nullopt);
    EXPECT_EQ(trip.result(second), rpcResult(1, CANCELLED));
    ASSERT_TRUE(test::spinUntil([&] { return trip.editor.cancels().size() == 1; }));
    EXPECT_EQ(trip.editor.cancels()[0], trip.bridgeIdOf("second"));
}

}  // namespace
}  // namespace reelmint
