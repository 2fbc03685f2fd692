/*
 * Runs an assistant turn as coroutines: input goes to the model through sendRounds(), the calls it
 * asks for fill batch_, drive() works that batch from the front, and the answers gathered in
 * results_ become the next round's input. A pause is a plain return that leaves batch_,
 * decisions_, results_ and pendingAtts_ in place, and decide() or continueRun() later picks the
 * work up again through resume(). A call leaves batch_ only once it is answered or handed over by
 * takeUnsentResults(), so the model gets a reply for what it asked.
 */
#include "agent/turn_runner.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "agent/tool_result_cleaning.h"
#include "contract/tool_classes.h"
#include "lib/tovel_error.h"

namespace reelmint {

namespace {

// The arguments as the model sent them: a value that is not an object reaches the tool's
// checkpoint, which refuses it.
Json argsOf(const PendingCall& call) {
    return call.argumentsAsSent ? *call.argumentsAsSent : call.arguments;
}

Json callEvent(const PendingCall& call) {
    return {{"call_id", call.callId}, {"name", call.name}, {"args", argsOf(call)}};
}

}  // namespace

int continueCap(ApprovalMode mode) {
    return mode == ApprovalMode::Autopilot ? CONTINUE_CAP_AUTOPILOT : CONTINUE_CAP_DEFAULT;
}

// The coroutines below call shared_from_this(), which needs a shared_ptr to own the runner
// already.
std::shared_ptr<ClientTurnRunner> ClientTurnRunner::create(LoopDeps deps) {
    return std::shared_ptr<ClientTurnRunner>(new ClientTurnRunner(std::move(deps)));
}

ClientTurnRunner::ClientTurnRunner(LoopDeps deps) : deps_(std::move(deps)) {}

// The front of the batch, not necessarily the call that waits for approval. The pointer goes stale
// as soon as batch_ changes.
const PendingCall* ClientTurnRunner::pending() const {
    return batch_.empty() ? nullptr : &batch_.front();
}

// Carried results take precedence: they form the input, and the user's text rides along as an
// extra only when it is not empty. With nothing carried, the text is sent even if empty.
QCoro::Task<void> ClientTurnRunner::start(std::string userText,
                                          std::vector<ToolResultItem> carried) {
    const auto self = shared_from_this();
    // Media left over from an abandoned round must not go out with this turn.
    pendingAtts_.clear();
    deps_.emit("turn_start", Json::object());
    RoundInput input;
    if (carried.empty()) {
        input = UserTextInput{std::move(userText)};
    } else {
        std::vector<std::string> extra;
        if (!userText.empty()) extra.push_back(std::move(userText));
        input = ToolResultsInput{std::move(carried), std::move(extra)};
    }
    auto sending = sendRounds(std::move(input), {});
    co_await std::move(sending);
}

QCoro::Task<void> ClientTurnRunner::sendRounds(RoundInput input,
                                               std::vector<InferenceAttachment> attachments) {
    // Keeps the runner alive while the coroutine is suspended, even if the owner drops its
    // pointer.
    const auto self = shared_from_this();
    while (true) {
        auto inferring = deps_.infer(std::move(input), std::move(attachments));
        RoundResultDTO round = co_await std::move(inferring);
        // Sent and answered: the provider holds these results now.
        results_.clear();
        auto handling = handleAnswer(std::move(round));
        const bool next = co_await std::move(handling);
        if (!next) co_return;
        attachments = std::exchange(pendingAtts_, {});
        decisions_.clear();
        // Copied, not moved: if infer() throws, results_ still holds the answers and
        // takeUnsentResults() can return them.
        input = ToolResultsInput{results_, std::nullopt};
    }
}

// True means the batch is fully answered and another round should go out; false means the turn
// ended or paused, with its event already emitted.
QCoro::Task<bool> ClientTurnRunner::handleAnswer(RoundResultDTO round) {
    if (deps_.onUsage) deps_.onUsage(round.usage.value_or(Usage{}));
    if (round.kind == "error") {
        deps_.emit("error", {{"error", round.error.empty() ? std::string("error") : round.error}});
        co_return false;
    }
    if (round.kind == "text") {
        if (!round.finalText.empty()) deps_.emit("text", {{"text", round.finalText}});
        emitSession("turn_done");
        co_return false;
    }
    // The flag, not an empty string, decides on the separator, so blank lines survive: "" followed
    // by "a" gives "\na".
    std::string reasoning;
    bool anyReasoning = false;
    for (const PendingCall& call : round.pendingCalls) {
        if (!call.reasoningSummary) continue;
        for (const std::string& line : *call.reasoningSummary) {
            if (anyReasoning) reasoning += "\n";
            reasoning += line;
            anyReasoning = true;
        }
    }
    if (anyReasoning) deps_.emit("reasoning", {{"text", reasoning}});
    batch_.assign(round.pendingCalls.begin(), round.pendingCalls.end());
    // A round that asks for nothing is still a paid round: it counts as a step, so a model
    // that keeps answering with no calls stops at the step limit instead of looping.
    if (batch_.empty() && !takeSteps(1)) co_return false;
    auto driving = drive();
    const bool next = co_await std::move(driving);
    co_return next;
}

// Returns true once the batch is empty and the turn is not stopped. Each pass looks at the stop
// flag and approvals afresh, so a stop or a mode change during an await takes effect before the
// next group starts.
QCoro::Task<bool> ClientTurnRunner::drive() {
    const auto self = shared_from_this();
    while (!batch_.empty()) {
        if (deps_.stopped()) {
            emitSession("turn_done");
            co_return false;
        }
        // The whole batch is scanned before anything runs, so one undecided call holds back those
        // ahead of it too: with a read followed by a gated delete, the read waits as well.
        Json waiting = Json::array();
        for (const PendingCall& call : batch_) {
            if (!gated(call) || decisions_.contains(call.callId)) continue;
            waiting.push_back({{"call_id", call.callId},
                               {"name", call.name},
                               {"arguments", argsOf(call)},
                               {"rationale", call.rationale.value_or("")},
                               {"reasoning_summary",
                                call.reasoningSummary.value_or(std::vector<std::string>{})}});
        }
        if (!waiting.empty()) {
            deps_.emit("awaiting_approval", {{"calls", std::move(waiting)}});
            emitSession("turn_paused");
            co_return false;
        }

        const PendingCall& first = batch_.front();
        if (const auto decided = decisions_.find(first.callId);
            decided != decisions_.end() && !decided->second.allowed) {
            // A copy, because pop_front() destroys the element that first refers to. A denied call
            // costs no step, but still gets its tool_call event and a result.
            const PendingCall denied = first;
            batch_.pop_front();
            deps_.emit("tool_call", callEvent(denied));
            const std::string& reason = decided->second.reason;
            answer(denied,
                   {{"ok", false}, {"error", reason.empty() ? std::string(USER_DENIED) : reason}});
            continue;
        }

        // Only neighbouring reads share a group, which keeps the order against other calls. If the
        // limit allows two, read, read, write, read runs as groups of 2, 1 and 1. A denied read
        // ends the group so that the branch above can answer it.
        std::vector<PendingCall> group{first};
        if (toolScheduleClass(first.name) == ToolScheduleClass::Read) {
            for (std::size_t i = 1; i < batch_.size() && group.size() < MAX_CONCURRENT_READS; ++i) {
                const PendingCall& call = batch_[i];
                const auto decided = decisions_.find(call.callId);
                const bool denied = decided != decisions_.end() && !decided->second.allowed;
                if (toolScheduleClass(call.name) != ToolScheduleClass::Read || denied) break;
                group.push_back(call);
            }
        }
        // Counted before the start: a group that would pass the cap does not run at all and stays
        // in batch_ for continueRun().
        if (!takeSteps(group.size())) co_return false;

        // Every call of the group is announced, then all start before any is awaited.
        for (const PendingCall& call : group) deps_.emit("tool_call", callEvent(call));
        std::vector<QCoro::Task<void>> running;
        running.reserve(group.size());
        // A QCoro task starts at once and runs to its first suspension, so the reads overlap.
        // Their answers enter results_ in the order they finish, matched by call id.
        for (const PendingCall& call : group) running.push_back(runCall(call));
        for (QCoro::Task<void>& call : running) co_await std::move(call);
        // The chat may have taken the batch meanwhile (a retired turn): erase only what is left.
        const std::size_t done = std::min(group.size(), batch_.size());
        batch_.erase(batch_.begin(), batch_.begin() + static_cast<std::ptrdiff_t>(done));
    }
    // A stop that came during the last group: its results stay in results_ instead of being sent.
    if (deps_.stopped()) {
        emitSession("turn_done");
        co_return false;
    }
    co_return true;
}

// Turns whatever the tool does into one answer: an exception becomes an ok=false result, and a
// bare value such as 42 becomes {"result": 42}. The call is taken by value because the coroutine
// may outlive the caller's copy.
QCoro::Task<void> ClientTurnRunner::runCall(PendingCall call) {
    const auto self = shared_from_this();
    const Json args = argsOf(call);
    Json result;
    std::optional<std::string> thrown;
    try {
        auto running = deps_.runTool(call.name, args);
        Json value = co_await std::move(running);
        result = value.is_object() ? std::move(value) : Json{{"result", std::move(value)}};
    } catch (const TovelError& error) {
        thrown = error.name() + ": " + error.what();
    } catch (const std::exception& error) {
        thrown = std::string("Error: ") + error.what();
    } catch (...) {
        thrown = "Error: unknown error";
    }
    if (thrown) {
        if (deps_.onToolError) deps_.onToolError(call.name, args, *thrown);
        result = {{"ok", false}, {"error", *thrown}};
    }

    // Taken out before cleaning, so raw media reaches neither the tool_result event nor results_.
    // What is collected waits in pendingAtts_, across a pause too, and goes with the next round.
    if (const auto raw = result.find("_attachments"); raw != result.end()) {
        Json media = std::move(*raw);
        result.erase("_attachments");
        if (deps_.collectAttachments) {
            try {
                auto collecting = deps_.collectAttachments(std::move(media));
                std::vector<InferenceAttachment> found = co_await std::move(collecting);
                for (InferenceAttachment& attachment : found)
                    pendingAtts_.push_back(std::move(attachment));
            } catch (...) {
                // The result still reaches the model without its media.
            }
        }
    }
    auto cleaning = cleanToolResult(std::move(result));
    Json cleaned = co_await std::move(cleaning);
    answer(call, std::move(cleaned));
}

// The event carries the result's keys flat beside the call's id and name, while results_ keeps the
// result as its own object for the model.
void ClientTurnRunner::answer(const PendingCall& call, Json result) {
    Json data = {{"call_id", call.callId}, {"name", call.name}};
    for (const auto& [key, value] : result.items()) data[key] = value;
    deps_.emit("tool_result", std::move(data));
    results_.push_back({call.callId, call.name, std::move(result)});
}

bool ClientTurnRunner::gated(const PendingCall& call) const {
    if (deps_.stopped()) return true;
    return deps_.mode() == ApprovalMode::Default && needsApproval(call.name, call.arguments);
}

// Reaching the cap exactly is allowed: with a cap of 10 and 8 steps used, a group of 2 passes and
// a group of 3 pauses the turn.
bool ClientTurnRunner::takeSteps(std::size_t steps) {
    autoSteps_ += static_cast<int>(steps);
    if (autoSteps_ <= continueCap(deps_.mode())) return true;
    emitSession("turn_paused", true);
    return false;
}

// An approval pause and a step-limit pause share the turn_paused event; only the latter carries
// can_continue.
void ClientTurnRunner::emitSession(std::string_view event, bool canContinue) {
    Json data = deps_.session ? deps_.session() : Json::object();
    if (!data.is_object()) data = Json::object();
    if (canContinue) data["can_continue"] = true;
    deps_.emit(event, std::move(data));
}

// Finished answers come first, then a not-run error for what is still in batch_. Both are emptied,
// so a second call returns nothing. The list fits start()'s carried parameter.
std::vector<ToolResultItem> ClientTurnRunner::takeUnsentResults() {
    std::vector<ToolResultItem> owed = std::exchange(results_, {});
    for (const PendingCall& call : batch_)
        owed.push_back(
            {call.callId, call.name, {{"ok", false}, {"error", std::string(NOT_RUN_STOPPED)}}});
    batch_.clear();
    return owed;
}

QCoro::Task<void> ClientTurnRunner::resume() {
    const auto self = shared_from_this();
    auto driving = drive();
    const bool next = co_await std::move(driving);
    if (!next) co_return;
    std::vector<InferenceAttachment> attachments = std::exchange(pendingAtts_, {});
    // Decisions belong to the round just finished; until here they are kept so that drive() does
    // not ask again.
    decisions_.clear();
    auto sending = sendRounds(ToolResultsInput{results_, std::nullopt}, std::move(attachments));
    co_await std::move(sending);
}

// Without an id the first gated, undecided call is meant; an id that matches nothing is ignored.
// The turn resumes only when no gated call is left undecided: with two waiting, the first
// approve() just records, the second resumes.
QCoro::Task<void> ClientTurnRunner::decide(std::optional<std::string> callId, Decision decision) {
    const auto self = shared_from_this();
    const PendingCall* target = nullptr;
    for (const PendingCall& call : batch_) {
        if (callId ? call.callId == *callId : gated(call) && !decisions_.contains(call.callId)) {
            target = &call;
            break;
        }
    }
    if (!target) co_return;
    decisions_[target->callId] = std::move(decision);
    for (const PendingCall& call : batch_)
        if (gated(call) && !decisions_.contains(call.callId)) co_return;
    auto resuming = resume();
    co_await std::move(resuming);
}

QCoro::Task<void> ClientTurnRunner::approve(std::optional<std::string> callId) {
    auto deciding = decide(std::move(callId), Decision{true, {}});
    co_await std::move(deciding);
}

QCoro::Task<void> ClientTurnRunner::deny(std::string reason, std::optional<std::string> callId) {
    auto deciding = decide(std::move(callId), Decision{false, std::move(reason)});
    co_await std::move(deciding);
}

// Gives the turn a fresh step allowance. If an empty round caused the pause, batch_ is empty, so
// drive() passes straight through and the next round is sent.
QCoro::Task<void> ClientTurnRunner::continueRun() {
    autoSteps_ = 0;
    auto resuming = resume();
    co_await std::move(resuming);
}

}  // namespace reelmint
