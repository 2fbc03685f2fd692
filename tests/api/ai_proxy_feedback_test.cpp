// Paid calls through the proxy and feedback, against the stand-in backend.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/ai_proxy.h"
#include "api/api_base.h"
#include "api/auth_hooks.h"
#include "api/base64.h"
#include "api/feedback.h"
#include "observability/error_reporting.h"
#include "routes_support.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

// Sets the correlation ids for one test.
class ScopedCorrelation {
public:
    explicit ScopedCorrelation(const Correlation& ids) { setCorrelation(ids); }
    // This clears the ids and does not bring back earlier ones, so two of these must not be
    // nested.
    ~ScopedCorrelation() { setCorrelation({}); }
};

// Answers a paid call with the media it was sent, as files the call generated.
Answer echoMedia(const RecordedRequest& request) {
    const Json body = request.json();
    Json files = Json::array();
    // The base64 text goes back exactly as it came, and the key of each entry becomes the name of
    // the file. An entry without an extension gets a null, which the client has to read as no
    // extension.
    for (auto it = body["media"].begin(); it != body["media"].end(); ++it)
        files.push_back(Json{{"b64", (*it)["b64"]},
                             {"ext", it->value("ext", Json())},
                             {"kind", "image"},
                             {"name", it.key()}});
    return Answer::json(Json{{"result", {{"ok", true}, {"args", body["args"]}}},
                             {"media", std::move(files)},
                             {"metrics", {{"cost_usd", 0.04}}}});
}

// The server comes first because env needs its address. The header set here is the one each paid
// call is expected to carry.
class AiProxyTest : public ::testing::Test {
protected:
    BackendServer server;
    BackendClientEnv env{server.base()};
    ScopedAuthHeaders auth{{{"Authorization", "Bearer token-1"}}};
};

TEST_F(AiProxyTest, TheTurnsIdsGoOverTheCallersAndTheMediaCrossesTheWireIntact) {
    server.setResponder("/ai/style_analyze", echoMedia);
    // Every byte value, and enough of them that the answer's base64 is set aside to parse.
    std::string frame(300 * 1024, '\0');
    // 7 and 256 share no factor, so each run of 256 positions holds every byte value once:
    // position 1 gives 7, and position 37 gives 259 % 256 = 3. Zero bytes and values above 127 are
    // among them, which text handling could damage.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = char(i * 7 % 256);
    AiProxyBody body;
    body.args = Json{{"media_keys", {"frame", "still"}}, {"detail", "high"}};
    // The media list is optional and has to exist before anything is added. The order of the two
    // entries matters, since the answer is checked by index.
    body.media.emplace();
    body.media->push_back({"frame", AiProxyMedia{frame, ".jpg"}});
    body.media->push_back({"still", AiProxyMedia{"png bytes", std::nullopt}});
    body.projectId = "p-caller";
    body.transcriptId = "t-caller";

    // Each id is chosen on its own. With only a project in the turn, "p-turn" replaces the
    // caller's project while "t-caller" stays.
    const struct {
        const char* name;
        Correlation ids;
        Json sent;
    } cases[] = {
        {"no turn", {}, Json{{"project_id", "p-caller"}, {"transcript_id", "t-caller"}}},
        {"project only",
         {"p-turn", std::nullopt, "gpt-5.4"},
         Json{{"project_id", "p-turn"}, {"transcript_id", "t-caller"}}},
        {"both",
         {"p-turn", "t-turn", std::nullopt},
         Json{{"project_id", "p-turn"}, {"transcript_id", "t-turn"}}},
    };
    for (const auto& c : cases) {
        // The ids are cleared at the end of each pass, so none of them reach the next row.
        const ScopedCorrelation ids(c.ids);
        const AiProxyResult result = runUntilDone(callAiProxy("style_analyze", body));
        // The server keeps the requests of all rows, and the last one belongs to this row.
        const RecordedRequest sent = server.requestsTo("/ai/style_analyze").back();
        const Json json = sent.json();
        EXPECT_EQ(json["project_id"], c.sent["project_id"]) << c.name;
        EXPECT_EQ(json["transcript_id"], c.sent["transcript_id"]) << c.name;
        EXPECT_EQ(json["args"], body.args) << c.name;
        EXPECT_EQ(json["media"]["frame"]["b64"], toB64(frame)) << c.name;
        EXPECT_EQ(sent.header("Content-Type"), "application/json") << c.name;
        EXPECT_EQ(sent.header("Authorization"), "Bearer token-1") << c.name;

        EXPECT_EQ(result.result["args"], body.args) << c.name;
        // This and the size check stop the test before the list is used, as indexing an absent or
        // short list would be undefined.
        ASSERT_TRUE(result.media) << c.name;
        ASSERT_EQ(result.media->size(), 2u) << c.name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both large strings.
        EXPECT_TRUE((*result.media)[0].bytes == frame) << c.name;
        EXPECT_EQ((*result.media)[0].ext, ".jpg") << c.name;
        EXPECT_EQ((*result.media)[1].bytes, "png bytes") << c.name;
        EXPECT_EQ((*result.media)[1].ext, std::nullopt) << c.name;
        EXPECT_EQ((*result.media)[1].name, "still") << c.name;
        ASSERT_TRUE(result.metrics) << c.name;
        EXPECT_EQ(result.metrics->costUsd, 0.04) << c.name;
    }
}

TEST_F(AiProxyTest, TransientFailuresAreSentAgainOnlyWhenTheCallerAllows) {
    // A fault hits one request only, so a single retry meets a working server. That is why one
    // retry means success and two requests, while none means failure and one.
    const struct {
        const char* name;
        Fault fault;
        int transientRetries;
        bool ok;
        std::size_t requests;
    } cases[] = {
        {"503, no retries", Fault::status(503, "busy"), 0, false, 1},
        {"503, one retry", Fault::status(503, "busy"), 1, true, 2},
        {"no answer, no retries", Fault::closeUnanswered(), 0, false, 1},
        {"no answer, one retry", Fault::closeUnanswered(), 1, true, 2},
    };
    // The server counts across rows, so the expected count is a running sum: 1, 3, 4, 6.
    std::size_t total = 0;
    for (const auto& c : cases) {
        server.failNext("/ai/vision_video", c.fault);
        std::optional<AiProxyResult> result;
        std::string error;
        // The exception is turned into text so that the loop goes on and the message shows up
        // beside the name of the row.
        try {
            result = runUntilDone(
                callAiProxy("vision_video", AiProxyBody{}, nullptr, {c.transientRetries}));
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(result.has_value(), c.ok) << c.name << ": " << error;
        if (result) {
            EXPECT_EQ(result->result["name"], "vision_video") << c.name;
        }
        total += c.requests;
        EXPECT_EQ(server.count("/ai/vision_video"), total) << c.name;
    }
}

TEST(Feedback, OnlyAStoredItemCountsAndNothingThrows) {
    // Only the boolean true counts as stored; the string "true" does not. A 401 also signals one
    // authentication failure, while the other errors just give false. A row sets a fault, an
    // answer or an unreachable address, never two of them.
    const struct {
        const char* name;
        std::optional<Fault> fault;
        std::optional<Answer> answer;
        bool unreachable;
        bool stored;
        int authFailures;
    } cases[] = {
        {"stored", {}, Answer::json(Json{{"ok", true}}), false, true, 0},
        {"not stored", {}, Answer::json(Json{{"ok", false}}), false, false, 0},
        {"ok is not a boolean", {}, Answer::json(Json{{"ok", "true"}}), false, false, 0},
        {"unreadable answer", {}, Answer::text("ok"), false, false, 0},
        {"refused", Fault::status(500, "down"), {}, false, false, 0},
        {"signed out", Fault::status(401), {}, false, false, 1},
        {"no answer", Fault::closeUnanswered(), {}, false, false, 0},
        {"unreachable", {}, {}, true, false, 0},
    };
    FeedbackPayload payload;
    payload.kind = FeedbackKind::Report;
    payload.note = "export stalls at 99%";
    payload.bundle.timeline = Json{{"tracks", Json::array()}};
    for (const auto& c : cases) {
        // A server for each row starts with no queued answers and a count of zero, so the check
        // for exactly one request holds for each row by itself.
        BackendServer server;
        BackendClientEnv env(c.unreachable ? unreachableBase() : server.base());
        int authFailures = 0;
        const Subscription watching = onAuthFailure([&] { ++authFailures; });
        if (c.fault) server.failNext("/telemetry/feedback", *c.fault);
        if (c.answer) server.enqueue("/telemetry/feedback", *c.answer);
        EXPECT_EQ(runUntilDone(submitFeedback(payload)), c.stored) << c.name;
        EXPECT_EQ(authFailures, c.authFailures) << c.name;
        // Nothing reached this row's server, so there is no request to count or compare.
        if (c.unreachable) continue;
        ASSERT_EQ(server.count("/telemetry/feedback"), 1u) << c.name;  // never sent twice
        // The body is compared as text, so a change in how the payload is written out would show
        // up here too.
        EXPECT_EQ(server.requestsTo("/telemetry/feedback")[0].body,
                  toJsonText(feedbackPayloadJson(payload), 0))
            << c.name;
    }
}

}  // namespace
}  // namespace reelmint::test
