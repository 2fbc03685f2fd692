// The stand-in backend's own contract, which every backend test builds on.
#include "support/backend_server.h"

#include <gtest/gtest.h>

#include <string>

#include "api/fetch.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

struct Reply {
    int status = 0;
    Json body;
};

// Sends one request and gathers the answer. The parameters are taken by value because a coroutine
// keeps its own copies of them, while a reference could dangle once the caller's full expression
// has ended. A null body means no body and no Content-Type; an empty token means no Authorization
// header.
QCoro::Task<Reply> call(std::string url, std::string method, Json body = nullptr,
                        std::string token = {}) {
    FetchInit init;
    init.method = std::move(method);
    if (!body.is_null()) {
        init.headers.emplace_back("Content-Type", "application/json");
        init.body = toJsonText(body, 0);
    }
    if (!token.empty()) init.headers.emplace_back("Authorization", "Bearer " + token);
    QCoro::Task<FetchResponsePtr> sending = fetch(std::move(url), std::move(init), nullptr);
    FetchResponsePtr response = co_await std::move(sending);
    const std::string text = co_await response->text();
    std::optional<Json> parsed = parseJson(text);
    // An answer that isn't JSON is kept as a JSON string, so a test can look at it instead of
    // failing here.
    co_return Reply{response->status(), parsed ? std::move(*parsed) : Json(text)};
}

// Walks one account through its states, so the steps depend on their order. The same credentials
// get 401 while the account is unknown, 403 once it has signed up and 200 after approval.
TEST(BackendServer, SignInWithAccountsAwaitingApprovalAndRevokedTokens) {
    BackendServer server({.gated = true});
    const std::string base = server.base();
    const Json credentials{{"username", "ada"}, {"password", "secret"}};
    const auto verify = [&](std::string token) {
        return runUntilDone(call(base + "/auth/verify", "GET", nullptr, token)).status;
    };

    EXPECT_EQ(verify(""), 401);
    EXPECT_EQ(runUntilDone(call(base + "/usage", "GET")).status, 401);
    EXPECT_EQ(runUntilDone(call(base + "/auth/login", "POST", credentials)).status, 401);

    EXPECT_EQ(runUntilDone(call(base + "/auth/signup", "POST", credentials)).status, 200);
    EXPECT_EQ(runUntilDone(call(base + "/auth/signup", "POST", credentials)).status, 409);
    const Reply waiting = runUntilDone(call(base + "/auth/login", "POST", credentials));
    EXPECT_EQ(waiting.status, 403);
    EXPECT_EQ(waiting.body["detail"], "Your account is awaiting approval.");

    server.approveAccount("ada");
    const Reply login = runUntilDone(call(base + "/auth/login", "POST", credentials));
    ASSERT_EQ(login.status, 200);
    const std::string token = login.body["token"].get<std::string>();
    EXPECT_EQ(verify(token), 200);
    EXPECT_EQ(runUntilDone(call(base + "/usage", "GET", nullptr, token)).status, 200);
    // Revoking works on a token that was good a moment ago; /usage has to turn it away as well as
    // /auth/verify.
    server.revokeToken(token);
    EXPECT_EQ(verify(token), 401);
    EXPECT_EQ(runUntilDone(call(base + "/usage", "GET", nullptr, token)).status, 401);
}

// Without gating the sign-in routes answer as if they didn't exist, hence 404 rather than 401.
TEST(BackendServer, OpenServerHasNoSignInAndNeedsNoToken) {
    BackendServer server;
    const std::string base = server.base();
    EXPECT_EQ(runUntilDone(call(base + "/auth/verify", "GET")).status, 404);
    EXPECT_EQ(runUntilDone(call(base + "/auth/login", "POST", Json::object())).status, 404);
    for (const char* route : {"/contract/tools", "/contract/instructions", "/usage"})
        EXPECT_EQ(runUntilDone(call(base + route, "GET")).status, 200) << route;
    const Json round{{"round_input", {{"user_text", "cut the intro"}}}};
    const Reply echo = runUntilDone(call(base + "/inference", "POST", round));
    EXPECT_EQ(echo.body["final_text"], "Echo: cut the intro");
    EXPECT_EQ(runUntilDone(call(base + "/ai/voiceover", "POST", Json::object())).status, 200);
    EXPECT_EQ(runUntilDone(call(base + "/telemetry/feedback", "POST", Json::object())).body["ok"],
              true);
    // A known route with the wrong method gives 405; an unknown route gives 404.
    EXPECT_EQ(runUntilDone(call(base + "/inference", "GET")).status, 405);
    EXPECT_EQ(runUntilDone(call(base + "/nowhere", "GET")).status, 404);
}

TEST(BackendServer, QueuedAnswersComeFirstThenTheResponderThenTheBuiltIn) {
    BackendServer server;
    const std::string url = server.base() + "/inference";
    int seen = 0;
    // Though set before the queued answer is added, the responder has to wait until the queue is
    // empty. seen counts its calls only: of the four requests one takes the queued answer, two
    // come here and the last gets the built-in echo, so it ends at 2.
    server.setResponder("/inference", [&seen](const RecordedRequest& request) {
        // A conversation over rounds: the second round carries the first round's results.
        ++seen;
        const Json input = request.json()["round_input"];
        // Only the presence of the key is tested, so the empty array in results is enough to mark
        // the second round.
        if (input.contains("tool_results"))
            return Answer::json(Json{{"kind", "text"}, {"final_text", "all done"}});
        return Answer::json(
            Json{{"kind", "tool_calls"},
                 {"pending_calls", {{{"call_id", "c1"}, {"name", "get_timeline"}}}}});
    });
    server.enqueue("/inference", Answer::json(Json{{"kind", "error"}, {"error", "first"}}));
    const Json user{{"round_input", {{"user_text", "go"}}}};
    const Json results{{"round_input", {{"tool_results", Json::array()}}}};

    EXPECT_EQ(runUntilDone(call(url, "POST", user)).body["error"], "first");
    EXPECT_EQ(runUntilDone(call(url, "POST", user)).body["kind"], "tool_calls");
    EXPECT_EQ(runUntilDone(call(url, "POST", results)).body["final_text"], "all done");
    EXPECT_EQ(seen, 2);
    // A null responder takes the old one away and brings the built-in answer back.
    server.setResponder("/inference", nullptr);
    EXPECT_EQ(runUntilDone(call(url, "POST", user)).body["final_text"], "Echo: go");

    const std::vector<RecordedRequest> sent = server.requestsTo("/inference");
    ASSERT_EQ(sent.size(), 4u);
    // Requests are recorded whoever answered them, so index 2 is the third request, the one that
    // sent results.
    EXPECT_EQ(sent[2].json(), results);
    EXPECT_EQ(sent[2].header("content-type"), "application/json");
}

// The reply, or status 0 when the request got none.
QCoro::Task<Reply> tryCall(std::string url) {
    try {
        QCoro::Task<Reply> calling = call(std::move(url), "GET", nullptr, "");
        co_return co_await std::move(calling);
    } catch (const std::exception&) {
    }
    co_return Reply{};
}

TEST(BackendServer, SeveralHeldRequestsAreReleasedOldestFirstAndStopEndsTheRest) {
    // Held by pointer so that the server can be ended in mid-test.
    auto server = std::make_unique<BackendServer>();
    const std::string url = server->base() + "/usage";
    server->failNext("/usage", Fault::hold(), 3);
    auto first = std::make_shared<Pending<Reply>>();
    auto second = std::make_shared<Pending<Reply>>();
    auto third = std::make_shared<Pending<Reply>>();
    auto a = collect(tryCall(url), first);
    // Makes sure which request is the oldest. The other two may arrive in either order, so the
    // checks below treat them alike.
    ASSERT_TRUE(spinUntil([&] { return server->heldCount() == 1; }));
    auto b = collect(tryCall(url), second);
    auto c = collect(tryCall(url), third);
    ASSERT_TRUE(spinUntil([&] { return server->heldCount() == 3; }));

    server->release(1);
    ASSERT_TRUE(spinUntil([&] { return first->result.has_value(); }));
    EXPECT_EQ(first->result->status, 200);
    EXPECT_EQ(server->heldCount(), 2u);
    EXPECT_FALSE(second->result || third->result);

    // Stopping does not wait for the held requests.
    server.reset();
    // tryCall turns the exception of a cut-off request into an empty Reply, so a result appears
    // even without an answer.
    ASSERT_TRUE(spinUntil([&] { return second->result && third->result; }));
}

}  // namespace
}  // namespace reelmint::test
