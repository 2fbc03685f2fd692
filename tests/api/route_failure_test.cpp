// How a failed answer of a model round (plain or streamed) or a paid call reaches the caller.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/ai_proxy.h"
#include "api/api_errors.h"
#include "api/auth_hooks.h"
#include "api/usage.h"
#include "routes_support.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

// The result types differ between routes, so each call is wrapped in a task without a result; only
// the error it throws matters here. The path serves twice: the fault is planted on it, and the
// requests are counted by it.
struct Route {
    const char* name;
    std::string path;
    std::function<QCoro::Task<void>()> call;
};

// The lambdas capture nothing, so the coroutines they start do not depend on a closure staying
// alive.
std::vector<Route> routes() {
    return {
        {"plain round", "/inference",
         []() -> QCoro::Task<void> {
             QCoro::Task<RoundResultDTO> round = inferRound(userRound("hi"));
             co_await std::move(round);
         }},
        {"streamed round", "/inference/stream",
         []() -> QCoro::Task<void> {
             // Empty braces take the place of the delta handler, as only the error is looked at.
             QCoro::Task<RoundResultDTO> round = inferRoundStreaming(userRound("hi"), {});
             co_await std::move(round);
         }},
        {"paid call", "/ai/generate_image",
         []() -> QCoro::Task<void> {
             QCoro::Task<AiProxyResult> call = callAiProxy("generate_image", AiProxyBody{});
             co_await std::move(call);
         }},
    };
}

TEST(RouteFailures, EveryRouteMapsAFailedAnswerTheSameWay) {
    // The paid call's text starts with the tool's name, so it has to match the name passed to
    // callAiProxy in routes().
    const std::string proxyRateLimit =
        "generate_image is rate-limited / out of quota right now (429), and automatic retries "
        "are exhausted. Do NOT immediately retry the same call. Either switch to a different "
        "model if this tool takes one, or tell the user the service is busy and to try again "
        "in a few minutes.";
    // Sent wrapped under "detail" but expected bare in creditDetail, so the client has to unwrap
    // it.
    const Json usedUp{{"used", 500}, {"limit", 500}};
    const Fault creditObject = Fault::respond(Answer::json(Json{{"detail", usedUp}}, 402));
    // Tells which catch clause below the error must land in. Plain means an exception that is
    // neither of the two limit errors nor any other TovelError.
    enum class Kind { Plain, Credit, RateLimit };
    // `message` is what a round throws; a paid call differs only past the rate limit.
    const struct {
        const char* name;
        Fault fault;
        // Both the number of faults planted and the exact number of requests expected. The 429 row
        // has 4: the first try and three repeats, all refused, before the error comes out.
        int times;
        Kind kind;
        std::string message;
        // Compared only when a CreditLimitError is caught; the other rows leave it null.
        Json creditDetail;
        // What getUsage() must hold afterwards. A 402 with used 500 and limit 500 gives {true,
        // 500, 500, 0, true}; one with plain text has no numbers to take, so they stay 0. The rows
        // with {} also require that nothing is left over from an earlier 402 case.
        UsageState mirror;
        int authFailures;
    } cases[] = {
        {"401",
         Fault::status(401, "Not authenticated"),
         1,
         Kind::Plain,
         "401: Not authenticated",
         nullptr,
         {},
         1},
        {"402 with a detail object",
         creditObject,
         1,
         Kind::Credit,
         CREDIT_LIMIT_MESSAGE,
         usedUp,
         {true, 500, 500, 0, true},
         0},
        {"402 with plain text",
         Fault::status(402, "Out of credits"),
         1,
         Kind::Credit,
         CREDIT_LIMIT_MESSAGE,
         Json("Out of credits"),
         {true, 0, 0, 0, true},
         0},
        {"429 past the retries",
         Fault::rateLimited("1"),
         4,
         Kind::RateLimit,
         RATE_LIMIT_MESSAGE,
         nullptr,
         {},
         0},
        {"500 with text",
         Fault::status(500, "model overloaded"),
         1,
         Kind::Plain,
         "500: model overloaded",
         nullptr,
         {},
         0},
        {"500 without text",
         Fault::status(500),
         1,
         Kind::Plain,
         "500: Internal Server Error",
         nullptr,
         {},
         0},
    };
    // Every route runs every case: 3 routes by 6 cases make 18 runs.
    for (const Route& route : routes()) {
        for (const auto& c : cases) {
            const std::string what = std::string(route.name) + ", " + c.name;
            // A new server for each run starts the request counts at zero, which the comparisons
            // with times rely on.
            BackendServer server;
            BackendClientEnv env(server.base());
            int authFailures = 0;
            // The callback writes to authFailures, so the counter is declared first and outlives
            // the subscription.
            const Subscription watching = onAuthFailure([&] { ++authFailures; });
            server.failNext(route.path, c.fault, c.times);
            try {
                runUntilDone(route.call());
                // ADD_FAILURE does not stop the test, so continue skips the checks below, which
                // only make sense after an error.
                ADD_FAILURE() << what << ": no error";
                continue;
            } catch (const CreditLimitError& e) {
                EXPECT_EQ(c.kind, Kind::Credit) << what;
                EXPECT_EQ(e.detail(), c.creditDetail) << what;
                EXPECT_EQ(std::string(e.what()), c.message) << what;
            } catch (const RateLimitError& e) {
                EXPECT_EQ(c.kind, Kind::RateLimit) << what;
                // Only the paid call's path begins with /ai/; both round routes share the general
                // text.
                const bool proxy = route.path.starts_with("/ai/");
                EXPECT_EQ(std::string(e.what()), proxy ? proxyRateLimit : c.message) << what;
                EXPECT_TRUE(e.expected()) << what;
            } catch (const TovelError& e) {
                // Clauses are tried from top to bottom, so this one gets only the TovelErrors that
                // are not limit errors, and no case expects those.
                ADD_FAILURE() << what << ": unexpected " << e.name();
            } catch (const std::exception& e) {
                EXPECT_EQ(c.kind, Kind::Plain) << what;
                EXPECT_EQ(std::string(e.what()), c.message) << what;
            }
            EXPECT_EQ(*getUsage(), c.mirror) << what;
            EXPECT_EQ(authFailures, c.authFailures) << what;
            // Only a 429 is sent again, with the very bytes of the first try; a failed stream
            // never goes to the plain route.
            const std::vector<RecordedRequest> sent = server.requestsTo(route.path);
            EXPECT_EQ(sent.size(), std::size_t(c.times)) << what;
            // sent[0] is read only inside the loop, so an empty list cannot be indexed.
            for (const RecordedRequest& again : sent) EXPECT_EQ(again.body, sent[0].body) << what;
            // The sum over all three routes equals the count on the tested one only if nothing
            // went elsewhere, for example 0 + 4 + 0 for a streamed 429.
            EXPECT_EQ(server.count("/inference") + server.count("/inference/stream") +
                          server.count("/ai/generate_image"),
                      std::size_t(c.times))
                << what;
        }
    }
}

}  // namespace
}  // namespace reelmint::test
