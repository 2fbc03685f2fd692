// Model rounds, plain and streamed, against the stand-in backend.
#include "api/inference.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/api_base.h"
#include "routes_support.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

using namespace std::chrono_literals;

// Builds the JSON of a finished text round: no pending calls, just the final text. The same shape
// serves as a result event in a stream and as a plain JSON answer.
Json textRound(const std::string& text) {
    return Json{{"kind", "text"}, {"final_text", text}, {"pending_calls", Json::array()}};
}

// The declaration order matters: env is initialised from server.base(), so server has to be built
// first, and it is torn down last because members are destroyed in reverse order.
class InferenceTest : public ::testing::Test {
protected:
    BackendServer server;
    BackendClientEnv env{server.base()};
    ScopedAuthHeaders auth{{{"Authorization", "Bearer token-1"}}};
};

TEST_F(InferenceTest, DeltasArriveInOrderWhileTheServerStillHoldsTheRest) {
    // The script covers three things besides plain deltas: a hold in the middle, an event type the
    // reader has no use for (ping), and two results, of which the first must be overwritten by the
    // second.
    server.enqueue(
        "/inference/stream",
        Answer::events(
            {StreamStep::delta("text", "Cutting "), StreamStep::delta("reasoning", "intro is 4 s"),
             StreamStep::delta("reset", ""), StreamStep::hold(), StreamStep::delta("text", "Done."),
             StreamStep::result(textRound("retried away")),
             StreamStep::event("ping", Json{{"n", 1}}), StreamStep::result(textRound("Done."))}));
    const InferBody body = userRound("cut the intro");
    auto run = std::make_shared<StreamRun>();
    auto task = runStreamed(body, run);
    // Waiting for both conditions proves that delivery is incremental. The three deltas have
    // reached the client while the server still sits at its hold, so they can't have come from a
    // body that was read to its end first.
    ASSERT_TRUE(spinUntil([&] { return run->deltas.size() == 3 && server.heldCount() == 1; }));
    EXPECT_FALSE(run->done);
    EXPECT_EQ(run->deltas[0].kind, "text");
    EXPECT_EQ(run->deltas[0].text, "Cutting ");
    EXPECT_EQ(run->deltas[1].kind, "reasoning");
    EXPECT_EQ(run->deltas[2].kind, "reset");

    server.release();
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    ASSERT_TRUE(run->result) << messageOf(run->error);
    EXPECT_EQ(run->result->finalText, "Done.");  // the last result counts
    // Three deltas came before the hold and "Done." after it. The ping and the two results add
    // nothing to the list, and the reset stays in it as a delta of its own instead of clearing the
    // earlier ones.
    ASSERT_EQ(run->deltas.size(), 4u);

    // One request, carrying exactly the built body.
    ASSERT_EQ(server.count("/inference/stream"), 1u);
    EXPECT_EQ(server.count("/inference"), 0u);
    const RecordedRequest sent = server.requestsTo("/inference/stream").at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "text/event-stream");
    EXPECT_EQ(sent.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent.body, toJsonText(inferBodyJson(body), 0));
}

TEST_F(InferenceTest, AStreamThatEndsBadlyFailsAndIsNeverSentAgain) {
    // The frame is 49 bytes, hex 31, so its chunk on the wire is 4 bytes of size line, 49 of frame
    // and 2 of line end. The mid-frame case below cuts 10 bytes later, at 65: the second chunk's
    // size line and the first 6 bytes of its frame get through, which is too little for a second
    // delta.
    const std::string frame = "event: delta\ndata: {\"kind\":\"text\",\"text\":\"Hel\"}\n\n";
    const struct {
        const char* name;
        std::optional<Fault> fault;
        Answer answer;
        bool networkError;
    } cases[] = {
        {"no result", {}, Answer::events({StreamStep::raw(frame)}), false},
        {"empty body", {}, Answer::events({}), false},
        {"not an event stream", {}, Answer::json(textRound("plain")), false},
        {"the server drops the stream",
         {},
         Answer::events({StreamStep::raw(frame), StreamStep::pauseFor(20ms), StreamStep::cut()}),
         true},
        {"the connection drops mid-frame", Fault::cutAfter(4 + frame.size() + 2 + 10),
         Answer::events(
             {StreamStep::raw(frame), StreamStep::pauseFor(20ms), StreamStep::raw(frame)}),
         true},
    };
    // The server's request counts run on across the cases, so the expected number of streams grows
    // by one per case. A silent resend would put the count ahead of it.
    std::size_t streams = 0;
    for (const auto& c : cases) {
        // The fault and the queued answer work together: the server plays the answer, and the
        // fault cuts the connection partway through it.
        if (c.fault) server.failNext("/inference/stream", *c.fault);
        server.enqueue("/inference/stream", c.answer);
        auto run = std::make_shared<StreamRun>();
        runUntilDone(runStreamed(userRound("hi"), run));
        EXPECT_FALSE(run->result) << c.name;
        // There are two kinds of bad ending. A broken connection surfaces as NetworkError and
        // keeps the delta that came before it, while a body that ends properly but holds no result
        // event gets the fixed message. The plain JSON case belongs to the second kind although
        // its body is a valid round.
        if (c.networkError) {
            EXPECT_THROW(std::rethrow_exception(run->error), NetworkError) << c.name;
            EXPECT_EQ(run->deltas.size(), 1u) << c.name;  // what came before the cut
        } else {
            EXPECT_EQ(messageOf(run->error), "the inference stream ended without a result")
                << c.name;
        }
        EXPECT_EQ(server.count("/inference/stream"), ++streams) << c.name;
        EXPECT_EQ(server.count("/inference"), 0u) << c.name;
    }
}

TEST_F(InferenceTest, StopMidStreamEndsAsCancelledAndTheServerSeesTheClientLeave) {
    server.enqueue("/inference/stream",
                   Answer::events({StreamStep::delta("text", "Hel"), StreamStep::hold(),
                                   StreamStep::result(textRound("late"))}));
    AbortController stop;
    auto run = std::make_shared<StreamRun>();
    auto task = runStreamed(userRound("hi"), run, stop.signal());
    // The abort has to land in the middle of the stream, so the test first waits until one delta
    // has arrived and the server is holding the rest.
    ASSERT_TRUE(spinUntil([&] { return run->deltas.size() == 1 && server.heldCount() == 1; }));
    stop.abort();
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_THROW(std::rethrow_exception(run->error), AbortError);
    // The client's side ends first and the server notices the closed connection on its own time,
    // so this is polled instead of checked once.
    EXPECT_TRUE(spinUntil([&] { return server.clientsLeft() == 1; }));
    EXPECT_EQ(server.count("/inference/stream"), 1u);
    EXPECT_EQ(server.count("/inference"), 0u);
}

// The loop builds new servers for each status, so the request counts start from zero and nothing
// is remembered for their addresses from the round before. That is why this test does without the
// fixture.
TEST(InferenceRoutes, AServerWithoutTheStreamingRouteGetsPlainRoundsUntilTheAddressChanges) {
    for (const int status : {404, 405}) {
        BackendServer server;
        BackendServer other;
        BackendClientEnv env(server.base());
        // The fault is armed once, for the first streamed request. That later rounds stay on the
        // plain route must therefore come from what the client remembers about this address, not
        // from a second refusal.
        server.failNext("/inference/stream", Fault::status(status));
        const InferBody body = userRound("cut the intro");

        auto first = std::make_shared<StreamRun>();
        runUntilDone(runStreamed(body, first));
        ASSERT_TRUE(first->result) << status << ": " << messageOf(first->error);
        EXPECT_EQ(first->result->finalText, "Echo: cut the intro") << status;
        EXPECT_EQ(server.count("/inference/stream"), 1u) << status;
        EXPECT_EQ(server.count("/inference"), 1u) << status;
        // The same bytes went to the plain route.
        EXPECT_EQ(server.requestsTo("/inference").at(0).body,
                  server.requestsTo("/inference/stream").at(0).body);

        // Written with a trailing slash, the address is still the one remembered.
        setApiBase(server.base() + "/");
        // The streaming count stays at 1 while the plain count goes to 2, so the client didn't try
        // the missing route again. If the trailing slash made it a different address, the
        // streaming count would be 2 here.
        runUntilDone(runStreamed(body, std::make_shared<StreamRun>()));
        EXPECT_EQ(server.count("/inference/stream"), 1u) << status;
        EXPECT_EQ(server.count("/inference"), 2u) << status;

        // A new address starts without that memory: the streaming route is tried first again, and
        // the deltas show that the round really was streamed.
        setApiBase(other.base());
        auto elsewhere = std::make_shared<StreamRun>();
        runUntilDone(runStreamed(body, elsewhere));
        ASSERT_TRUE(elsewhere->result) << status;
        EXPECT_EQ(other.count("/inference/stream"), 1u) << status;
        EXPECT_EQ(other.count("/inference"), 0u) << status;
        EXPECT_FALSE(elsewhere->deltas.empty()) << status;
    }
}

TEST_F(InferenceTest, APlainRoundWaitsForTheToolCatalogueAndGivesTheServersRound) {
    // Holds how many requests the server had seen each time the readiness hook ran. A 0 means that
    // the hook ran before the round was sent.
    std::vector<std::size_t> seenBeforeRound;
    AbortController controller;
    AbortSignalPtr handed;
    const auto ready =
        contractReadySeam().overrideForScope([&](AbortSignalPtr signal) -> QCoro::Task<void> {
            seenBeforeRound.push_back(server.requests().size());
            handed = std::move(signal);
            co_return;
        });
    server.enqueue("/inference",
                   Answer::json(Json{{"kind", "tool_calls"},
                                     {"pending_calls",
                                      {{{"call_id", "c1"}, {"name", "trim"}, {"arguments", {}}}}},
                                     {"provider_snapshot", {{"id", "s2"}}}}));
    const InferBody body = userRound("trim it");
    const RoundResultDTO round = runUntilDone(inferRound(body, controller.signal()));
    EXPECT_EQ(round.kind, "tool_calls");
    ASSERT_EQ(round.pendingCalls.size(), 1u);
    EXPECT_EQ(round.pendingCalls[0].name, "trim");
    EXPECT_EQ(round.providerSnapshot, (Json{{"id", "s2"}}));
    EXPECT_EQ(seenBeforeRound, std::vector<std::size_t>{0});
    // The caller's own signal is handed to the wait, so a Stop can reach a round that is still
    // waiting for the catalogue.
    EXPECT_EQ(handed, controller.signal());

    const RecordedRequest sent = server.requestsTo("/inference").at(0);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent.body, toJsonText(inferBodyJson(body), 0));

    // The streamed round waits for it too.
    runUntilDone(runStreamed(body, std::make_shared<StreamRun>()));
    EXPECT_EQ(seenBeforeRound.size(), 2u);
}

}  // namespace
}  // namespace reelmint::test
