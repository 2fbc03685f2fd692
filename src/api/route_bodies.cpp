/*
 * Translates between the client's structs and the JSON of the backend routes, keeping no state of
 * its own. Outgoing bodies leave most absent optional fields out, while a few keys are written in
 * any case. Incoming answers are read leniently: a wrong-typed field falls back to empty or
 * absent, and a top level that is not an object is refused for round and paid-call results.
 * Paid-call bodies are assembled as text rather than as one Json tree, and their answers go
 * through a separate bulk-string parser.
 */
#include "api/route_bodies.h"

#include <stdexcept>

#include "api/base64.h"
#include "api/bulk_json.h"
#include "api/json_fields.h"

namespace reelmint {
namespace {

using detail::member;
using detail::numberField;
using detail::textField;
using detail::textList;

void putText(Json& out, const char* key, const std::optional<std::string>& value) {
    // An absent value leaves the key out; it is not written as null.
    if (value) out[key] = *value;
}

void putNumber(Json& out, const char* key, const std::optional<double>& value) {
    if (value) out[key] = jsonNumber(*value);
}

Json roundInputJson(const RoundInput& input) {
    if (const auto* user = std::get_if<UserTextInput>(&input))
        return Json{{"user_text", user->userText}};
    const auto& answers = std::get<ToolResultsInput>(input);
    // Sent as [] when there are no results, while extra_texts is left out when absent.
    Json results = Json::array();
    for (const ToolResultItem& item : answers.toolResults)
        results.push_back(
            Json{{"call_id", item.callId}, {"name", item.name}, {"result", item.result}});
    Json out{{"tool_results", std::move(results)}};
    if (answers.extraTexts) out["extra_texts"] = *answers.extraTexts;
    return out;
}

Json attachmentJson(const InferenceAttachment& a) {
    Json out{{"kind", a.kind}, {"b64", a.b64}, {"caption", a.caption}};
    putNumber(out, "fps", a.fps);
    out["ext"] = a.ext;
    return out;
}

PendingCall readPendingCall(const Json& call) {
    PendingCall out;
    out.callId = textField(call, "call_id").value_or("");
    out.name = textField(call, "name").value_or("");
    // An object goes to `arguments`; another value, null included, is kept unchanged in
    // `argumentsAsSent`, so "arguments": "x" is not lost. A missing field sets neither.
    if (const Json* args = member(call, "arguments"); args && args->is_object())
        out.arguments = *args;
    else if (args)
        out.argumentsAsSent = *args;
    out.rationale = textField(call, "rationale");
    out.reasoningSummary = textList(call, "reasoning_summary");
    return out;
}

Usage readUsage(const Json& usage) {
    return Usage{numberField(usage, "input_tokens"), numberField(usage, "output_tokens"),
                 numberField(usage, "reasoning_tokens"), numberField(usage, "cost_usd")};
}

AiProxyFile readAiProxyFile(const Json& file) {
    AiProxyFile out;
    // get_ref reads the base64 text in place, without copying it. With no such text, `bytes` stays
    // as constructed.
    if (const Json* b64 = member(file, "b64"); b64 && b64->is_string())
        out.bytes = fromB64(b64->get_ref<const std::string&>());
    out.ext = textField(file, "ext");
    out.kind = textField(file, "kind");
    out.name = textField(file, "name");
    out.model = textField(file, "model");
    out.prompt = textField(file, "prompt");
    out.folder = textField(file, "folder");
    return out;
}

std::string_view feedbackKindName(FeedbackKind kind) {
    switch (kind) {
        case FeedbackKind::Up:
            return "up";
        case FeedbackKind::Down:
            return "down";
        case FeedbackKind::Report:
            return "report";
    }
    // A fallback for a value outside the cases above, which a cast could produce.
    return "up";
}

}  // namespace

Json inferBodyJson(const InferBody& body) {
    Json out{{"round_input", roundInputJson(body.roundInput)}};
    putText(out, "model", body.model);
    putText(out, "effort", body.effort);
    if (body.attachments) {
        Json list = Json::array();
        for (const InferenceAttachment& a : *body.attachments) list.push_back(attachmentJson(a));
        out["attachments"] = std::move(list);
    }
    putText(out, "project_id", body.projectId);
    putText(out, "transcript_id", body.transcriptId);
    // Written even when there is nothing to carry: with no requests the value is null, not a
    // missing key.
    out["transcript"] =
        body.transcriptRequests ? Json{{"requests", *body.transcriptRequests}} : Json();
    out["provider_snapshot"] = body.providerSnapshot;
    out["project"] = body.project;
    return out;
}

std::optional<RoundResultDTO> readRoundResult(const Json& value) {
    // The one refusal here; past this point missing texts become empty and calls that are not
    // objects are skipped.
    if (!value.is_object()) return std::nullopt;
    RoundResultDTO out;
    out.kind = textField(value, "kind").value_or("");
    out.finalText = textField(value, "final_text").value_or("");
    out.error = textField(value, "error").value_or("");
    if (const Json* calls = member(value, "pending_calls"); calls && calls->is_array())
        for (const Json& call : *calls)
            if (call.is_object()) out.pendingCalls.push_back(readPendingCall(call));
    if (const Json* usage = member(value, "usage"); usage && usage->is_object())
        out.usage = readUsage(*usage);
    // A null snapshot is accepted and copied as null; a text, number or list leaves the default.
    if (const Json* snapshot = member(value, "provider_snapshot");
        snapshot && (snapshot->is_object() || snapshot->is_null()))
        out.providerSnapshot = *snapshot;
    return out;
}

RoundDelta readRoundDelta(const Json& value) {
    // member() gives nothing for a non-object, so such a value yields two empty texts.
    return RoundDelta{textField(value, "kind").value_or(""), textField(value, "text").value_or("")};
}

std::string aiProxyBodyText(const AiProxyBody& body) {
    // Adds up padded base64 lengths, so the reserve below has room for the media up front: 4 bytes
    // give (4 + 2) / 3 * 4 = 8 characters. The division must come before the multiplication.
    std::size_t mediaBytes = 0;
    if (body.media)
        for (const auto& [key, file] : *body.media) mediaBytes += (file.bytes.size() + 2) / 3 * 4;
    const std::string args = toJsonText(body.args, 0);
    std::string out;
    out.reserve(args.size() + mediaBytes + 256);
    out += "{\"args\":";
    out += args;
    if (body.media) {
        // Written by hand: base64 needs no escaping, so the media goes straight from the
        // encoder into the body instead of through a JSON value and its writer.
        out += ",\"media\":{";
        bool first = true;
        for (const auto& [key, file] : *body.media) {
            if (!first) out.push_back(',');
            first = false;
            // Keys and extensions go through the JSON writer because, unlike base64, they may need
            // escaping.
            out += toJsonText(Json(key), 0);
            out += ":{\"b64\":\"";
            appendB64(out, file.bytes);
            out.push_back('"');
            if (file.ext) {
                out += ",\"ext\":";
                out += toJsonText(Json(*file.ext), 0);
            }
            out.push_back('}');
        }
        out.push_back('}');
    }
    // Gathered in a Json first so absent ids drop out. The keys are the two literals here, so they
    // can be written unescaped.
    Json ids = Json::object();
    putText(ids, "project_id", body.projectId);
    putText(ids, "transcript_id", body.transcriptId);
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        out += ",\"" + it.key() + "\":";
        out += toJsonText(it.value(), 0);
    }
    out.push_back('}');
    return out;
}

AiProxyResult readAiProxyResult(std::string text) {
    std::optional<Json> parsed = detail::parseJsonWithBulkStrings(std::move(text));
    if (!parsed || !parsed->is_object())
        throw std::runtime_error("the server's answer is not a paid-call result");
    AiProxyResult out;
    if (const Json* result = member(*parsed, "result"); result && result->is_object())
        out.result = std::move((*parsed)["result"]);
    if (const Json* media = member(*parsed, "media"); media && media->is_array()) {
        // Set before the loop, so an empty list stays distinct from an answer without media.
        out.media.emplace();
        for (const Json& file : *media)
            if (file.is_object()) out.media->push_back(readAiProxyFile(file));
    }
    if (const Json* metrics = member(*parsed, "metrics"); metrics && metrics->is_object())
        out.metrics = AiProxyMetrics{numberField(*metrics, "cost_usd")};
    return out;
}

Json feedbackPayloadJson(const FeedbackPayload& payload) {
    Json out{{"kind", feedbackKindName(payload.kind)}};
    putText(out, "transcript_id", payload.transcriptId);
    putText(out, "project_id", payload.projectId);
    putText(out, "note", payload.note);
    putText(out, "request_id", payload.requestId);
    // The bundle key is written even when no part is present, then as {}.
    Json bundle = Json::object();
    if (payload.bundle.transcript) bundle["transcript"] = *payload.bundle.transcript;
    if (payload.bundle.timeline) bundle["timeline"] = *payload.bundle.timeline;
    if (payload.bundle.manifests) bundle["manifests"] = *payload.bundle.manifests;
    out["bundle"] = std::move(bundle);
    return out;
}

}  // namespace reelmint
