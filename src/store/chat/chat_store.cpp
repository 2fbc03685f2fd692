/*
 * Runs a project's AI conversation. send() adds a turn with its timeline checkpoint, saves it,
 * opens a tool host and starts a ClientTurnRunner, which calls back through LoopDeps into infer,
 * runTool and applyEvent. Each send has its own Execution; stopping or replacing it is how late
 * answers are recognised and dropped. endTurn closes a turn: it records the timeline left behind,
 * saves, publishes and lets finished jobs in. load and deactivate bind a store to a project or
 * free it, and a registry keeps one store per project id beside the id of the active one.
 */
#include "store/chat/chat_store.h"

#include <QMetaObject>
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "agent/model_text.h"
#include "api/feedback.h"
#include "api/inference.h"
#include "lib/abort.h"
#include "lib/async.h"
#include "lib/random.h"
#include "lib/text.h"
#include "lib/tovel_error.h"
#include "observability/error_reporting.h"
#include "project/project_identity.h"
#include "project/transcript_file.h"
#include "store/chat/chat_editor.h"
#include "store/chat/feedback_bundle.h"

namespace reelmint {

// One send's run, used again by answer and continueRun until supersede lets go of it. A stopped
// run does no more work but is still the current one, so its closing events count; a superseded
// run may no longer change the chat.
struct ChatStore::Execution {
    std::int64_t token = 0;
    std::shared_ptr<AbortController> controller = std::make_shared<AbortController>();
    ToolHostPtr host;
    bool stopped = false;
    // The checkpoint saved at send is on disk before the first tool runs.
    bool checkpointFlushed = false;
};

Seam<ChatEditorHooks>& chatEditorSeam() {
    static Seam<ChatEditorHooks> seam;
    return seam;
}

namespace {

// Goes by the turn's status, not by state_.streaming: a turn waiting for approval, or paused by
// turn_paused, is not streaming but is still unfinished.
bool inFlight(const std::vector<Turn>& turns) {
    return !turns.empty() && (turns.back().status == TurnStatus::Streaming ||
                              turns.back().status == TurnStatus::Awaiting);
}

// Partial parts are the streamed pieces of a part whose complete form is still to come; they go
// when it arrives or when the turn ends.
void dropPartials(Turn& turn) {
    std::erase_if(turn.parts, [](const TranscriptPart& part) {
        const auto partial = part.find("partial");
        return partial != part.end() && partial->is_boolean() && partial->get<bool>();
    });
}

// The round's input as the transcript shaping reads it: whether it carries the user's text,
// and which call ids its results answer.
Json roundInputShape(const RoundInput& input) {
    if (const auto* text = std::get_if<UserTextInput>(&input))
        return {{"user_text", text->userText}};
    Json results = Json::array();
    for (const ToolResultItem& item : std::get<ToolResultsInput>(input).toolResults)
        results.push_back({{"call_id", item.callId}});
    return {{"tool_results", std::move(results)}};
}

Json requestsJson(const std::vector<TranscriptRequestPtr>& requests) {
    Json list = Json::array();
    for (const TranscriptRequestPtr& request : requests) list.push_back(request->toJson());
    return list;
}

// A missing, null or non-numeric value counts as 0, so a sum can start from a session that lacks
// the key.
double numberIn(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::vector<MessageAttachment> messageAttachments(const std::vector<Attachment>& attachments) {
    std::vector<MessageAttachment> out;
    for (const Attachment& a : attachments) out.push_back({a.kind, a.caption, a.path});
    return out;
}

// Rethrows to test the type, as an exception_ptr offers no other way. The pointer must not be
// null.
bool isNetworkFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Gives deps.runTool a task to return when the chat is gone, so the runner gets an ordinary failed
// result instead of an exception.
QCoro::Task<Json> cancelledTool() {
    co_return Json{{"ok", false}, {"error", TURN_CANCELLED}};
}

}  // namespace

ChatStore::ChatStore() = default;

// Coroutines may still hold the Execution through their own pointer; marking it stopped and
// aborting its signal ends their work.
ChatStore::~ChatStore() {
    if (currentExec_) {
        currentExec_->stopped = true;
        currentExec_->controller->abort("chat closed");
    }
}

// Guards whatever goes through the editor's hooks. The editor may hold another project than this
// chat, and a save or a checkpoint would then use that project's store or timeline.
bool ChatStore::editorHoldsProject() const {
    const ChatEditorHooks editor = chatEditorSeam().get();
    return state_.projectId && editor.projectId && editor.projectId() == *state_.projectId;
}

bool ChatStore::halted(const ExecutionPtr& exec) const {
    return superseded(exec) || exec->stopped;
}

// Cuts off the current run without touching turns, streaming or pending; the caller sets those.
// The flag and the abort come before the reset, while the Execution can still be reached from
// here.
void ChatStore::supersede() {
    if (currentExec_) {
        currentExec_->stopped = true;
        currentExec_->controller->abort("turn superseded");
    }
    currentExec_.reset();
    currentRunner_.reset();
    state_.execToken.reset();
}

// Lets a paused run go on under the same token and host. The new controller keeps an earlier abort
// from cancelling the next step; infer and runTool read exec->controller at each call and so pick
// it up.
void ChatStore::rearm(const ExecutionPtr& exec) {
    exec->controller = std::make_shared<AbortController>();
    exec->stopped = false;
}

// A null session is left out, so load later finds no value there and works the session out from
// the turns.
ClientSession ChatStore::snapshot() const {
    ClientSession session;
    session.requests = buildRequests(state_.turns);
    session.providerSnapshot = state_.providerSnapshot;
    session.transcriptId = state_.transcriptId;
    if (!state_.session.is_null()) session.session = state_.session;
    return session;
}

// Only queues the write; runTool waits for it before the first edit of a turn. An unreadable_ chat
// is not saved, because its few turns would replace the stored conversation.
void ChatStore::save() {
    if (!state_.projectId || !editorHoldsProject() || unreadable_) return;
    const ChatEditorHooks editor = chatEditorSeam().get();
    const ProjectStorePtr store = editor.store ? editor.store() : nullptr;
    if (store) persistSessionSoon(store, snapshot());
}

// True also when there is nothing this chat may save; false means the write itself failed.
QCoro::Task<bool> ChatStore::saveNow() {
    const auto self = shared_from_this();
    if (!state_.projectId || !editorHoldsProject() || unreadable_) co_return true;
    const ChatEditorHooks editor = chatEditorSeam().get();
    const ProjectStorePtr store = editor.store ? editor.store() : nullptr;
    if (!store) co_return true;
    auto saving = persistSessionNow(store, snapshot());
    const bool saved = co_await std::move(saving);
    co_return saved;
}

// The common end of a turn: applies the changes, drops streamed pieces, records the resulting
// timeline for redo, then saves and publishes.
void ChatStore::endTurn(const std::function<void(ChatState&)>& changes) {
    // Read before the changes, which usually mark the turn Done. Only a turn that was still in
    // flight gets a timelineAfter: a stop() on a finished turn would otherwise replace it with a
    // timeline holding the user's later edits.
    const bool wasInFlight = inFlight(state_.turns);
    changes(state_);
    if (!state_.turns.empty()) {
        Turn& last = state_.turns.back();
        dropPartials(last);
        if (wasInFlight && editorHoldsProject()) {
            const ChatEditorHooks editor = chatEditorSeam().get();
            if (TimelinePtr timeline = editor.timeline ? editor.timeline() : nullptr)
                last.timelineAfter = std::move(timeline);
        }
    }
    save();
    publish();
    // Never inside the state change: a delivery starts a new turn.
    scheduleJobAttach();
}

// Applies one runner event to the chat. Streamed pieces are published but not saved; a complete
// part is both. Events that need a turn are ignored when the list is empty.
void ChatStore::applyEvent(const std::string& event, const Json& data) {
    Turn* last = state_.turns.empty() ? nullptr : &state_.turns.back();
    if (event == "delta_text" || event == "delta_reasoning") {
        // Cuts off "delta_", which is 6 characters: "delta_text" gives "text" and
        // "delta_reasoning" gives "reasoning".
        const std::string kind = event.substr(6);
        const std::string chunk = data.value("text", std::string());
        if (!last || chunk.empty()) return;
        if (!last->parts.empty()) {
            Json& tail = last->parts.back();
            // A chunk extends the last part only if that part is partial and of the same kind.
            // Text after reasoning therefore opens a new part, and a complete part is not appended
            // to.
            if (tail.value("partial", false) && tail.value("kind", std::string()) == kind) {
                tail["text"] = tail.value("text", std::string()) + chunk;
                publish();
                return;
            }
        }
        last->parts.push_back({{"kind", kind}, {"text", chunk}, {"partial", true}});
        publish();
    } else if (event == "delta_reset") {
        if (!last) return;
        dropPartials(*last);
        publish();
    } else if (event == "reasoning" || event == "tool_call" || event == "tool_result" ||
               event == "text") {
        if (!last) return;
        // The complete part takes the place of its streamed pieces; keeping both would show the
        // same text twice.
        dropPartials(*last);
        Json part = {{"kind", event}};
        if (data.is_object())
            for (const auto& [key, value] : data.items()) part[key] = value;
        last->parts.push_back(std::move(part));
        save();
        publish();
    } else if (event == "awaiting_approval") {
        // The event carries either a list under "calls" or, without one, a single call as the data
        // itself. The new calls replace the earlier list.
        state_.pending.clear();
        const auto calls = data.find("calls");
        if (calls != data.end() && calls->is_array())
            state_.pending.assign(calls->begin(), calls->end());
        else
            state_.pending.push_back(data);
        if (last) last->status = TurnStatus::Awaiting;
        publish();
    } else if (event == "turn_paused") {
        // The turn's status stays as it is, so inFlight still sees an unfinished turn; runAction
        // lowers streaming when the runner returns.
        state_.session = data;
        state_.canContinue = data.value("can_continue", false) == true;
        publish();
    } else if (event == "turn_done") {
        endTurn([&data](ChatState& s) {
            s.session = data;
            s.pending.clear();
            s.streaming = false;
            s.canContinue = false;
            // A turn_done without this key keeps the token from the last round.
            if (const auto snapshot = data.find("provider_snapshot"); snapshot != data.end())
                s.providerSnapshot = *snapshot;
            if (!s.turns.empty()) s.turns.back().status = TurnStatus::Done;
        });
        const ChatEditorHooks editor = chatEditorSeam().get();
        if (editorHoldsProject() && editor.reloadTimeline) editor.reloadTimeline();
    } else if (event == "error") {
        // Leaves streaming up; runAction lowers it once the runner has returned. An error that is
        // missing or not a string is shown as "error".
        endTurn([&data](ChatState& s) {
            const auto error = data.find("error");
            s.error = error != data.end() && error->is_string() ? error->get<std::string>()
                                                                : std::string("error");
            if (!s.turns.empty()) {
                Turn& turn = s.turns.back();
                turn.status = TurnStatus::Error;
                Json part = {{"kind", "error"}};
                if (data.is_object())
                    for (const auto& [key, value] : data.items()) part[key] = value;
                turn.parts.push_back(std::move(part));
            }
        });
    }
}

// Adds one round's usage to the session totals, while context_tokens is replaced. Rounds with 1000
// and then 1500 input tokens give input_tokens 2500 and context_tokens 1500. Values the round does
// not report add 0.
void ChatStore::addUsage(const Usage& usage) {
    Json session = state_.session.is_object() ? state_.session
                                              : localSession(state_.turns, state_.mode).toJson();
    const auto add = [&session](const char* key, const std::optional<double>& value) {
        session[key] = numberIn(session, key) + value.value_or(0);
    };
    add("input_tokens", usage.inputTokens);
    add("output_tokens", usage.outputTokens);
    add("reasoning_tokens", usage.reasoningTokens);
    add("cost_usd", usage.costUsd);
    if (usage.inputTokens) session["context_tokens"] = *usage.inputTokens;
    state_.session = std::move(session);
    publish();
}

// Works on a copy of the session and fills in the flags that depend on the present turns, mode and
// runner. Without a runner nothing is pending, so "finished" is true.
Json ChatStore::livePayload() const {
    Json session = state_.session.is_object() ? state_.session
                                              : localSession(state_.turns, state_.mode).toJson();
    const UndoFlags flags = undoFlags(state_.turns);
    session["can_undo"] = flags.canUndo;
    session["can_redo"] = flags.canRedo;
    session["approval_mode"] = approvalModeName(state_.mode);
    const bool pending = currentRunner_ && currentRunner_->pending() != nullptr;
    session["pending"] = pending;
    session["finished"] = !pending;
    return session;
}

// Runs one model round. `base` is the history before this turn; the current turn reaches
// transcriptForRound through state_.turns, together with the shape of the input.
QCoro::Task<RoundResultDTO> ChatStore::infer(std::vector<TranscriptRequestPtr> base,
                                             ExecutionPtr exec, RoundInput input,
                                             std::vector<InferenceAttachment> attachments) {
    const auto self = shared_from_this();
    Json rules = nullptr;
    if (editorHoldsProject()) {
        const ChatEditorHooks editor = chatEditorSeam().get();
        if (editor.projectRules) {
            auto reading = editor.projectRules();
            rules = co_await std::move(reading);
        }
    }
    // Stop may have come while the rules were read. runAction takes an AbortError for a clean end,
    // so no error is shown.
    if (halted(exec)) throw AbortError(TURN_CANCELLED);
    setCorrelation({state_.projectId, state_.transcriptId, state_.model});
    InferBody body;
    // Taken before the next line moves the input away.
    const Json shape = roundInputShape(input);
    body.roundInput = std::move(input);
    body.attachments = std::move(attachments);
    body.model = state_.model;
    body.effort = state_.effort;
    body.projectId = state_.projectId;
    body.transcriptId = state_.transcriptId;
    body.transcriptRequests =
        requestsJson(transcriptForRound(std::move(base), shape, state_.turns).requests);
    body.providerSnapshot = state_.providerSnapshot;
    body.project = std::move(rules);
    // The body is moved into the request, so the token it carried is copied first; it stays in
    // force when the answer brings no new one.
    const Json sentSnapshot = body.providerSnapshot;
    const std::weak_ptr<ChatStore> weak = self;
    auto onDelta = [weak, exec](RoundDelta delta) {
        const auto store = weak.lock();
        // A delta after Stop would put half a sentence on a turn already shown as done.
        if (!store || store->halted(exec)) return;
        store->applyEvent("delta_" + delta.kind, {{"text", delta.text}});
    };
    auto round =
        inferRoundStreaming(std::move(body), std::move(onDelta), exec->controller->signal());
    RoundResultDTO result = co_await std::move(round);
    // A round answered after Stop would bring back the token Stop dropped.
    if (!halted(exec)) state_.providerSnapshot = result.providerSnapshot.value_or(sentSnapshot);
    co_return result;
}

// Runs one tool call for the loop. A halted run gets a failed result rather than an exception, and
// the same answer is given if Stop arrives while the checkpoint is being flushed.
QCoro::Task<Json> ChatStore::runTool(ExecutionPtr exec, std::string name, Json args) {
    const auto self = shared_from_this();
    const Json cancelled = {{"ok", false}, {"error", TURN_CANCELLED}};
    if (halted(exec)) co_return cancelled;
    if (!exec->checkpointFlushed) {
        // The checkpoint that reverts this turn must reach the disk before its first edit.
        const ProjectStorePtr store = exec->host->store();
        if (store) {
            // Only an abort becomes a cancelled result. Another flush failure leaves this function
            // before the flag is set, so the tool does not run and a later call tries the flush
            // again.
            try {
                auto flushing =
                    flushPendingSession(store->projectDir(), exec->controller->signal());
                co_await std::move(flushing);
            } catch (const AbortError&) {
                co_return cancelled;
            }
        }
        // Set without a store too, as there is then nothing to flush; later tools of this run skip
        // the wait.
        exec->checkpointFlushed = true;
        if (halted(exec)) co_return cancelled;
    }
    if (!exec->host->has(name)) co_return Json{{"ok", false}, {"error", "unknown tool: " + name}};
    // Marks the edit with this transcript and run, the pair isExecutionCurrent compares.
    const MutationOrigin origin{state_.transcriptId.value_or(""), 0, exec->token};
    auto running =
        exec->host->run(std::move(name), std::move(args), exec->controller->signal(), origin);
    Json result = co_await std::move(running);
    co_return result;
}

// Connects the runner to the chat. The store owns the runner, so the callbacks hold the store
// weakly; strong pointers would keep the two alive through each other. Once the store is gone,
// infer throws, tools answer as cancelled and stopped() is true.
LoopDeps ChatStore::depsFor(std::vector<TranscriptRequestPtr> base, ExecutionPtr exec) {
    const std::weak_ptr<ChatStore> weak = shared_from_this();
    LoopDeps deps;
    deps.infer = [weak, base, exec](RoundInput input,
                                    std::vector<InferenceAttachment> attachments) {
        const auto store = weak.lock();
        if (!store) throw AbortError(TURN_CANCELLED);
        // QCoro starts a task at once, so infer takes its own reference to the store before this
        // local one ends.
        return store->infer(base, exec, std::move(input), std::move(attachments));
    };
    deps.runTool = [weak, exec](std::string name, Json args) {
        const auto store = weak.lock();
        if (!store) return cancelledTool();
        return store->runTool(exec, std::move(name), std::move(args));
    };
    deps.collectAttachments = [exec](Json raw) {
        return collectInferenceAttachments(std::move(raw), exec->host->store());
    };
    deps.emit = [weak, exec](std::string_view event, Json data) {
        const auto store = weak.lock();
        // Tests superseded rather than halted: a stopped run is still the current one and may
        // report how it ended, while a replaced run must not write into the newer turn.
        if (store && !store->superseded(exec)) store->applyEvent(std::string(event), data);
    };
    // Read anew at each call, so a mode changed during the turn applies from the runner's next
    // question.
    deps.mode = [weak] {
        const auto store = weak.lock();
        return store ? store->state_.mode : ApprovalMode::Default;
    };
    deps.stopped = [weak, exec] {
        const auto store = weak.lock();
        return !store || store->halted(exec);
    };
    deps.onUsage = [weak, exec](const Usage& usage) {
        const auto store = weak.lock();
        if (store && !store->superseded(exec)) store->addUsage(usage);
    };
    deps.session = [weak] {
        const auto store = weak.lock();
        return store ? store->livePayload() : Json::object();
    };
    deps.onToolError = [](const std::string& name, const Json&, const std::string& error) {
        captureErrorMessage(error, Json{{"tool", name}});
    };
    return deps;
}

// Wraps a start, approve, deny or continue of the runner: raises streaming, waits, and turns
// whatever was thrown into an end of the turn. A superseded run leaves without touching the state,
// which belongs to its successor.
QCoro::Task<void> ChatStore::runAction(ExecutionPtr exec,
                                       std::function<QCoro::Task<void>()> action) {
    const auto self = shared_from_this();
    state_.streaming = true;
    state_.error.reset();
    state_.canContinue = false;
    publish();
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (superseded(exec)) co_return;
        const auto markDone = [](ChatState& s) {
            if (inFlight(s.turns)) s.turns.back().status = TurnStatus::Done;
        };
        // Checked before the error is judged, so a failure that came about because the signal was
        // aborted is not reported or shown.
        if (exec->controller->signal()->aborted() || isAbortError(failure)) {
            // Stop or a supersede: a clean end, not an error.
            endTurn([&markDone](ChatState& s) {
                s.streaming = false;
                s.pending.clear();
                s.canContinue = false;
                markDone(s);
            });
            co_return;
        }
        // An expected failure also becomes an error part in the turn. An unexpected one sets only
        // the status and state_.error, and is reported unless the network caused it.
        const bool expected = isExpected(failure);
        // A connection that never reached the server is the user's network, not a fault.
        if (!expected && !isNetworkFailure(failure)) captureError(failure, Json{{"phase", "turn"}});
        const std::string message = toUserMessage(failure);
        endTurn([&](ChatState& s) {
            s.streaming = false;
            s.error = message;
            if (!s.turns.empty()) {
                Turn& turn = s.turns.back();
                turn.status = TurnStatus::Error;
                if (expected) turn.parts.push_back({{"kind", "error"}, {"error", message}});
            }
        });
        co_return;
    }
    // Reached with streaming still up when the runner paused, waits for approval or emitted an
    // error event; turn_done has already lowered it and published.
    if (state_.streaming && !superseded(exec)) {
        state_.streaming = false;
        publish();
    }
}

// Starts a new turn. It returns without an effect when no project is bound, a turn streams, the
// chat is closing or unreadable, or the text is blank. The steps are in order: wait for
// operations, end a paused turn, add and save the new one, replace the Execution, wait for the
// host, then run.
QCoro::Task<void> ChatStore::send(std::string text, std::vector<Attachment> attachments,
                                  SendOptions opts) {
    const auto self = shared_from_this();
    if (!state_.projectId || state_.streaming || state_.closing || unreadable_ ||
        jsTrim(text).empty())
        co_return;
    if (operations_ > 0) {
        // An undo, redo or restore sets its turn list when it ends: wait for it, so this
        // turn lands after it and checkpoints the timeline it leaves.
        const std::uint64_t binding = bindings_;
        // Raised for the wait, so a second message is refused, and so is another undo, redo or
        // restore.
        state_.streaming = true;
        publish();
        auto waiting = whenQuiescent();
        co_await std::move(waiting);
        // load or deactivate has reset streaming for the new binding, so this old call must not
        // touch it.
        if (binding != bindings_) co_return;
        state_.streaming = false;
        if (!state_.projectId || state_.closing || unreadable_) {
            publish();
            co_return;
        }
    }
    const bool clientOwned = editorHoldsProject();
    if (inFlight(state_.turns)) {
        // The paused turn this message abandons; its token stays, since the carried results
        // answer the calls the provider waits for.
        endTurn([](ChatState& s) { s.turns.back().status = TurnStatus::Done; });
    }
    // The history without the new turn. It becomes the runner's base and shows which calls are
    // still owed a result; it is copied after the paused turn has been closed.
    const std::vector<Turn> before = state_.turns;
    const std::vector<Mention> mentions = state_.pendingMentions;

    Turn turn;
    turn.id = randomUuid();
    turn.userText = text;
    turn.attachments = attachments;
    if (!mentions.empty()) turn.mentions = mentions;
    turn.system = opts.system;
    turn.status = TurnStatus::Streaming;
    if (clientOwned) {
        const ChatEditorHooks editor = chatEditorSeam().get();
        // Without a live timeline the checkpoint is null, and undoing the turn will then mark it
        // but change no timeline.
        turn.checkpoint = editor.timeline ? editor.timeline() : nullptr;
    }
    state_.turns.push_back(std::move(turn));
    state_.pending.clear();
    state_.pendingMentions.clear();
    // Raised before any wait, so a second message during the host's warm-up is refused.
    state_.streaming = true;
    state_.error.reset();
    // Before any tool can run: the checkpoint is the only way back from this turn.
    save();

    // Kept before supersede() resets the member, since its unsent results are collected further
    // down.
    const std::shared_ptr<ClientTurnRunner> previousRunner = currentRunner_;
    supersede();
    const ToolHostPtr host = openToolHost(*state_.projectId);
    auto exec = std::make_shared<Execution>();
    exec->token = nextToken_++;
    exec->host = host;
    currentExec_ = exec;
    state_.execToken = exec->token;
    publish();

    std::exception_ptr hostFailure;
    try {
        const Deferred<void> ready = host->ready();
        co_await ready;
    } catch (...) {
        hostFailure = std::current_exception();
    }
    if (hostFailure) {
        // A newer run, a load or the close fence took over during the wait; the failure is no
        // longer this chat's to show.
        if (superseded(exec)) co_return;
        captureError(hostFailure, Json{{"phase", "host"}});
        const std::string message = toUserMessage(hostFailure);
        endTurn([&message](ChatState& s) {
            s.streaming = false;
            s.error = message;
            if (!s.turns.empty() && s.turns.back().status == TurnStatus::Streaming) {
                s.turns.back().status = TurnStatus::Error;
                s.turns.back().parts.push_back({{"kind", "error"}, {"error", message}});
            }
        });
        co_return;
    }
    if (superseded(exec)) co_return;

    // Collects results for calls the model made but has had no answer to. The old runner's own
    // results come first, and the transcript fills the gaps: if it owes a and b while the runner
    // holds a's result, a comes from the runner and only b is added.
    std::vector<ToolResultItem> carried;
    if (previousRunner) carried = previousRunner->takeUnsentResults();
    std::set<std::string> carriedIds;
    for (const ToolResultItem& item : carried) carriedIds.insert(item.callId);
    for (const Json& owed : unansweredCalls(before)) {
        const std::string id = owed.value("call_id", std::string());
        if (carriedIds.count(id)) continue;
        carried.push_back({id, owed.value("name", std::string()), owed.value("result", Json())});
    }

    const auto runner = ClientTurnRunner::create(depsFor(buildRequests(before), exec));
    currentRunner_ = runner;
    const std::string modelText = composeModelText(text, messageAttachments(attachments), mentions);
    // The runner is captured by shared pointer, so it outlives a supersede() that resets
    // currentRunner_ while it works.
    std::function<QCoro::Task<void>()> start = [runner, modelText, carried] {
        return runner->start(modelText, carried);
    };
    auto running = runAction(exec, std::move(start));
    co_await std::move(running);
}

// Answers one pending call, or the first when no id is given, and lets the same runner go on.
// Nothing happens without pending calls or a run to resume.
QCoro::Task<void> ChatStore::answer(std::optional<std::string> callId, bool allow,
                                    std::string reason) {
    const auto self = shared_from_this();
    if (!state_.projectId || state_.pending.empty() || state_.closing || !currentRunner_ ||
        !currentExec_)
        co_return;
    const std::string id =
        callId ? *callId : callIdText(state_.pending.front().value("call_id", Json()));
    std::erase_if(state_.pending, [&id](const Json& call) {
        return callIdText(call.value("call_id", Json())) == id;
    });
    // The turn stays Awaiting until the last pending call has been answered.
    if (state_.pending.empty() && !state_.turns.empty())
        state_.turns.back().status = TurnStatus::Streaming;
    // Local copies, because supersede() may reset the members while the action is awaited.
    const ExecutionPtr exec = currentExec_;
    const auto runner = currentRunner_;
    rearm(exec);
    std::function<QCoro::Task<void>()> action;
    if (allow)
        action = [runner, id] { return runner->approve(id); };
    else
        action = [runner, id, reason] { return runner->deny(reason, id); };
    auto running = runAction(exec, std::move(action));
    co_await std::move(running);
}

QCoro::Task<void> ChatStore::approve(std::optional<std::string> callId) {
    return answer(std::move(callId), true, {});
}

QCoro::Task<void> ChatStore::deny(std::string reason, std::optional<std::string> callId) {
    return answer(std::move(callId), false, std::move(reason));
}

// Halts the run but leaves it current. When its coroutine then fails, runAction calls endTurn
// again; the turn is already Done by then, so the timeline recorded here is kept.
void ChatStore::stop() {
    if (!currentRunner_ || !currentExec_) return;
    currentExec_->stopped = true;
    currentExec_->controller->abort("stopped");
    // The chain still expects the interrupted calls' outputs: the next message rebuilds the
    // context from the transcript.
    endTurn([](ChatState& s) {
        s.streaming = false;
        s.pending.clear();
        s.canContinue = false;
        s.providerSnapshot = nullptr;
        if (inFlight(s.turns)) s.turns.back().status = TurnStatus::Done;
    });
}

// Resumes the same runner after a pause. No turn is added, so the original checkpoint still covers
// all that the continued run does.
QCoro::Task<void> ChatStore::continueRun() {
    const auto self = shared_from_this();
    if (!state_.projectId || state_.streaming || state_.closing || !currentRunner_ || !currentExec_)
        co_return;
    state_.canContinue = false;
    if (!state_.turns.empty()) state_.turns.back().status = TurnStatus::Streaming;
    const ExecutionPtr exec = currentExec_;
    const auto runner = currentRunner_;
    rearm(exec);
    std::function<QCoro::Task<void>()> action = [runner] { return runner->continueRun(); };
    auto running = runAction(exec, std::move(action));
    co_await std::move(running);
}

// Resets the conversation but keeps the project and the chosen model, effort and mode. It does not
// publish; the callers do so once their own changes are complete.
void ChatStore::clearConversation() {
    state_.transcriptId.reset();
    state_.session = nullptr;
    state_.pending.clear();
    state_.error.reset();
    state_.providerSnapshot = nullptr;
    state_.turns.clear();
    state_.pendingMentions.clear();
    state_.streaming = false;
    state_.canContinue = false;
    state_.closing = false;
    unreadable_ = false;
}

// Binds the store to a project and reads its conversation. The old run is cut off and an empty
// chat published before the first wait, so the previous project's turns are not shown meanwhile.
QCoro::Task<void> ChatStore::load(std::string projectId) {
    const auto self = shared_from_this();
    // loadGeneration_ tells this load whether a later load, deactivate or quiesce has overtaken
    // it; bindings_ tells the same to a waiting send, undo, redo or restore.
    const std::uint64_t generation = ++loadGeneration_;
    ++bindings_;
    supersede();
    state_.projectId = projectId;
    clearConversation();
    publish();

    ClientSession stored;
    std::exception_ptr failure;
    try {
        auto loading = loadClientSession(asProjectId(projectId));
        stored = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the failure is looked at, so an overtaken load cannot mark the newer
    // conversation unreadable.
    if (generation != loadGeneration_) co_return;
    if (failure) {
        // A file that is there but cannot be read is never written over: this open sends
        // nothing (a send would save the new turn on top of the stored conversation).
        unreadable_ = true;
        state_.error = toUserMessage(failure);
        publish();
        co_return;
    }
    state_.turns = mapRequests(stored.requests);
    // A conversation without a stored id gets a new one here, before its first round.
    state_.transcriptId = stored.transcriptId ? *stored.transcriptId : randomUuid();
    state_.session =
        localSession(state_.turns, state_.mode, stored.session.value_or(Json())).toJson();
    state_.providerSnapshot = stored.providerSnapshot;
    publish();
    // Only a successful load registers for finished jobs, and the call is queued until after this
    // publish.
    scheduleJobAttach();
}

// Raising both counters makes a load in progress and any waiting operation drop their results; the
// job sink is removed so that no delivery can wake a freed chat.
void ChatStore::deactivate() {
    ++loadGeneration_;
    ++bindings_;
    supersede();
    detachJobs();
    state_.projectId.reset();
    clearConversation();
    publish();
}

// Unset fields keep their value. infer reads model and effort for each round, so a change made
// during a turn applies from its next round.
void ChatStore::setControls(ChatControls controls) {
    if (controls.model) state_.model = *controls.model;
    if (controls.effort) state_.effort = *controls.effort;
    if (controls.mode) state_.mode = *controls.mode;
    publish();
}

// A mention whose key is already staged is ignored, and nothing is published for it.
void ChatStore::addMention(Mention mention) {
    const std::string key = mentionKey(mention);
    for (const Mention& staged : state_.pendingMentions)
        if (mentionKey(staged) == key) return;
    state_.pendingMentions.push_back(std::move(mention));
    publish();
}

void ChatStore::removeMention(const std::string& key) {
    std::erase_if(state_.pendingMentions,
                  [&key](const Mention& m) { return mentionKey(m) == key; });
    publish();
}

void ChatStore::clearMentions() {
    state_.pendingMentions.clear();
    publish();
}

void ChatStore::refreshState() {
    state_.session = localSession(state_.turns, state_.mode, state_.session).toJson();
    publish();
}

// Sends the feedback even when the editor holds another project; the bundle is then built without
// a store or a timeline. False without a bound project, otherwise what submitFeedback answers.
QCoro::Task<bool> ChatStore::sendFeedback(FeedbackKind kind, std::optional<std::string> note,
                                          std::optional<std::string> requestId) {
    const auto self = shared_from_this();
    if (!state_.projectId) co_return false;
    FeedbackPayload payload;
    payload.kind = kind;
    payload.transcriptId = state_.transcriptId;
    payload.projectId = state_.projectId;
    payload.note = std::move(note);
    payload.requestId = std::move(requestId);
    ProjectStorePtr store;
    TimelinePtr timeline;
    if (editorHoldsProject()) {
        const ChatEditorHooks editor = chatEditorSeam().get();
        store = editor.store ? editor.store() : nullptr;
        timeline = editor.timeline ? editor.timeline() : nullptr;
    }
    auto bundling =
        buildFeedbackBundle(std::move(store), requestsJson(buildRequests(state_.turns)), timeline);
    payload.bundle = co_await std::move(bundling);
    auto sending = submitFeedback(std::move(payload));
    const bool sent = co_await std::move(sending);
    co_return sent;
}

// Both the run and the transcript must match. supersede() clears the token, so an edit from a
// replaced run is refused; a missing transcript id compares as "", the form runTool gives it.
bool ChatStore::isExecutionCurrent(const MutationOrigin& origin) const {
    return state_.execToken && origin.executionId == *state_.execToken &&
           origin.chatSessionId == state_.transcriptId.value_or("");
}

// ---- Instances ----

namespace {

std::map<std::string, ChatStorePtr>& instances() {
    static std::map<std::string, ChatStorePtr> map;
    return map;
}

// Stands in while no project is active, so callers need no null check. It is outside the registry
// and has no project, so send() on it does nothing.
ChatStorePtr spareInstance() {
    static const ChatStorePtr spare = std::make_shared<ChatStore>();
    return spare;
}

}  // namespace

ChatStorePtr findChatStore(const std::string& projectId) {
    const auto it = instances().find(projectId);
    return it == instances().end() ? nullptr : it->second;
}

// Creates the store on first use; it has no project until load() binds it.
ChatStorePtr getChatStore(const std::string& projectId) {
    ChatStorePtr& slot = instances()[projectId];
    if (!slot) slot = std::make_shared<ChatStore>();
    return slot;
}

void disposeChatStore(const std::string& projectId) {
    const auto it = instances().find(projectId);
    if (it == instances().end()) return;
    // Keeps the store alive after the erase. It leaves the registry first, so a listener that runs
    // on deactivate()'s publish no longer finds it.
    const ChatStorePtr store = it->second;
    instances().erase(it);
    store->deactivate();
}

// The project becomes active before its load ends, so the UI switches at once and shows the
// conversation when load publishes it.
QCoro::Task<void> activateChatProject(std::string projectId) {
    activeChat().set(projectId);
    const ChatStorePtr store = getChatStore(projectId);
    auto loading = store->load(projectId);
    co_await std::move(loading);
}

// Without an id only the active pointer is cleared, and no store is disposed.
void deactivateChatProject(std::optional<std::string> projectId) {
    // A project disposed after another one came to the front leaves the pointer to that one.
    if (!projectId || activeChat().projectId() == projectId) activeChat().set(std::nullopt);
    if (projectId) disposeChatStore(*projectId);
}

// Looks the store up without creating one; an unknown project has no current run.
bool isChatExecutionCurrent(const std::string& projectId, const MutationOrigin& origin) {
    const auto it = instances().find(projectId);
    return it != instances().end() && it->second->isExecutionCurrent(origin);
}

void ActiveChat::set(std::optional<std::string> projectId) {
    if (projectId_ == projectId) return;
    projectId_ = std::move(projectId);
    Q_EMIT activeChanged();
}

ActiveChat& activeChat() {
    static ActiveChat active;
    return active;
}

ChatStorePtr activeChatStore() {
    const auto& id = activeChat().projectId();
    return id ? getChatStore(*id) : spareInstance();
}

// Follows whichever chat is active: when the active project changes, it moves the connection to
// the new store and reports that store. onChange is not called at the time of subscribing.
Subscription useChat(std::function<void(const ChatStore&)> onChange) {
    struct Binding {
        std::function<void(const ChatStore&)> onChange;
        QMetaObject::Connection active;
        QMetaObject::Connection store;
        ChatStorePtr current;
        void attach() {
            // Drops the connection to the former store, which would otherwise go on reporting its
            // changes beside the new one.
            QObject::disconnect(store);
            current = activeChatStore();
            const std::weak_ptr<ChatStore> weak = current;
            store = QObject::connect(current.get(), &ChatStore::changed, [this, weak] {
                if (const auto s = weak.lock()) onChange(*s);
            });
        }
    };
    auto binding = std::make_shared<Binding>();
    binding->onChange = std::move(onChange);
    binding->attach();
    // The lambdas hold a raw pointer, as the Subscription's callback owns the Binding; it
    // disconnects both signals while the Binding still exists.
    binding->active =
        QObject::connect(&activeChat(), &ActiveChat::activeChanged, [raw = binding.get()] {
            raw->attach();
            raw->onChange(*raw->current);
        });
    return Subscription([binding] {
        QObject::disconnect(binding->active);
        QObject::disconnect(binding->store);
    });
}

}  // namespace reelmint
