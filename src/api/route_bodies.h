// The bodies of the backend's model-round, usage, paid-call and feedback routes. Requests
// are built as JSON with the fields in the order the server documents them; answers are
// read tolerantly: a missing field, or one of the wrong type, reads as its default, and
// numbers come only from JSON numbers.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/json.h"

namespace reelmint {

// ---- Model round request (POST /inference and /inference/stream) ----

struct ToolResultItem {
    std::string callId;
    std::string name;
    Json result = Json::object();  // the tool's result as the model sees it
};

// The first round of a turn when nothing is owed.
struct UserTextInput {
    std::string userText;
};
// A round answering the previous round's tool calls; a user message that comes with them
// travels as the one extra text (a round carrying results ignores `user_text`).
struct ToolResultsInput {
    std::vector<ToolResultItem> toolResults;
    std::optional<std::vector<std::string>> extraTexts;
};
using RoundInput = std::variant<UserTextInput, ToolResultsInput>;

struct InferenceAttachment {
    std::string kind = "image";
    std::string b64;  // the file's bytes (toB64)
    std::string caption;
    std::optional<double> fps;
    std::string ext;  // with its dot, or empty
};

struct InferBody {
    RoundInput roundInput = UserTextInput{};
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::vector<InferenceAttachment>> attachments;
    std::optional<std::string> projectId;     // for the server's error reports only
    std::optional<std::string> transcriptId;  // idem
    // The conversation's requests, sent as {requests: [...]}; nothing sends null.
    std::optional<Json> transcriptRequests;
    Json providerSnapshot = nullptr;  // the previous round's; null starts a fresh chain
    Json project = nullptr;           // {settings: {...}} or null
};

Json inferBodyJson(const InferBody& body);

// ---- Model round answer ----

struct PendingCall {
    std::string callId;
    std::string name;
    Json arguments = Json::object();
    // `arguments` as sent when it was there but not an object (a string, a list, null), so
    // the tool's checkpoint can refuse it instead of the tool running with no arguments.
    std::optional<Json> argumentsAsSent;
    std::optional<std::string> rationale;
    std::optional<std::vector<std::string>> reasoningSummary;
};

struct Usage {
    std::optional<double> inputTokens;
    std::optional<double> outputTokens;
    std::optional<double> reasoningTokens;
    std::optional<double> costUsd;
};

struct RoundResultDTO {
    std::string kind;  // "text", "tool_calls" or "error"; empty when the answer has none
    std::string finalText;
    std::string error;
    std::vector<PendingCall> pendingCalls;  // in the model's order
    std::optional<Usage> usage;
    // nullopt when absent; else the refreshed token (an object) or null.
    std::optional<Json> providerSnapshot;
};

// Nothing when the value is not an object: that is no round at all.
std::optional<RoundResultDTO> readRoundResult(const Json& value);

// One "delta" of a streamed round: kind "text" or "reasoning" adds to what is shown, "reset"
// takes back everything shown for the round so far.
struct RoundDelta {
    std::string kind;
    std::string text;
};
RoundDelta readRoundDelta(const Json& value);

// ---- Credits (GET /usage) ----

struct UsageState {
    bool metered = false;
    double used = 0;
    double limit = 0;
    double remaining = 0;
    bool over = false;
    bool operator==(const UsageState&) const = default;
};

// ---- Paid AI proxy (POST /ai/<name>) ----

struct AiProxyMedia {
    std::string bytes;  // sent as base64
    std::optional<std::string> ext;
};

struct AiProxyBody {
    Json args = Json::object();
    // Key and media, in the order given.
    std::optional<std::vector<std::pair<std::string, AiProxyMedia>>> media;
    std::optional<std::string> projectId;
    std::optional<std::string> transcriptId;
};

// The body as sent, the media encoded on the way. Heavy for large media: run it on the pool.
std::string aiProxyBodyText(const AiProxyBody& body);

// A file the call generated.
struct AiProxyFile {
    std::optional<std::string> bytes;  // nothing when the answer's base64 was missing or unreadable
    std::optional<std::string> ext;
    std::optional<std::string> kind;
    std::optional<std::string> name;
    std::optional<std::string> model;
    std::optional<std::string> prompt;
    std::optional<std::string> folder;
};

struct AiProxyMetrics {
    std::optional<double> costUsd;
};

struct AiProxyResult {
    Json result = Json::object();  // the call's own result; ok false and error when refused
    std::optional<std::vector<AiProxyFile>> media;
    std::optional<AiProxyMetrics> metrics;
};

// Parses and decodes an answer text. Throws when it is not a JSON object. Heavy for large
// media: run it on the pool.
AiProxyResult readAiProxyResult(std::string text);

// ---- Feedback (POST /telemetry/feedback) ----

enum class FeedbackKind { Up, Down, Report };

// The diagnostic snapshot; never media bytes.
struct FeedbackBundle {
    std::optional<Json> transcript;
    std::optional<Json> timeline;
    std::optional<Json> manifests;  // name -> JSON
};

struct FeedbackPayload {
    FeedbackKind kind = FeedbackKind::Up;
    std::optional<std::string> transcriptId;
    std::optional<std::string> projectId;
    std::optional<std::string> note;
    std::optional<std::string> requestId;
    FeedbackBundle bundle;
};

Json feedbackPayloadJson(const FeedbackPayload& payload);

}  // namespace reelmint
