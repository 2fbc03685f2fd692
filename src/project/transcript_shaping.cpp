/*
 * Converts stored transcript requests into turns and back, and derives from turns the history of a
 * model round, the tool calls still owed a result, the undo flags and the session figures.
 * mapRequests is the reading side; both buildRequests and transcriptForRound write through
 * requestOf, so the saved file and the sent history share one layout. Stored JSON is read through
 * small typed helpers that give a fallback for a missing or mistyped field instead of throwing.
 * Nothing is kept between calls, and timeline snapshots pass through as shared pointers, not as
 * JSON.
 */
#include "project/transcript_shaping.h"

#include <algorithm>
#include <set>
#include <utility>

namespace reelmint {

namespace {

constexpr const char* NOT_RUN = "not run — the app closed before this tool call finished";

// The member `key` of `object` when it is an object and the member has the wanted type;
// nullptr otherwise, so a field of the wrong type reads as absent.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    // The pointer leads into `object`, so it is good only while that object lives unchanged. A
    // member holding JSON null is found too; the caller's own type check turns it into a fallback.
    return it == object.end() ? nullptr : &*it;
}

std::string textOr(const Json* value, std::string fallback = {}) {
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

std::optional<std::string> optionalText(const Json* value) {
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

// Only a boolean true marks a preview; 1 or "true" does not.
bool isPartial(const Json& part) {
    const Json* partial = member(part, "partial");
    return partial && partial->is_boolean() && partial->get<bool>();
}

bool hasKind(const Json& part, std::string_view kind) {
    const Json* value = member(part, "kind");
    return value && value->is_string() && value->get_ref<const std::string&>() == kind;
}

Attachment attachmentOf(const Json& record) {
    std::optional<std::string> caption = optionalText(member(record, "caption"));
    // `name` serves only when `caption` is missing or not a string; an empty caption still wins.
    // requestOf writes just `caption`, so a record that had only `name` comes back with that text
    // as its caption.
    if (!caption) caption = optionalText(member(record, "name"));
    return {textOr(member(record, "path")), optionalText(member(record, "kind")),
            std::move(caption)};
}

// The stored checkpoint without the placeholders of snapshots the turn no longer holds, so
// an absent timeline is omitted rather than written as null.
Json checkpointFields(const Turn& turn) {
    if (!turn.storedCheckpoint.is_object()) {
        // Null, the value of a new turn, becomes {} so that the request gets a checkpoint object.
        // Any other non-object, such as 5, goes back as it was read.
        return turn.storedCheckpoint.is_null() ? Json::object() : turn.storedCheckpoint;
    }
    Json checkpoint = turn.storedCheckpoint;
    for (const char* key : {CHECKPOINT_TIMELINE_KEY, CHECKPOINT_TIMELINE_AFTER_KEY}) {
        auto it = checkpoint.find(key);
        // Only null is dropped: a stored timeline that never became a snapshot is still real data
        // here and must survive the rewrite.
        if (it != checkpoint.end() && it->is_null()) checkpoint.erase(it);
    }
    return checkpoint;
}

// Builds one request from a turn. `keepPart` is asked about each part that is not a preview, and a
// false answer leaves that part out of the response.
template <class KeepPart>
TranscriptRequestPtr requestOf(const Turn& turn, KeepPart&& keepPart) {
    Json attachments = Json::array();
    for (const Attachment& attachment : turn.attachments) {
        Json record = {{"path", attachment.path}};
        if (attachment.kind) record["kind"] = *attachment.kind;
        if (attachment.caption) record["caption"] = *attachment.caption;
        attachments.push_back(std::move(record));
    }
    Json response = Json::array();
    for (const TranscriptPart& part : turn.parts) {
        if (isPartial(part) || !keepPart(part)) continue;
        Json& kept = response.emplace_back(part);
        // The flag can only be false or a non-boolean by now. It is erased from the copy, so the
        // turn's own part keeps it.
        if (kept.is_object()) kept.erase("partial");
    }
    Json fields = {{"id", turn.id},
                   {"message", {{"text", turn.userText}, {"attachments", std::move(attachments)}}},
                   {"response", std::move(response)},
                   {"checkpoint", checkpointFields(turn)},
                   {"undone", turn.undone}};
    return TranscriptRequest::make(std::move(fields), turn.checkpoint, turn.timelineAfter);
}

double numberOr(const Json& base, const char* key, double fallback) {
    const Json* value = member(base, key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

bool flagOr(const Json& base, const char* key, bool fallback) {
    const Json* value = member(base, key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

}  // namespace

std::string_view approvalModeName(ApprovalMode mode) {
    // localSession compares stored text with these same two names, so a renamed mode must change
    // in both places.
    return mode == ApprovalMode::Autopilot ? "autopilot" : "default";
}

Json SessionState::toJson() const {
    Json out = {{"cost_usd", costUsd},
                {"input_tokens", inputTokens},
                {"context_tokens", contextTokens},
                {"output_tokens", outputTokens},
                {"reasoning_tokens", reasoningTokens},
                {"approval_mode", approvalModeName(approvalMode)},
                {"finished", finished},
                {"pending", pending}};
    // Left out when there is none, which localSession reads back as none.
    if (finalMp4) out["final_mp4"] = *finalMp4;
    out["can_undo"] = canUndo;
    out["can_redo"] = canRedo;
    return out;
}

std::string callIdText(const Json& callId) {
    if (callId.is_string()) return callId.get<std::string>();
    // The number's JSON text, so 7 and "7" match each other, while 7.0 gives "7.0" and matches
    // neither.
    if (callId.is_number()) return callId.dump();
    return {};
}

std::vector<Turn> mapRequests(const std::vector<TranscriptRequestPtr>& requests) {
    std::vector<Turn> turns;
    turns.reserve(requests.size());
    for (const TranscriptRequestPtr& request : requests) {
        // Skipped requests leave no gap, so a turn's index can differ from its request's index.
        if (!request || !request->fields().is_object()) continue;
        const Json& fields = request->fields();
        Turn& turn = turns.emplace_back();
        turn.id = textOr(member(fields, "id"));
        const Json* message = member(fields, "message");
        turn.userText = message ? textOr(member(*message, "text")) : std::string();
        if (const Json* attachments = message ? member(*message, "attachments") : nullptr;
            attachments && attachments->is_array()) {
            for (const Json& record : *attachments)
                if (record.is_object()) turn.attachments.push_back(attachmentOf(record));
        }
        if (const Json* response = member(fields, "response"); response && response->is_array()) {
            for (const Json& part : *response)
                if (part.is_object()) turn.parts.push_back(part);
        }
        // A new Turn starts as Streaming, which would show a stored answer as still arriving.
        turn.status = TurnStatus::Done;
        turn.checkpoint = request->timeline();
        turn.timelineAfter = request->timelineAfter();
        if (const Json* undone = member(fields, "undone"); undone && undone->is_boolean())
            turn.undone = undone->get<bool>();
        if (const Json* checkpoint = member(fields, "checkpoint"))
            turn.storedCheckpoint = *checkpoint;
    }
    return turns;
}

std::vector<TranscriptRequestPtr> buildRequests(const std::vector<Turn>& turns) {
    std::vector<TranscriptRequestPtr> requests;
    requests.reserve(turns.size());
    for (const Turn& turn : turns)
        requests.push_back(requestOf(turn, [](const Json&) { return true; }));
    return requests;
}

std::vector<Json> unansweredCalls(const std::vector<Turn>& turns) {
    std::vector<Json> owed;
    if (turns.empty()) return owed;
    const Turn& last = turns.back();
    std::set<std::string> answered;
    // Results are collected before any call is looked at, so their order among the parts does not
    // matter: calls a, b, c with a result for b leave a and c owed. The hasKind test comes first
    // because `value` throws on a part that is not an object.
    for (const TranscriptPart& part : last.parts)
        if (hasKind(part, "tool_result"))
            answered.insert(callIdText(part.value("call_id", Json())));
    for (const TranscriptPart& part : last.parts) {
        if (!hasKind(part, "tool_call")) continue;
        std::string callId = callIdText(part.value("call_id", Json()));
        // A call without a usable id is passed over, since no result could be matched to it.
        if (callId.empty() || answered.count(callId)) continue;
        owed.push_back({{"call_id", std::move(callId)},
                        {"name", textOr(member(part, "name"))},
                        {"result", {{"ok", false}, {"error", NOT_RUN}}}});
    }
    return owed;
}

RoundTranscript transcriptForRound(std::vector<TranscriptRequestPtr> base, const Json& roundInput,
                                   const std::vector<Turn>& turns) {
    // The member's presence alone decides, whatever its value, and `turns` is then ignored.
    if (member(roundInput, "user_text")) return {std::move(base)};
    std::set<std::string> carried;
    if (const Json* results = member(roundInput, "tool_results"); results && results->is_array()) {
        for (const Json& result : *results)
            if (const Json* id = member(result, "call_id")) carried.insert(callIdText(*id));
    }
    RoundTranscript round;
    round.requests.reserve(turns.size());
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const bool last = i + 1 == turns.size();
        round.requests.push_back(requestOf(turns[i], [&](const Json& part) {
            // If the last turn holds results a and b and the round carries b, the history keeps a
            // and both calls; b's result would otherwise reach the model twice. Earlier turns are
            // never filtered.
            if (!last || !hasKind(part, "tool_result")) return true;
            const Json* id = member(part, "call_id");
            return !id || !carried.count(callIdText(*id));
        }));
    }
    return round;
}

UndoFlags undoFlags(const std::vector<Turn>& turns) {
    const bool canUndo =
        std::any_of(turns.begin(), turns.end(), [](const Turn& turn) { return !turn.undone; });
    // Redo looks at the last turn alone: undone marks of false, true allow both undo and redo,
    // false, false only undo, and no turns neither.
    return {canUndo, !turns.empty() && turns.back().undone};
}

SessionState localSession(const std::vector<Turn>& turns, ApprovalMode mode, const Json& base) {
    SessionState state;
    state.costUsd = numberOr(base, "cost_usd", 0);
    state.inputTokens = numberOr(base, "input_tokens", 0);
    state.contextTokens = numberOr(base, "context_tokens", 0);
    state.outputTokens = numberOr(base, "output_tokens", 0);
    state.reasoningTokens = numberOr(base, "reasoning_tokens", 0);
    const std::string stored = textOr(member(base, "approval_mode"));
    // A stored mode wins over `mode`, which applies only when the stored text is neither of the
    // two exact names.
    state.approvalMode = stored == "autopilot" ? ApprovalMode::Autopilot
                         : stored == "default" ? ApprovalMode::Default
                                               : mode;
    // With a null base these fallbacks describe an idle conversation: finished, and nothing
    // waiting for approval.
    state.finished = flagOr(base, "finished", true);
    state.pending = flagOr(base, "pending", false);
    state.finalMp4 = optionalText(member(base, "final_mp4"));
    // Stored `can_undo` and `can_redo` are not read; the flags are worked out anew so they cannot
    // disagree with the turns.
    const UndoFlags flags = undoFlags(turns);
    state.canUndo = flags.canUndo;
    state.canRedo = flags.canRedo;
    return state;
}

}  // namespace reelmint
