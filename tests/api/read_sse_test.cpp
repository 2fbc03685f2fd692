/*
 * Reads server-sent event streams over a real local connection and checks which events arrive,
 * when they arrive and how a read ends. A test queues a scripted answer on the server, then
 * readStream posts a request and passes the response to readSSE, whose handler appends to a shared
 * event list. Reads that should simply finish go through runUntilDone. Those that must be watched
 * halfway are started with collect and polled with spinUntil, which lets the test release the
 * server or abort in between.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/fetch.h"
#include "api/sse.h"
#include "lib/tovel_error.h"
#include "sse_framings.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

using namespace std::chrono_literals;
using Events = std::shared_ptr<std::vector<SSEMessage>>;

// The arguments are taken by value because a coroutine keeps its parameters in its frame across
// suspensions, while a reference could outlive what it points to. The signal goes to fetch alone,
// so a Stop during the body has to reach readSSE through the response.
QCoro::Task<void> readStream(std::string url, Events events, AbortSignalPtr signal = nullptr) {
    FetchInit init;
    init.method = "POST";
    init.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
    init.body = R"({"round_input":{"user_text":"hi"}})";
    QCoro::Task<FetchResponsePtr> sending = fetch(std::move(url), std::move(init), signal);
    FetchResponsePtr response = co_await std::move(sending);
    // The handler owns a share of the list, so events have somewhere to go for as long as the
    // handler lives, and the test can look at the list while the read is running.
    const SSEHandler onEvent = [events](SSEMessage m) { events->push_back(std::move(m)); };
    QCoro::Task<void> reading = readSSE(response, onEvent);
    co_await std::move(reading);
}

void expectEvents(const std::vector<SSEMessage>& got, const std::vector<SSEMessage>& want,
                  const std::string& what) {
    // Ends this helper on a size mismatch, which keeps the loop below within bounds. It doesn't
    // end the calling test, so the remaining framings are still tried.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].event, want[i].event) << what << " #" << i;
        EXPECT_EQ(got[i].data, want[i].data) << what << " #" << i;
    }
}

class ReadSseTest : public ::testing::Test {
protected:
    std::string streamUrl() const { return server.base() + "/inference/stream"; }
    BackendServer server;
    BackendClientEnv env{server.base()};
};

TEST_F(ReadSseTest, EveryFramingFromTheWireGivesTheCleanEvents) {
    for (const Framing& framing : framings()) {
        // Three writes with pauses between, cut inside a two-byte and a four-byte character.
        const std::string& body = framing.body;
        // In UTF-8 "ü" takes two bytes and "🎬" four, so adding 1 and 2 to their positions puts
        // both cuts inside a character. Each framing must contain both, with "ü" first, because
        // second - first is unsigned and would wrap around otherwise.
        const std::size_t first = body.find("ü") + 1;
        const std::size_t second = body.find("🎬") + 2;
        server.enqueue(
            "/inference/stream",
            Answer::events({StreamStep::raw(body.substr(0, first)), StreamStep::pauseFor(20ms),
                            StreamStep::raw(body.substr(first, second - first)),
                            StreamStep::pauseFor(20ms), StreamStep::raw(body.substr(second))}));
        auto events = std::make_shared<std::vector<SSEMessage>>();
        runUntilDone(readStream(streamUrl(), events));
        expectEvents(*events, cleanEvents(), framing.name);
    }
}

TEST_F(ReadSseTest, AnEventIsDeliveredWhileTheServerHoldsTheRest) {
    server.enqueue("/inference/stream",
                   Answer::events({StreamStep::delta("text", "Hel"), StreamStep::hold(),
                                   StreamStep::result(Json{{"kind", "text"}})}));
    auto events = std::make_shared<std::vector<SSEMessage>>();
    // Stays without a result until the whole read has finished, so it tells a delivered event
    // apart from a completed stream.
    auto reading = std::make_shared<Pending<bool>>();
    // The lambda captures nothing and takes everything as parameters. The closure is a temporary
    // that is gone after this statement, while the coroutine runs on, so captured values would
    // dangle.
    auto task = collect(
        [](std::string url, Events events) -> QCoro::Task<bool> {
            QCoro::Task<void> reading = readStream(std::move(url), std::move(events), nullptr);
            co_await std::move(reading);
            co_return true;
        }(streamUrl(), events),
        reading);
    ASSERT_TRUE(spinUntil([&] { return events->size() == 1 && server.heldCount() == 1; }));
    EXPECT_EQ(events->front().event, "delta");
    EXPECT_EQ(events->front().data["text"], "Hel");
    EXPECT_FALSE(reading->result);

    server.release();
    ASSERT_TRUE(spinUntil([&] { return reading->result.has_value(); }));
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ(events->back().event, "result");
}

TEST_F(ReadSseTest, ABodyCutShortFailsTheReadAfterTheEventsBeforeTheCut) {
    const std::string frame = "event: delta\ndata: {\"kind\":\"text\",\"text\":\"a\"}\n\n";
    // Chunked on the wire: "<size>\r\n<frame>\r\n" for the first write.
    const std::size_t firstChunk = 4 + frame.size() + 2;
    // With a 47-byte frame the first chunk ends at byte 53 and the relay cuts at byte 63, inside
    // the second frame. Both kinds of cut must look the same to the reader: one event, then a
    // NetworkError.
    const struct {
        const char* name;
        bool relayCut;
    } cases[] = {{"the server drops the stream", false}, {"the connection drops mid-frame", true}};
    for (const auto& c : cases) {
        if (c.relayCut) {
            server.failNext("/inference/stream", Fault::cutAfter(firstChunk + 10));
            server.enqueue("/inference/stream",
                           Answer::events({StreamStep::raw(frame), StreamStep::pauseFor(20ms),
                                           StreamStep::raw(frame)}));
        } else {
            server.enqueue("/inference/stream",
                           Answer::events({StreamStep::raw(frame), StreamStep::pauseFor(20ms),
                                           StreamStep::cut()}));
        }
        auto events = std::make_shared<std::vector<SSEMessage>>();
        // Events are handed over as they are parsed, so the one before the cut is still in the
        // list although the read throws.
        EXPECT_THROW(runUntilDone(readStream(streamUrl(), events)), NetworkError) << c.name;
        EXPECT_EQ(events->size(), 1u) << c.name;
    }
}

TEST_F(ReadSseTest, StopWhileTheServerHoldsEndsTheReadAndTheConnection) {
    server.enqueue("/inference/stream",
                   Answer::events({StreamStep::delta("text", "Hel"), StreamStep::hold()}));
    AbortController stop;
    auto events = std::make_shared<std::vector<SSEMessage>>();
    auto outcome = std::make_shared<Pending<std::string>>();
    auto task = collect(
        [](std::string url, Events events, AbortSignalPtr signal) -> QCoro::Task<std::string> {
            // Turns the way the read ended into a text, so that a read which merely returns after
            // the Stop shows up as "ended" and fails the check.
            try {
                QCoro::Task<void> reading =
                    readStream(std::move(url), std::move(events), std::move(signal));
                co_await std::move(reading);
            } catch (const AbortError&) {
                co_return "aborted";
            }
            co_return "ended";
        }(streamUrl(), events, stop.signal()),
        outcome);
    // Makes sure that the Stop hits a read that is waiting for bytes, with one event already
    // delivered.
    ASSERT_TRUE(spinUntil([&] { return events->size() == 1 && server.heldCount() == 1; }));
    stop.abort();
    ASSERT_TRUE(spinUntil([&] { return outcome->result.has_value(); }));
    EXPECT_EQ(*outcome->result, "aborted");
    // The server sees the client leave; the hold ends without a release.
    EXPECT_TRUE(spinUntil([&] { return server.clientsLeft() == 1; }));
    EXPECT_EQ(server.heldCount(), 0u);
}

}  // namespace
}  // namespace reelmint::test
