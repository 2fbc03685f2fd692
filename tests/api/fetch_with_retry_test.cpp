/*
 * Runs fetchWithRetry, and the size limit of text(), against a local server. A retry test queues
 * faults on a route, makes the call and then compares two records: the requests the server saw and
 * the delays the client asked for. Rate limits are retried by default on their own schedule, while
 * failed connections and 503s are re-sent only as far as the caller's transientRetries allows.
 * BackendClientEnv is created after the server, whose address it needs, and before the first call.
 */
#include "api/fetch_with_retry.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "lib/async.h"
#include "lib/tovel_error.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

using namespace std::chrono_literals;

FetchInit postJson(std::string body = R"({"args":{}})") {
    FetchInit init;
    init.method = "POST";
    init.headers = {{"Content-Type", "application/json"}};
    init.body = std::move(body);
    return init;
}

// Writes the date form HTTP uses. The names come from fixed tables because strftime would follow
// the locale, and the fraction of a second is lost.
std::string httpDate(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

class FetchWithRetryTest : public ::testing::Test {
protected:
    std::string url(const std::string& path = "/ai/voiceover") const {
        return server.base() + path;
    }
    BackendServer server;
    // Members are set up in the order they are declared, so server has to stand above env, which
    // reads its address.
    BackendClientEnv env{server.base()};
};

// Both rows send four requests with three waits in between. After three limits the fourth attempt
// succeeds; after four the last 429 is handed back as a response, not thrown.
TEST(FetchWithRetry, RateLimitsWaitFifteenThirtySixtySecondsThenTheFourthIsReturned) {
    const struct {
        int rateLimits;
        int status;
    } cases[] = {{3, 200}, {4, 429}};
    for (const auto& c : cases) {
        BackendServer server;
        BackendClientEnv env(server.base());
        server.failNext("/ai/voiceover", Fault::rateLimited(), c.rateLimits);
        FetchResponsePtr response =
            runUntilDone(fetchWithRetry(server.base() + "/ai/voiceover", postJson()));
        EXPECT_EQ(response->status(), c.status);
        EXPECT_EQ(server.count("/ai/voiceover"), 4u);
        // 15, 30 and 60 s, each with up to a fifth on top.
        ASSERT_EQ(env.waits().size(), 3u);
        const std::int64_t bases[] = {15000, 30000, 60000};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_GE(env.waits()[i], bases[i]) << i;
            EXPECT_LE(env.waits()[i], bases[i] * 6 / 5) << i;
        }
        // Every attempt carried the same body.
        for (const RecordedRequest& r : server.requestsTo("/ai/voiceover"))
            EXPECT_EQ(r.body, R"({"args":{}})");
    }
}

TEST_F(FetchWithRetryTest, RetryAfterSetsTheWait) {
    const auto now = std::chrono::system_clock::now();
    // The date rows are written once, before the loop, and lose part of a second, so "now + 30s"
    // allows 28000 ms at the low end; its high end is 30000 plus a fifth.
    const struct {
        std::string retryAfter;
        std::int64_t low, high;
    } cases[] = {
        {"0", 0, 0},
        {"5", 5000, 6000},
        {"1.5", 1500, 1800},
        {"600", 120000, 144000},  // capped, then up to a fifth on top
        {httpDate(now + 30s), 28000, 36000},
        {httpDate(now - 1h), 0, 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0, 0},
        {"", 15000, 18000},  // none: the back-off applies
        {"in a while", 15000, 18000},
    };
    std::size_t waits = 0;
    for (const auto& c : cases) {
        server.failNext("/ai/voiceover", Fault::rateLimited(c.retryAfter));
        FetchResponsePtr response = runUntilDone(fetchWithRetry(url(), postJson()));
        EXPECT_EQ(response->status(), 200) << c.retryAfter;
        // env lives through all the rows and its list of waits keeps growing, so each row must add
        // exactly one.
        ASSERT_EQ(env.waits().size(), ++waits) << c.retryAfter;
        EXPECT_GE(env.waits().back(), c.low) << c.retryAfter;
        EXPECT_LE(env.waits().back(), c.high) << c.retryAfter;
    }
}

TEST_F(FetchWithRetryTest, StopDuringAWaitRejectsAtOnceAndNothingMoreIsSent) {
    server.failNext("/ai/voiceover", Fault::rateLimited(), 4);
    AbortController stop;
    // The first wait is real (15 s or more); the user stops as soon as it starts.
    env.onWait([&stop](std::chrono::milliseconds delay, AbortSignalPtr signal) {
        // A zero timer fires on a later turn of the event loop, when sleepFor below has already
        // begun, so the abort hits a running wait.
        QTimer::singleShot(0, [&stop] { stop.abort("stopped"); });
        return sleepFor(delay, std::move(signal));
    });
    // Five seconds is less than the shortest first wait of 15 s, so sleeping it out before
    // rejecting would fail here.
    EXPECT_THROW(runUntilDone(fetchWithRetry(url(), postJson(), stop.signal()), 5s), AbortError);
    EXPECT_EQ(env.waits().size(), 1u);
    spinUntil([] { return false; }, 200ms);  // time for a stray re-send to show up
    EXPECT_EQ(server.count("/ai/voiceover"), 1u);

    // Already stopped: nothing is sent at all.
    EXPECT_THROW(runUntilDone(fetchWithRetry(url(), postJson(), stop.signal())), AbortError);
    EXPECT_EQ(server.count("/ai/voiceover"), 1u);
}

TEST(FetchWithRetry, TransientFailuresAreResentOnlyWithinTheCallersBudget) {
    enum Scenario { Refused, Two503s, One503ThenOk };
    const struct {
        const char* name;
        Scenario scenario;
        int transientRetries;
        int status;  // 0: throws NetworkError
        std::size_t sent;
        std::size_t waits;
    } cases[] = {
        {"refused, no retries", Refused, 0, 0, 0, 0},
        {"refused, one retry", Refused, 1, 0, 0, 1},
        {"503s, no retries", Two503s, 0, 503, 1, 0},
        {"503s, one retry", Two503s, 1, 503, 2, 1},
        {"503 then 200, one retry", One503ThenOk, 1, 200, 2, 1},
    };
    for (const auto& c : cases) {
        BackendServer fresh;
        BackendClientEnv freshEnv(fresh.base());
        if (c.scenario == Two503s) fresh.failNext("/ai/vision_video", Fault::status(503), 2);
        if (c.scenario == One503ThenOk) fresh.failNext("/ai/vision_video", Fault::status(503));
        // In the refused rows the call goes elsewhere, so this server counts no request and only
        // the recorded wait shows the retry.
        const std::string target =
            (c.scenario == Refused ? unreachableBase() : fresh.base()) + "/ai/vision_video";
        RetryOptions options;
        options.transientRetries = c.transientRetries;
        if (c.status == 0) {
            EXPECT_THROW(runUntilDone(fetchWithRetry(target, postJson(), nullptr, options)),
                         NetworkError)
                << c.name;
        } else {
            // With the budget spent, a 503 comes back as a response, whereas a failed connection
            // throws.
            FetchResponsePtr response =
                runUntilDone(fetchWithRetry(target, postJson(), nullptr, options));
            EXPECT_EQ(response->status(), c.status) << c.name;
        }
        EXPECT_EQ(fresh.count("/ai/vision_video"), c.sent) << c.name;
        // Transient waits are exactly 1000 ms, with no random part on top.
        EXPECT_EQ(freshEnv.waits(), std::vector<std::int64_t>(c.waits, 1000)) << c.name;
    }
}

TEST(FetchWithRetry, APostClosedUnansweredIsSentAgainOnlyByTheRetryPolicy) {
    for (int transientRetries : {0, 1}) {
        BackendServer fresh;
        BackendClientEnv freshEnv(fresh.base());
        // The request has reached the server before the connection closes. The second fault covers
        // the one retry; if a lower layer re-sent the POST by itself, more than 1 +
        // transientRetries requests would arrive.
        fresh.failNext("/ai/generate_video", Fault::closeUnanswered(), 2);
        RetryOptions options;
        options.transientRetries = transientRetries;
        EXPECT_THROW(runUntilDone(fetchWithRetry(fresh.base() + "/ai/generate_video", postJson(),
                                                 nullptr, options)),
                     NetworkError);
        const std::vector<RecordedRequest> arrived = fresh.requestsTo("/ai/generate_video");
        EXPECT_EQ(arrived.size(), std::size_t(1 + transientRetries)) << transientRetries;
        for (const RecordedRequest& r : arrived) EXPECT_EQ(r.body, R"({"args":{}})");
    }
}

TEST(FetchText, ALargeAnswerArrivesWholeAndOneOverTheLimitIsRefused) {
    BackendServer server;
    // Megabytes, so the answer reaches the reader in several slices.
    std::string big(6 << 20, 'x');
    // Letters at every 4093rd byte make the text uneven, so a lost or swapped slice can show in
    // the comparison.
    for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = char('a' + i % 26);
    // The limit itself is still allowed: an answer of exactly that many bytes is read whole.
    const struct {
        const char* name;
        std::int64_t limit;
        bool whole;
    } cases[] = {
        {"within the limit", std::int64_t(big.size()), true},
        {"one byte over", std::int64_t(big.size()) - 1, false},
    };
    for (const auto& c : cases) {
        server.enqueue("/usage", Answer::text(big));
        // The lambda captures nothing because captures would live in the lambda object, not in the
        // coroutine's frame, while the parameters are copied into the frame.
        auto reading = [](std::string url, std::int64_t limit) -> QCoro::Task<std::string> {
            QCoro::Task<FetchResponsePtr> sending = fetch(std::move(url), FetchInit{});
            const FetchResponsePtr response = co_await std::move(sending);
            QCoro::Task<std::string> text = response->text(limit);
            std::string out = co_await std::move(text);
            co_return out;
        };
        std::string error;
        try {
            // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of text.
            EXPECT_TRUE(runUntilDone(reading(server.base() + "/usage", c.limit)) == big) << c.name;
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.whole ? "" : "the server's answer is too large to read") << c.name;
    }
}

}  // namespace
}  // namespace reelmint::test
