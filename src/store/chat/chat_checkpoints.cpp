// Undo, redo and checkpoint restore of turns, the close fence, and the job wake-ups.
#include <QMetaObject>
#include <algorithm>
#include <utility>

#include "lib/async.h"
#include "lib/text.h"
#include "project/timeline_engine.h"
#include "project/transcript_file.h"
#include "store/chat/chat_editor.h"
#include "store/chat/chat_store.h"

namespace reelmint {

namespace {

// endPausedTurn asks this after admitOperation has refused a streaming chat, so a Streaming status
// found there belongs to a turn that paused: turn_paused leaves the status as it was.
bool pausedTurn(const std::vector<Turn>& turns) {
    return !turns.empty() && (turns.back().status == TurnStatus::Streaming ||
                              turns.back().status == TurnStatus::Awaiting);
}

JobNotes& notes() {
    JobNotes* installed = chatJobNotesSeam().get();
    return installed ? *installed : processJobNotes();
}

// The chat as its project's job notes see it.
class ChatJobSink : public JobSink {
public:
    // Holds the chat weakly, so a registered sink does not keep a disposed chat alive; a chat that
    // is gone reports itself as not idle.
    explicit ChatJobSink(std::weak_ptr<ChatStore> chat) : chat_(std::move(chat)) {}
    bool isIdle() const override {
        const auto chat = chat_.lock();
        return chat && chat->idleForJobs();
    }
    // The media list is refreshed before the wake-up turn starts, so the files the jobs made are
    // asked for ahead of the agent's next step.
    void deliver(std::vector<SettledJob> jobs) override {
        const auto chat = chat_.lock();
        if (!chat) return;
        const ChatEditorHooks editor = chatEditorSeam().get();
        if (editor.refreshMedia) editor.refreshMedia();
        fireAndForget(chat->resumeForJobs(std::move(jobs)));
    }

private:
    std::weak_ptr<ChatStore> chat_;
};

std::optional<std::string>& firstPromptSlot() {
    static std::optional<std::string> slot;
    return slot;
}

}  // namespace

Seam<JobNotes*>& chatJobNotesSeam() {
    static Seam<JobNotes*> seam;
    return seam;
}

// ---- In-flight checkpoint operations ----

// Counts one undo, redo or restore from its entry check to its end, however it ends.
class ChatStore::OperationGuard {
public:
    // Owning the chat here keeps it alive until the destructor has lowered the count and woken the
    // waiters, even if the chat is disposed during the operation.
    explicit OperationGuard(ChatStore& chat) : chat_(chat.shared_from_this()) {
        ++chat_->operations_;
    }
    ~OperationGuard() {
        if (--chat_->operations_ > 0) return;
        // The list is emptied before any waiter is resolved: one that resumes at once and
        // registers again must not change the vector being walked.
        std::vector<Deferred<void>> waiters = std::exchange(chat_->quiescentWaiters_, {});
        for (Deferred<void>& waiter : waiters) waiter.resolve();
    }
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

private:
    std::shared_ptr<ChatStore> chat_;
};

bool ChatStore::admitOperation() const {
    // Refused while a turn streams (its late turn list would drop the change) and while
    // another operation is in flight (both would take back the same turn).
    return !state_.closing && !state_.streaming && operations_ == 0;
}

// Runs before the callers copy the turn list, because stop() marks the turn Done and records its
// timelineAfter. A paused turn without a runner, such as one read from disk, is left as it is.
void ChatStore::endPausedTurn() {
    if (pausedTurn(state_.turns) && currentRunner_ && currentExec_) stop();
}

// False when the editor has no store or the timeline was not replaced; the callers then leave
// their turn list unchanged. The editor reloads only after a successful replacement.
QCoro::Task<bool> ChatStore::installTimeline(TimelinePtr timeline) {
    const ChatEditorHooks editor = chatEditorSeam().get();
    const ProjectStorePtr store = editor.store ? editor.store() : nullptr;
    if (!store) co_return false;
    auto replacing = replaceTimeline(store, std::move(timeline));
    const bool replaced = co_await std::move(replacing);
    if (replaced && editor.reloadTimeline) editor.reloadTimeline();
    co_return replaced;
}

// Commits a finished undo, redo or restore. can_undo and can_redo are worked out from the new list
// first, so the saved session and the published one agree with it.
void ChatStore::setTurns(std::vector<Turn> turns, bool dropToken) {
    state_.turns = std::move(turns);
    if (dropToken) state_.providerSnapshot = nullptr;
    if (state_.session.is_object()) {
        const UndoFlags flags = undoFlags(state_.turns);
        state_.session["can_undo"] = flags.canUndo;
        state_.session["can_redo"] = flags.canRedo;
    }
    save();
    publish();
}

// Takes back the last turn that is not undone by installing the timeline it started from. With
// turns A, B, C and C already undone, the reverse search stops at B: rend() - it is 2, so index is
// 1.
QCoro::Task<void> ChatStore::undo() {
    const auto self = shared_from_this();
    if (!admitOperation()) co_return;
    const OperationGuard guard(*this);
    if (!state_.projectId || !editorHoldsProject()) co_return;
    endPausedTurn();
    const auto it = std::find_if(state_.turns.rbegin(), state_.turns.rend(),
                                 [](const Turn& turn) { return !turn.undone; });
    if (it == state_.turns.rend()) co_return;
    const std::size_t index = static_cast<std::size_t>(state_.turns.rend() - it) - 1;
    // load and deactivate change bindings_. If either runs during the await, the copied turns
    // belong to a conversation this store no longer shows and must not be written back.
    const std::uint64_t binding = bindings_;
    // The change is made on a copy, so a failed installation leaves the visible list as it was. A
    // turn without a checkpoint is only marked, and the timeline stays.
    std::vector<Turn> turns = state_.turns;
    turns[index].undone = true;
    if (const TimelinePtr checkpoint = turns[index].checkpoint) {
        auto installing = installTimeline(checkpoint);
        const bool replaced = co_await std::move(installing);
        if (!replaced || binding != bindings_) co_return;
    }
    setTurns(std::move(turns), true);
}

// Brings back the first turn of the undone run at the end. With A kept and B, C undone, index
// falls from 3 to 1, so B returns with the timeline it left behind; the next redo takes C. If the
// last turn is not undone, nothing happens.
QCoro::Task<void> ChatStore::redo() {
    const auto self = shared_from_this();
    if (!admitOperation()) co_return;
    const OperationGuard guard(*this);
    if (!state_.projectId || !editorHoldsProject()) co_return;
    std::size_t index = state_.turns.size();
    while (index > 0 && state_.turns[index - 1].undone) --index;
    if (index == state_.turns.size()) co_return;
    const std::uint64_t binding = bindings_;
    std::vector<Turn> turns = state_.turns;
    turns[index].undone = false;
    if (const TimelinePtr after = turns[index].timelineAfter) {
        auto installing = installTimeline(after);
        const bool replaced = co_await std::move(installing);
        if (!replaced || binding != bindings_) co_return;
    }
    // The token is kept as it stands: undo and restoreTo drop it at the moment they mark turns
    // undone.
    setTurns(std::move(turns), false);
}

// Goes back to just before the given turn: with A, B, C, restoring B marks B and C undone and
// installs B's checkpoint. Gives back B's text and attachments, or nullopt when the operation is
// refused, the id is unknown or the timeline could not be replaced.
QCoro::Task<std::optional<RestoredPrompt>> ChatStore::restoreTo(std::string turnId) {
    const auto self = shared_from_this();
    if (!admitOperation()) co_return std::nullopt;
    const OperationGuard guard(*this);
    if (!state_.projectId || !editorHoldsProject()) co_return std::nullopt;
    endPausedTurn();
    const auto it = std::find_if(state_.turns.begin(), state_.turns.end(),
                                 [&turnId](const Turn& turn) { return turn.id == turnId; });
    if (it == state_.turns.end()) co_return std::nullopt;
    const std::size_t index = static_cast<std::size_t>(it - state_.turns.begin());
    const std::uint64_t binding = bindings_;
    std::vector<Turn> turns = state_.turns;
    for (std::size_t i = index; i < turns.size(); ++i) turns[i].undone = true;
    RestoredPrompt prompt{turns[index].userText, turns[index].attachments};
    if (const TimelinePtr checkpoint = turns[index].checkpoint) {
        auto installing = installTimeline(checkpoint);
        const bool replaced = co_await std::move(installing);
        if (!replaced || binding != bindings_) co_return std::nullopt;
    }
    setTurns(std::move(turns), true);
    co_return std::optional<RestoredPrompt>(std::move(prompt));
}

// Returns at once when no operation runs; otherwise the last OperationGuard to end resolves the
// wait.
QCoro::Task<void> ChatStore::whenQuiescent() {
    if (operations_ == 0) co_return;
    Deferred<void> settled;
    quiescentWaiters_.push_back(settled);
    co_await settled;
}

// ---- Close fence ----

void ChatStore::quiesce() {
    // Makes a load still in progress discard its result. bindings_ is not touched, so an undo,
    // redo or restore already under way can still finish, and whenQuiescent waits for it.
    ++loadGeneration_;
    // Comes before endTurn, so the run being cut off finds itself superseded and changes nothing
    // after the fence is up.
    supersede();
    detachJobs();
    endTurn([](ChatState& s) {
        s.closing = true;
        s.streaming = false;
        s.pending.clear();
        s.canContinue = false;
        s.providerSnapshot = nullptr;
        if (pausedTurn(s.turns)) s.turns.back().status = TurnStatus::Done;
    });
}

void ChatStore::resume() {
    state_.closing = false;
    publish();
    // Jobs that settled while the fence was up wake the agent now, not after the next turn.
    scheduleJobAttach();
}

// ---- Job wake-ups ----

bool ChatStore::idleForJobs() const {
    // Calls waiting for approval count as busy, because a delivery sends a new message and that
    // would abandon the paused turn.
    return !state_.streaming && !state_.closing && state_.pending.empty() && operations_ == 0;
}

void ChatStore::scheduleJobAttach() {
    // shared_from_this needs the chat to be owned by a shared_ptr. The queued call holds it weakly
    // and does nothing if it has gone by then.
    const std::weak_ptr<ChatStore> weak = shared_from_this();
    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (const auto chat = weak.lock()) chat->attachJobs();
        },
        Qt::QueuedConnection);
}

// Registers a fresh sink on each call, also for an unchanged folder; only a different folder is
// unregistered first. Without a store of this project the old registration is removed.
void ChatStore::attachJobs() {
    const ChatEditorHooks editor = chatEditorSeam().get();
    const ProjectStorePtr store = editor.store && editorHoldsProject() ? editor.store() : nullptr;
    if (!store) {
        detachJobs();
        return;
    }
    const std::string folder = store->projectDir();
    if (jobFolder_ && *jobFolder_ != folder) detachJobs();
    jobFolder_ = folder;
    notes().registerJobSink(folder, std::make_shared<ChatJobSink>(weak_from_this()));
}

void ChatStore::detachJobs() {
    if (!jobFolder_) return;
    notes().unregisterJobSink(*jobFolder_);
    jobFolder_.reset();
}

// Checks the state again, since the chat may have changed after the sink was asked whether it is
// idle. The message goes out as a system turn.
QCoro::Task<void> ChatStore::resumeForJobs(std::vector<SettledJob> jobs) {
    if (!state_.projectId || state_.streaming || state_.closing || jobs.empty()) co_return;
    auto sending = send(jobWakePrompt(jobs), {}, SendOptions{true});
    co_await std::move(sending);
}

// Writes one line per job: refs a.mp4 and b.mp4 give "- label is ready (a.mp4, b.mp4)", and a
// failure without a text gives "- label FAILED: unknown error". The detail is used only when there
// are no refs.
std::string jobWakePrompt(const std::vector<SettledJob>& jobs) {
    std::string text = "Background work you started earlier has finished:";
    for (const SettledJob& job : jobs) {
        text += "\n- " + job.label;
        if (job.status == JobStatus::Failed) {
            text += " FAILED: " + job.error.value_or("unknown error");
            continue;
        }
        text += " is ready";
        if (job.mediaRefs && !job.mediaRefs->empty()) {
            std::string refs;
            for (const std::string& ref : *job.mediaRefs) refs += (refs.empty() ? "" : ", ") + ref;
            text += " (" + refs + ")";
        } else if (job.detail) {
            text += " — " + *job.detail;
        }
    }
    text +=
        "\n\nContinue what you were doing if there is more to do. If a job failed, say so and "
        "offer a\nway forward instead of silently retrying anything that costs money.";
    return text;
}

// Blank text is ignored and leaves an earlier prompt in place; takeFirstPrompt empties the slot,
// so a prompt is handed out once.
void setFirstPrompt(const std::string& text) {
    const std::string_view trimmed = jsTrim(text);
    if (!trimmed.empty()) firstPromptSlot() = std::string(trimmed);
}

std::optional<std::string> takeFirstPrompt() {
    return std::exchange(firstPromptSlot(), std::nullopt);
}

// ---- Module operations ----

void quiesceChatProject(const std::string& projectId) {
    if (const ChatStorePtr chat = findChatStore(projectId)) chat->quiesce();
}

void resumeChatProject(const std::string& projectId) {
    if (const ChatStorePtr chat = findChatStore(projectId)) chat->resume();
}

QCoro::Task<void> whenChatQuiescent(std::string projectId) {
    const ChatStorePtr chat = findChatStore(projectId);
    if (!chat) co_return;
    auto waiting = chat->whenQuiescent();
    co_await std::move(waiting);
}

// True also when the project has no chat, since there is then nothing to lose; false comes only
// from a save that failed.
QCoro::Task<bool> saveProjectSessionNow(std::string projectId) {
    const ChatStorePtr chat = findChatStore(projectId);
    if (!chat) co_return true;
    auto saving = chat->saveNow();
    const bool saved = co_await std::move(saving);
    co_return saved;
}

}  // namespace reelmint
