/*
 * Runs req() and the api helpers built on it against a local HTTP server and checks what is sent,
 * what is returned and how failures surface. A test usually arms a fault or an answer for a route,
 * drives the request with runUntilDone, which rethrows what the coroutine threw, and then compares
 * the result with the server's record of requests. Requests that must stay open are started with
 * collect and watched with spinUntil, so that the test can abort or release them meanwhile. The
 * base address, the auth headers and the auth failure subscribers are shared state outside the
 * request, which is why the tests set them through scoped objects or through setApiBase.
 */
#include "api/req.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <exception>
#include <string>

#include "api/api_base.h"
#include "api/api_errors.h"
#include "api/auth_hooks.h"
#include "lib/tovel_error.h"
#include "platform/platform.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

using namespace std::chrono_literals;

class ReqTest : public ::testing::Test {
protected:
    BackendServer server;
    BackendClientEnv env{server.base()};
};

TEST_F(ReqTest, SendsItsHeadersInOrderAndGivesTheJsonBody) {
    // The auth source and the caller both set the client header, in different letter case. Names
    // are matched without regard to case, so the caller's value replaces the other one instead of
    // being sent next to it.
    ScopedAuthHeaders auth({{"Authorization", "Bearer token-1"}, {"X-Client", "auth"}});
    FetchInit init;
    init.headers = {{"x-client", "caller"}};
    const std::optional<Json> tools = runUntilDone(req("/contract/tools", init));
    ASSERT_TRUE(tools);
    EXPECT_EQ((*tools)["version"], "2.3.0");

    const RecordedRequest sent = server.requestsTo("/contract/tools").at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent.header("X-Client"), "caller");  // the caller's header replaced the source's

    EXPECT_EQ(runUntilDone(api.instructions())["instructions"], "You edit videos with the user.");
    EXPECT_EQ(runUntilDone(api.contract()), contractToolsFixture());
    EXPECT_EQ(api.base(), server.base());
    EXPECT_EQ(api.inferenceUrl(), server.base() + "/inference");
    EXPECT_EQ(api.inferenceStreamUrl(), server.base() + "/inference/stream");
}

TEST_F(ReqTest, TheAddressIsReadAfreshForEveryRequest) {
    // Puts back whatever source was installed before, once installApiBase has replaced it.
    const auto restore = apiBaseUrlSeam().overrideForScope({});
    // Makes the platform's address follow the API base. The check after setApiBase at the end
    // shows that it is looked up on each call and not copied here.
    installApiBase();
    EXPECT_EQ(platform().apiBaseUrl(), server.base());
    BackendServer other;
    // The same path is requested on both sides of setApiBase, and each server ends up with one
    // request. An address cached by the first call would give the first server two.
    EXPECT_TRUE(runUntilDone(req("/contract/tools")));
    setApiBase(other.base());
    EXPECT_TRUE(runUntilDone(req("/contract/tools")));
    EXPECT_EQ(server.count("/contract/tools"), 1u);
    EXPECT_EQ(other.count("/contract/tools"), 1u);
    EXPECT_EQ(platform().apiBaseUrl(), other.base());
}

TEST_F(ReqTest, AFailedAnswerBecomesAnApiErrorWithTheServersDetail) {
    // The detail is taken from the body's "detail" field: a string as it stands, anything else as
    // compact JSON. Without that field the status's reason phrase is used, so 403 gives
    // "Forbidden" and the text of a traceback or an HTML page never becomes the error's message.
    // The sentence for the user follows from the status and not from the detail: 500, 502 and 503
    // share one, and 405 and 422 another.
    const struct {
        const char* name;
        Fault fault;
        int status;
        std::string detail;
        std::string sentence;
    } cases[] = {
        {"JSON detail", Fault::respond(Answer::json(Json{{"detail", "catalog offline"}}, 503)), 503,
         "catalog offline", "The service had a problem. Please try again in a moment."},
        {"structured detail",
         Fault::respond(Answer::json(Json{{"detail", Json::array({"field required"})}}, 422)), 422,
         R"(["field required"])", "Something went wrong with that request. Please try again."},
        {"JSON without detail", Fault::respond(Answer::json(Json{{"error", "x"}}, 403)), 403,
         "Forbidden", "You don't have access to that."},
        {"plain text", Fault::status(500, "Traceback (most recent call last)"), 500,
         "Internal Server Error", "The service had a problem. Please try again in a moment."},
        {"not found", Fault::status(404), 404, "Not Found", "We couldn't find what you asked for."},
        {"wrong method", Fault::status(405), 405, "Method Not Allowed",
         "Something went wrong with that request. Please try again."},
        {"rate limited", Fault::rateLimited("1"), 429, "Too many requests",
         "The service is busy. Please try again in a moment."},
        {"bad gateway", Fault::status(502, "<html>nginx</html>", "text/html"), 502, "Bad Gateway",
         "The service had a problem. Please try again in a moment."},
    };
    for (const auto& c : cases) {
        server.failNext("/contract/tools", c.fault);
        try {
            runUntilDone(req("/contract/tools"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ApiError& e) {
            EXPECT_EQ(e.status(), c.status) << c.name;
            EXPECT_EQ(std::string(e.what()), c.detail) << c.name;
            // std::current_exception() gives the ApiError only while its handler is running, so
            // the sentence has to be checked inside the catch block.
            EXPECT_EQ(toUserMessage(std::current_exception()), c.sentence) << c.name;
        }
    }
    EXPECT_TRUE(env.waits().empty());  // req never retries
    EXPECT_EQ(server.count("/contract/tools"), std::size(cases));
}

TEST_F(ReqTest, A401NotifiesTheSignInStateAndOtherFailuresDoNot) {
    int failures = 0;
    Subscription sub = onAuthFailure([&] { ++failures; });
    // A 403 is refused just like a 401 but says nothing about the session, so it must not count as
    // a sign-in failure.
    server.failNext("/contract/instructions", Fault::status(403));
    EXPECT_THROW(runUntilDone(req("/contract/instructions")), ApiError);
    EXPECT_EQ(failures, 0);

    server.failNext("/contract/instructions", Fault::status(401));
    try {
        runUntilDone(req("/contract/instructions"));
        ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_EQ(e.userMessage(), "Your session expired. Please sign in again.");
    }
    EXPECT_EQ(failures, 1);

    // A subscriber that leaves while notified does not stop the others.
    int later = 0;
    // Declared before it is assigned because the callback captures the variable by reference and
    // resets its own subscription from inside the notification.
    Subscription leaving;
    leaving = onAuthFailure([&] { leaving.reset(); });
    Subscription staying = onAuthFailure([&] { ++later; });
    notifyAuthFailure();
    notifyAuthFailure();
    EXPECT_EQ(later, 2);
    // One from the 401 above and two from the direct notifications. The first subscriber was
    // registered ahead of the one that leaves and must still hear both.
    EXPECT_EQ(failures, 3);
}

TEST_F(ReqTest, NoContentYieldsNothing) {
    // A 204 has no body to parse. It comes back as an empty optional, which callers must tell
    // apart from a JSON null and from an error.
    server.enqueue("/contract/instructions", Answer::text({}, 204));
    EXPECT_EQ(runUntilDone(req("/contract/instructions")), std::nullopt);
}

TEST_F(ReqTest, AnUnreachableServerGivesTheConnectionSentence) {
    setApiBase(unreachableBase());
    try {
        runUntilDone(req("/contract/tools"));
        ADD_FAILURE() << "no error";
    } catch (const NetworkError&) {
        EXPECT_EQ(toUserMessage(std::current_exception()),
                  "Couldn't reach the server. Check your connection and try again.");
    }
}

TEST_F(ReqTest, AnAnswerCutShortOrNeverGivenIsANetworkFailure) {
    // Three bytes are too few for a complete answer, so there is no status to report and the
    // failure is a NetworkError instead of an ApiError.
    server.failNext("/contract/tools", Fault::cutAfter(3));
    EXPECT_THROW(runUntilDone(req("/contract/tools")), NetworkError);

    // A request with a body is sent once: it is not re-sent behind the caller's back.
    server.failNext("/telemetry/feedback", Fault::closeUnanswered());
    FetchInit post;
    post.method = "POST";
    post.body = R"({"kind":"up"})";
    EXPECT_THROW(runUntilDone(req("/telemetry/feedback", post)), NetworkError);
    EXPECT_EQ(server.count("/telemetry/feedback"), 1u);

    // Never answered: only the caller's Stop ends it.
    server.failNext("/usage", Fault::neverAnswer());
    AbortController stop;
    auto outcome = std::make_shared<Pending<std::string>>();
    // The coroutine starts here and stays suspended in req(). The signal is passed as a parameter
    // because the lambda object itself doesn't outlive this statement.
    auto task = collect(
        [](AbortSignalPtr signal) -> QCoro::Task<std::string> {
            try {
                QCoro::Task<std::optional<Json>> pending = req("/usage", FetchInit(), signal);
                co_await std::move(pending);
            } catch (const AbortError&) {
                co_return "aborted";
            }
            co_return "answered";
        }(stop.signal()),
        outcome);
    // Waits until the request has reached the server, so that the abort ends a wait for an answer
    // and not a request that was still to be sent.
    ASSERT_TRUE(spinUntil([&] { return server.count("/usage") == 1; }));
    stop.abort();
    ASSERT_TRUE(spinUntil([&] { return outcome->result.has_value(); }));
    EXPECT_EQ(*outcome->result, "aborted");
}

TEST_F(ReqTest, ASlowAnswerNeitherTimesOutNorStallsTheEditor) {
    server.failNext("/contract/tools", Fault::hold());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer shares the main thread with the request. The 40 ticks required below take about
    // 200 ms at 5 ms each, and they would not come if the request blocked the event loop.
    timer.start(5ms);
    auto answer = std::make_shared<Pending<std::optional<Json>>>();
    auto task = collect(req("/contract/tools"), answer);
    // The main thread keeps running while the server sits on the request.
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1 && ticks >= 40; }));
    EXPECT_FALSE(answer->result);
    server.release();
    ASSERT_TRUE(spinUntil([&] { return answer->result.has_value(); }));
    // There are two optionals to unwrap: the outer one says that the task has finished, the inner
    // one that the answer had a body.
    EXPECT_EQ((**answer->result)["version"], "2.3.0");
}

TEST_F(ReqTest, RedirectsAreFollowedOnlyWithinTheSameServer) {
    ScopedAuthHeaders auth(HeaderList{{"Authorization", "Bearer token-1"}});
    BackendServer elsewhere;
    // Another port on the same machine already counts as another server. The redirect isn't
    // followed but reported as an ApiError with its own status, 302.
    server.failNext("/contract/tools", Fault::redirect(elsewhere.base() + "/contract/tools"));
    try {
        runUntilDone(req("/contract/tools"));
        ADD_FAILURE() << "no error";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 302);
    }
    // The condition is never true, so this runs the event loop for the full 100 ms. A request sent
    // on by mistake gets time to arrive before the count is checked.
    spinUntil([] { return false; }, 100ms);
    EXPECT_EQ(elsewhere.requests().size(), 0u);  // the token went nowhere else

    // Within the same server the redirect is followed. The answer holds "instructions", which
    // shows that it came from the target and not from the route that was asked for.
    server.failNext("/contract/tools", Fault::redirect(server.base() + "/contract/instructions"));
    const std::optional<Json> moved = runUntilDone(req("/contract/tools"));
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->contains("instructions"));
}

TEST(ReqGated, GatedRoutesNeedAValidToken) {
    BackendServer server({.gated = true});
    BackendClientEnv env(server.base());
    int failures = 0;
    Subscription sub = onAuthFailure([&] { ++failures; });
    EXPECT_THROW(runUntilDone(req("/contract/tools")), ApiError);
    EXPECT_EQ(failures, 1);

    const std::string token = server.issueToken();
    {
        // The header stays the same for both requests in this scope, so the second can fail only
        // because the server no longer accepts the token.
        ScopedAuthHeaders auth(HeaderList{{"Authorization", "Bearer " + token}});
        EXPECT_TRUE(runUntilDone(req("/contract/tools")));
        server.revokeToken(token);
        EXPECT_THROW(runUntilDone(req("/contract/tools")), ApiError);
    }
    // One failure came from the request without a token and one from the revoked token. The
    // accepted request in between added none.
    EXPECT_EQ(failures, 2);
}

}  // namespace
}  // namespace reelmint::test
