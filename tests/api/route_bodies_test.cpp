// Building the route bodies in their field order and reading answers tolerantly.
#include "api/route_bodies.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/base64.h"
#include "api/bulk_json.h"

namespace reelmint::test {
namespace {

// Gives the keys in iteration order, which is the order they were inserted in. Comparing this list
// checks the order of the fields as well as their presence.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(RouteBodies, AModelRoundIsBuiltInTheServersFieldOrder) {
    // Only the input is set. The transcript, snapshot and project are then written as null, while
    // the model, effort, attachments and ids are left out altogether.
    InferBody first;
    first.roundInput = UserTextInput{"cut the intro"};
    EXPECT_EQ(toJsonText(inferBodyJson(first), 0),
              R"({"round_input":{"user_text":"cut the intro"},"transcript":null,)"
              R"("provider_snapshot":null,"project":null})");

    InferBody next;
    next.roundInput = ToolResultsInput{
        {{"c1", "list_clips", Json{{"ok", true}}}, {"c2", "trim", Json{{"ok", false}}}},
        std::vector<std::string>{"and make it shorter"}};
    next.model = "gpt-5.4";
    next.effort = "low";
    // Keeps the defaults for what isn't set: it is written as an image with an empty caption and
    // without an fps field. The clip below sets all five.
    InferenceAttachment frame;
    frame.b64 = "AAAA";
    frame.ext = ".jpg";
    InferenceAttachment clip{"video", "BBBB", "the intro", 2.5, ".mp4"};
    next.attachments = std::vector<InferenceAttachment>{frame, clip};
    next.projectId = "p1";
    next.transcriptId = "t1";
    // Set as a bare array but sent wrapped, as {"requests": [...]}, under the name "transcript".
    next.transcriptRequests = Json::array({Json{{"user_text", "hi"}}});
    next.providerSnapshot = Json{{"chain", "x"}};
    next.project = Json{{"settings", {{"fps", 30}}}};
    const Json body = inferBodyJson(next);
    EXPECT_EQ(keys(body), (std::vector<std::string>{"round_input", "model", "effort", "attachments",
                                                    "project_id", "transcript_id", "transcript",
                                                    "provider_snapshot", "project"}));
    EXPECT_EQ(toJsonText(body["round_input"], 0),
              R"({"tool_results":[{"call_id":"c1","name":"list_clips","result":{"ok":true}},)"
              R"({"call_id":"c2","name":"trim","result":{"ok":false}}],)"
              R"("extra_texts":["and make it shorter"]})");
    EXPECT_EQ(toJsonText(body["attachments"], 0),
              R"([{"kind":"image","b64":"AAAA","caption":"","ext":".jpg"},)"
              R"({"kind":"video","b64":"BBBB","caption":"the intro","fps":2.5,"ext":".mp4"}])");
    EXPECT_EQ(body["transcript"], (Json{{"requests", Json::array({Json{{"user_text", "hi"}}})}}));
}

TEST(RouteBodies, ARoundAnswerReadsMissingAndMistypedFieldsAsTheirDefaults) {
    // Mixes good fields with missing, null and mistyped ones. A bad field must fall back to its
    // default without costing the rest of the answer.
    const auto round = readRoundResult(*parseJson(R"({
        "kind": "tool_calls", "final_text": 3, "error": null,
        "pending_calls": [
            {"call_id": "c1", "name": "trim", "arguments": {"clip": "a"}, "rationale": "short",
             "reasoning_summary": ["look", 7, "cut"]},
            "not a call",
            {"call_id": 9, "arguments": "{\"clip\": 1}"}
        ],
        "usage": {"input_tokens": 120, "output_tokens": "8", "cost_usd": 0.25},
        "provider_snapshot": null})"));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->kind, "tool_calls");
    EXPECT_EQ(round->finalText, "");
    EXPECT_EQ(round->error, "");
    // Two of the three entries remain. The string is dropped because it isn't an object, while the
    // object with a numeric call_id is kept with an empty id.
    ASSERT_EQ(round->pendingCalls.size(), 2u);
    const PendingCall& trim = round->pendingCalls[0];
    EXPECT_EQ(trim.callId, "c1");
    EXPECT_EQ(trim.arguments, (Json{{"clip", "a"}}));
    EXPECT_EQ(trim.argumentsAsSent, std::nullopt);
    EXPECT_EQ(trim.rationale, "short");
    // The 7 in the middle is skipped and the texts around it keep their order.
    EXPECT_EQ(trim.reasoningSummary, (std::vector<std::string>{"look", "cut"}));
    const PendingCall& odd = round->pendingCalls[1];
    EXPECT_EQ(odd.callId, "");
    EXPECT_EQ(odd.name, "");
    // Arguments sent as a string aren't parsed, even when the string spells valid JSON. The call
    // gets an empty object, and the string is kept apart in argumentsAsSent, which stays empty for
    // the well-formed call above.
    EXPECT_EQ(odd.arguments, Json::object());
    EXPECT_EQ(odd.argumentsAsSent, Json("{\"clip\": 1}"));  // kept for the tool's checkpoint
    EXPECT_EQ(odd.rationale, std::nullopt);
    ASSERT_TRUE(round->usage);
    EXPECT_EQ(round->usage->inputTokens, 120);
    EXPECT_EQ(round->usage->outputTokens, std::nullopt);  // numbers only from JSON numbers
    EXPECT_EQ(round->usage->costUsd, 0.25);
    ASSERT_TRUE(round->providerSnapshot);  // null is kept apart from absent
    EXPECT_TRUE(round->providerSnapshot->is_null());

    // A snapshot that is neither an object nor null counts as absent, and so does a usage that
    // isn't an object. The round itself is still read, with an empty kind.
    const auto bare = readRoundResult(Json{{"provider_snapshot", "stale"}, {"usage", 4}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->kind, "");
    EXPECT_TRUE(bare->pendingCalls.empty());
    EXPECT_FALSE(bare->usage);
    EXPECT_FALSE(bare->providerSnapshot);
    // An answer that isn't an object at the top is the case that yields no round at all.
    EXPECT_FALSE(readRoundResult(Json::array()));
    EXPECT_FALSE(readRoundResult(Json("text")));

    EXPECT_EQ(readRoundDelta(Json{{"kind", "reset"}}).kind, "reset");
    // A delta has no such failure case: a payload that isn't an object reads as a delta with empty
    // text.
    EXPECT_EQ(readRoundDelta(Json("raw")).text, "");
}

TEST(RouteBodies, AProxyBodyCarriesItsMediaAsBase64InOrder) {
    AiProxyBody body;
    body.args = Json{{"prompt", "a \"cat\"\n"}, {"media_keys", {"z", "a"}}};
    body.media.emplace();
    // The length is given explicitly because the first byte is NUL, which would otherwise end the
    // string at once. The bytes 00 FF 10 encode to "AP8Q".
    body.media->push_back({"z", AiProxyMedia{std::string("\x00\xff\x10", 3), ".png"}});
    // Three edge cases in one entry: a key with quotes that must be escaped, empty bytes that
    // still give a "b64" field, and a missing extension that is left out instead of being written
    // as null.
    body.media->push_back({"a \"quoted\" ✂", AiProxyMedia{"", std::nullopt}});
    body.transcriptId = "t9";
    const std::string text = aiProxyBodyText(body);
    // The body is produced as text, so parsing it back is what shows that its escaping is valid
    // JSON.
    const std::optional<Json> sent = parseJson(text);
    ASSERT_TRUE(sent) << text;
    EXPECT_EQ(keys(*sent), (std::vector<std::string>{"args", "media", "transcript_id"}));
    EXPECT_EQ((*sent)["args"], body.args);
    EXPECT_EQ(keys((*sent)["media"]), (std::vector<std::string>{"z", "a \"quoted\" ✂"}));
    EXPECT_EQ((*sent)["media"]["z"], (Json{{"b64", "AP8Q"}, {"ext", ".png"}}));
    EXPECT_EQ((*sent)["media"]["a \"quoted\" ✂"], (Json{{"b64", ""}}));
    EXPECT_EQ((*sent)["transcript_id"], "t9");

    // Args that were never set are still written as an empty object, while unset media and ids are
    // left out.
    AiProxyBody plain;
    plain.projectId = "p1";
    EXPECT_EQ(aiProxyBodyText(plain), R"({"args":{},"project_id":"p1"})");
}

TEST(RouteBodies, AProxyAnswerGivesBackTheGeneratedFilesBytes) {
    // Large enough that its base64 is set aside while the rest is parsed.
    std::string video(200 * 1024, '\0');
    // The byte values run through 0 to 250 and repeat after 251 bytes, starting 0, 31, 62. Lost or
    // shifted bytes would therefore show in the comparison, which they wouldn't in a block of
    // zeros.
    for (std::size_t i = 0; i < video.size(); ++i) video[i] = char(i * 31 % 251);
    const std::string b64 = toB64(video);
    // Guards the purpose of the test: 204800 bytes give 273068 characters of base64. If the
    // threshold were raised above that, the special path would no longer run and the checks below
    // would pass without testing it.
    ASSERT_GE(b64.size(), detail::BULK_STRING_MIN_BYTES);
    // The same long text appears twice with different expectations: in "result" it must come back
    // as a string, in "media" as decoded bytes. The spaces around the colon and before the comma
    // check that the scan doesn't depend on compact JSON.
    const std::string answer =
        R"({"result":{"ok":true,"echo":")" + b64 + R"(","n":[1,2]},)" + R"("media":[{"b64" : ")" +
        b64 + R"(", "ext":".mp4","kind":"video",)" + R"("name":null,"model":"m1","prompt":7},)" +
        R"({"b64":"not base64!"},"junk",{"ext":".png"},)" +
        R"({"b64":"aGk=","folder":"gen"}],"metrics":{"cost_usd":1.5}})";
    const AiProxyResult result = readAiProxyResult(answer);
    EXPECT_EQ(result.result, (Json{{"ok", true}, {"echo", b64}, {"n", {1, 2}}}));
    ASSERT_TRUE(result.media);
    // Five entries were sent. Only "junk" is dropped, since it isn't an object, so the entries
    // after it move up by one.
    ASSERT_EQ(result.media->size(), 4u);
    const AiProxyFile& file = (*result.media)[0];
    EXPECT_EQ(file.bytes, video);
    EXPECT_EQ(file.ext, ".mp4");
    EXPECT_EQ(file.kind, "video");
    EXPECT_EQ(file.name, std::nullopt);
    EXPECT_EQ(file.model, "m1");
    EXPECT_EQ(file.prompt, std::nullopt);
    EXPECT_EQ((*result.media)[1].bytes, std::nullopt);  // unreadable base64 keeps the entry
    EXPECT_EQ((*result.media)[2].bytes, std::nullopt);
    EXPECT_EQ((*result.media)[2].ext, ".png");
    EXPECT_EQ((*result.media)[3].bytes, "hi");
    EXPECT_EQ((*result.media)[3].folder, "gen");
    ASSERT_TRUE(result.metrics);
    EXPECT_EQ(result.metrics->costUsd, 1.5);

    const AiProxyResult bare = readAiProxyResult(R"({"result":"done"})");
    // A result that isn't an object is read as an empty one, without an error.
    EXPECT_EQ(bare.result, Json::object());
    EXPECT_FALSE(bare.media);
    EXPECT_FALSE(bare.metrics);
    // Tolerance ends at the outermost level: text that isn't a JSON object or breaks off halfway
    // throws instead of giving an empty result.
    EXPECT_THROW(readAiProxyResult("[1]"), std::runtime_error);
    EXPECT_THROW(readAiProxyResult("{\"result\": "), std::runtime_error);
}

TEST(RouteBodies, SettingLongTextsAsideReadsExactlyWhatTheJsonReaderReads) {
    // Three characters over the threshold, made of a letter that base64 allows, so the text
    // qualifies for being set aside by its length and its alphabet.
    const std::string big(detail::BULK_STRING_MIN_BYTES + 3, 'Q');
    const std::string cases[] = {
        // Values anywhere, beside short strings and escapes.
        R"({"a":[")" + big + R"(","x\"y",")" + big + R"(="],"b":{"c":")" + big + R"("}})",
        // A long key stays a key.
        R"({")" + big + R"(" : 1, "k":")" + big + R"("})",
        // The text already spells a NUL: read as it stands.
        R"({"nul":"\u0000","v":")" + big + R"("})",
        R"({"nul":"\u00001","v":")" + big + R"("})",
        // A long text that is not base64, and one inside an escaped quote's string.
        R"({"s":")" + big + R"( and more","t":"\")" + big + R"("})",
        // Not JSON at all, before and after the long text.
        R"({"v":")" + big + R"(",})",
        R"({"v":")" + big,
    };
    for (const std::string& text : cases) {
        // The plain reader is the reference. The fast one must give an equal value for what parses
        // and must also refuse what the plain one refuses, as with the trailing comma and the
        // unfinished string.
        const std::optional<Json> fast = detail::parseJsonWithBulkStrings(text);
        const std::optional<Json> plain = parseJson(text);
        ASSERT_EQ(fast.has_value(), plain.has_value()) << text.substr(0, 40);
        if (plain) {
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both values on a failure,
            // long strings included. The message shows just the first 40 characters for the same
            // reason.
            EXPECT_TRUE(*fast == *plain) << text.substr(0, 40);
        }
    }
}

TEST(RouteBodies, FeedbackIsBuiltInTheServersFieldOrder) {
    // The fields are set in a different order from the one expected in the text, so the order has
    // to come from the builder and not from the caller.
    FeedbackPayload report;
    report.kind = FeedbackKind::Report;
    report.requestId = "r1";
    report.note = "the preview froze";
    report.projectId = "p1";
    report.transcriptId = "t1";
    report.bundle.manifests = Json{{"library", Json::object()}};
    report.bundle.transcript = Json::array();
    EXPECT_EQ(toJsonText(feedbackPayloadJson(report), 0),
              R"({"kind":"report","transcript_id":"t1","project_id":"p1",)"
              R"("note":"the preview froze","request_id":"r1",)"
              R"("bundle":{"transcript":[],"manifests":{"library":{}}}})");
    // Unset ids and the note are left out, but the bundle is written even when it is empty.
    FeedbackPayload down;
    down.kind = FeedbackKind::Down;
    EXPECT_EQ(toJsonText(feedbackPayloadJson(down), 0), R"({"kind":"down","bundle":{}})");
}

}  // namespace
}  // namespace reelmint::test
