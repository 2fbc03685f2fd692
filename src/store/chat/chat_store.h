// One project's conversation with the agent and the turns it runs. Every turn runs under an
// execution of its own (token, abort controller, stop flag, tool host): a new message, a
// project switch or a close retires it, and from then on its late events, deltas, usage and
// tool calls are dropped, and a commit already under way meets the gate's origin test
// (isChatExecutionCurrent). Every continuation after an await checks that its execution,
// load and editor project are still the ones it started with.
//
// One instance per project, kept in a process-wide map; the active pointer names the
// frontmost project, and useChat() reads its instance (a spare one while none is active).
// Model text is plain data: whoever shows it uses Qt::PlainText. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/turn_runner.h"
#include "lib/async.h"
#include "lib/json.h"
#include "lib/seam.h"
#include "lib/subscription.h"
#include "project/job_notes.h"
#include "project/mutation.h"
#include "project/transcript_shaping.h"
#include "timeline/read/mention.h"
#include "tools/host/tool_host.h"

namespace reelmint {

inline constexpr const char* DEFAULT_CHAT_MODEL = "gpt-5.4-mini";
inline constexpr const char* DEFAULT_CHAT_EFFORT = "high";
inline constexpr const char* TURN_CANCELLED = "turn cancelled";

struct ChatState {
    std::optional<std::string> projectId;
    std::optional<std::string> transcriptId;
    // The current execution's token; the gate's origin test reads it.
    std::optional<std::int64_t> execToken;
    std::vector<Turn> turns;
    Json session = nullptr;           // the running figures (SessionState's object), or null
    Json providerSnapshot = nullptr;  // sent with the next round; null rebuilds the context
    bool streaming = false;           // a turn runs (not paused)
    // The gated calls awaiting an answer: {call_id, name, arguments, rationale,
    // reasoning_summary}.
    std::vector<Json> pending;
    bool canContinue = false;  // paused at the step limit
    bool closing = false;      // the project is closing: nothing new is admitted
    std::optional<std::string> error;
    std::string model = DEFAULT_CHAT_MODEL;
    std::string effort = DEFAULT_CHAT_EFFORT;
    ApprovalMode mode = ApprovalMode::Default;
    std::vector<Mention> pendingMentions;
};

struct ChatControls {
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<ApprovalMode> mode;
};

// The prompt a restore hands back to the composer.
struct RestoredPrompt {
    std::string text;
    std::vector<Attachment> attachments;
};

struct SendOptions {
    bool system = false;  // the application wrote the message
};

class ChatStore : public QObject, public std::enable_shared_from_this<ChatStore> {
    Q_OBJECT
public:
    ChatStore();
    ~ChatStore() override;

    const ChatState& state() const { return state_; }

    QCoro::Task<void> send(std::string text, std::vector<Attachment> attachments = {},
                           SendOptions opts = {});
    QCoro::Task<void> approve(std::optional<std::string> callId = std::nullopt);
    QCoro::Task<void> deny(std::string reason = std::string(USER_DENIED),
                           std::optional<std::string> callId = std::nullopt);
    void stop();
    QCoro::Task<void> continueRun();
    // Binds the instance to the project and reads its conversation.
    QCoro::Task<void> load(std::string projectId);
    void setControls(ChatControls controls);
    void addMention(Mention mention);
    void removeMention(const std::string& key);
    void clearMentions();
    void refreshState();
    // Hands the conversation to the session file's queue (nothing unless the editor holds
    // this project).
    void save();
    // Uploads a feedback item about this conversation. The bundle carries the requests, the
    // editor's timeline and the project's small state files, capped in size, never media.
    QCoro::Task<bool> sendFeedback(FeedbackKind kind, std::optional<std::string> note = {},
                                   std::optional<std::string> requestId = {});

    // Retires the running turn and returns to idle, bound to no project.
    void deactivate();

    // Takes back the newest turn that is not undone.
    QCoro::Task<void> undo();
    // Brings back the oldest turn of the trailing undone run.
    QCoro::Task<void> redo();
    // Takes back the turn and every later one; gives its prompt back.
    QCoro::Task<std::optional<RestoredPrompt>> restoreTo(std::string turnId);
    // Retires the running turn and raises the fence; the state stays.
    void quiesce();
    // Lowers the fence; the retired turn stays retired.
    void resume();
    // Ends once no undo, redo or restore is in flight.
    QCoro::Task<void> whenQuiescent();
    // Wakes the agent for settled jobs.
    QCoro::Task<void> resumeForJobs(std::vector<SettledJob> jobs);
    // Writes the conversation now through the session file's queue; whether it reached
    // disk (true when there is nothing to write).
    QCoro::Task<bool> saveNow();
    // No turn runs or waits, no fence is up and no undo, redo or restore is in flight.
    bool idleForJobs() const;

    // Whether `origin` names this instance's current execution.
    bool isExecutionCurrent(const MutationOrigin& origin) const;

    ChatStore(const ChatStore&) = delete;
    ChatStore& operator=(const ChatStore&) = delete;

Q_SIGNALS:
    void changed();

private:
    class OperationGuard;
    struct Execution;
    using ExecutionPtr = std::shared_ptr<Execution>;

    void publish() { Q_EMIT changed(); }
    bool editorHoldsProject() const;
    bool superseded(const ExecutionPtr& exec) const { return exec != currentExec_; }
    bool halted(const ExecutionPtr& exec) const;
    void supersede();
    // Empties the conversation shown (turns, session, pending and errors); controls stay.
    void clearConversation();
    void rearm(const ExecutionPtr& exec);
    void endTurn(const std::function<void(ChatState&)>& changes);
    void applyEvent(const std::string& event, const Json& data);
    void addUsage(const Usage& usage);
    Json livePayload() const;
    LoopDeps depsFor(std::vector<TranscriptRequestPtr> base, ExecutionPtr exec);
    QCoro::Task<void> runAction(ExecutionPtr exec, std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> answer(std::optional<std::string> callId, bool allow, std::string reason);
    QCoro::Task<Json> runTool(ExecutionPtr exec, std::string name, Json args);
    ClientSession snapshot() const;
    // Whether an undo, redo or restore may start now.
    bool admitOperation() const;
    // A turn paused for approval or at the step limit ends as Stop ends it.
    void endPausedTurn();
    QCoro::Task<bool> installTimeline(TimelinePtr timeline);
    void setTurns(std::vector<Turn> turns, bool dropToken);
    void scheduleJobAttach();
    void attachJobs();
    void detachJobs();
    QCoro::Task<RoundResultDTO> infer(std::vector<TranscriptRequestPtr> base, ExecutionPtr exec,
                                      RoundInput input,
                                      std::vector<InferenceAttachment> attachments);

    ChatState state_;
    std::int64_t nextToken_ = 1;
    std::uint64_t loadGeneration_ = 0;
    // The session file could not be read: nothing may overwrite it during this open.
    bool unreadable_ = false;
    ExecutionPtr currentExec_;
    std::shared_ptr<ClientTurnRunner> currentRunner_;
    // Rises with every load and deactivate: an undo that spans one acts on nothing.
    std::uint64_t bindings_ = 0;
    int operations_ = 0;
    std::vector<Deferred<void>> quiescentWaiters_;
    // The folder whose job notes the instance is attached to.
    std::optional<std::string> jobFolder_;
};

using ChatStorePtr = std::shared_ptr<ChatStore>;

// The project's instance, made on first use.
ChatStorePtr getChatStore(const std::string& projectId);
// Deactivates the project's instance and forgets it.
void disposeChatStore(const std::string& projectId);
// Points the active pointer at the project and loads its conversation.
QCoro::Task<void> activateChatProject(std::string projectId);
// Clears the active pointer and disposes the project's instance (none: only the pointer).
void deactivateChatProject(std::optional<std::string> projectId);
// The project's instance, or null.
ChatStorePtr findChatStore(const std::string& projectId);
// The gate's origin test: true when the project has an instance whose transcript id and
// current execution token the origin names.
bool isChatExecutionCurrent(const std::string& projectId, const MutationOrigin& origin);

// The close sequence of a project document: the fence at the start of a close, the wait and
// the durable save in its save phase, and lowering the fence on "Keep editing". Nothing
// (true, at once) without an instance.
void quiesceChatProject(const std::string& projectId);
void resumeChatProject(const std::string& projectId);
QCoro::Task<void> whenChatQuiescent(std::string projectId);
QCoro::Task<bool> saveProjectSessionNow(std::string projectId);

// The application-written message that tells the agent its background work finished.
std::string jobWakePrompt(const std::vector<SettledJob>& jobs);

// What was typed in the project picker, kept (trimmed, not blank) for the pane of the
// project it opens; taking it empties the slot.
void setFirstPrompt(const std::string& text);
std::optional<std::string> takeFirstPrompt();

// The job notes the chat attaches to; the process's own unless a test installs others.
Seam<JobNotes*>& chatJobNotesSeam();

// The frontmost project's id, observable.
class ActiveChat : public QObject {
    Q_OBJECT
public:
    const std::optional<std::string>& projectId() const { return projectId_; }
    void set(std::optional<std::string> projectId);

Q_SIGNALS:
    void activeChanged();

private:
    std::optional<std::string> projectId_;
};

ActiveChat& activeChat();

// The active instance (the spare one while no project is active).
ChatStorePtr activeChatStore();

// A subscribing read of the active instance: `onChange` runs whenever that instance
// changes and whenever the active pointer moves to another one. Ends with the handle.
[[nodiscard]] Subscription useChat(std::function<void(const ChatStore&)> onChange);

}  // namespace reelmint
