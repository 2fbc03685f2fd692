// One agent turn: the loop of model rounds around the tool calls the model asks for. The
// runner sends a round, runs the round's calls through the injected runTool (reads up to four
// at once, every other call alone), sends their cleaned results back, and repeats until the
// model answers with text, a round fails, the user stops it, a call needs approval, or the
// step limit is reached. It reports only through named events. Main thread only; not
// re-entrant.
//
// A runner is held by a shared_ptr that every drive keeps alive, so a turn the chat has
// already replaced finishes on its own state.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/route_bodies.h"
#include "lib/approval_mode.h"
#include "lib/json.h"

namespace reelmint {

// The tool calls one drive may run before it pauses and offers Continue.
inline constexpr int CONTINUE_CAP_DEFAULT = 20;
inline constexpr int CONTINUE_CAP_AUTOPILOT = 40;
int continueCap(ApprovalMode mode);

inline constexpr std::string_view USER_DENIED = "user denied this tool call";
inline constexpr std::string_view NOT_RUN_STOPPED =
    "not run — the turn was stopped before this tool call";

// What the chat hands one turn.
struct LoopDeps {
    // One model round; it also keeps the refreshed provider snapshot for the next one.
    std::function<QCoro::Task<RoundResultDTO>(RoundInput input,
                                              std::vector<InferenceAttachment> attachments)>
        infer;
    // One tool call; any JSON value.
    std::function<QCoro::Task<Json>(std::string name, Json args)> runTool;
    // Optional: the media a result's `_attachments` names, for the next round.
    std::function<QCoro::Task<std::vector<InferenceAttachment>>(Json raw)> collectAttachments;
    std::function<void(std::string_view event, Json data)> emit;
    // Read afresh at every step.
    std::function<ApprovalMode()> mode;
    // True once the user pressed Stop or the turn was retired.
    std::function<bool()> stopped;
    std::function<void(const Usage& usage)> onUsage;
    // The session payload of "turn_paused" and "turn_done".
    std::function<Json()> session;
    // Optional: a tool that threw.
    std::function<void(const std::string& name, const Json& args, const std::string& error)>
        onToolError;
};

class ClientTurnRunner : public std::enable_shared_from_this<ClientTurnRunner> {
public:
    static std::shared_ptr<ClientTurnRunner> create(LoopDeps deps);

    // The first call of the current batch; null when none is running or waiting.
    const PendingCall* pending() const;

    // Starts the turn with the user's text and the results an earlier turn still owes the
    // provider. Ends when the turn ends or pauses; a failed request (network, Stop's abort,
    // 402, 429 after back-off) propagates.
    QCoro::Task<void> start(std::string userText, std::vector<ToolResultItem> carried = {});

    // What the provider is still owed: the results run but not sent, then a "not run" answer
    // for every call still waiting. Both are forgotten.
    std::vector<ToolResultItem> takeUnsentResults();

    // Allows or denies the call (default: the first gated call still undecided) and goes on
    // once every gated call of the round has an answer.
    QCoro::Task<void> approve(std::optional<std::string> callId = std::nullopt);
    QCoro::Task<void> deny(std::string reason = std::string(USER_DENIED),
                           std::optional<std::string> callId = std::nullopt);

    // Resets the step count and resumes a drive paused at the step limit.
    QCoro::Task<void> continueRun();

    ClientTurnRunner(const ClientTurnRunner&) = delete;
    ClientTurnRunner& operator=(const ClientTurnRunner&) = delete;

private:
    explicit ClientTurnRunner(LoopDeps deps);

    struct Decision {
        bool allowed = false;
        std::string reason;
    };

    // Sends rounds for as long as each answer's calls drain into another round.
    QCoro::Task<void> sendRounds(RoundInput input, std::vector<InferenceAttachment> attachments);
    // True when the answer's calls have all been answered and the next round is due.
    QCoro::Task<bool> handleAnswer(RoundResultDTO round);
    QCoro::Task<bool> drive();
    // Drives the paused batch and sends what follows.
    QCoro::Task<void> resume();
    QCoro::Task<void> runCall(PendingCall call);
    QCoro::Task<void> decide(std::optional<std::string> callId, Decision decision);

    bool gated(const PendingCall& call) const;
    // Steps a drive takes; false (and the pause announced) when they pass the cap.
    bool takeSteps(std::size_t steps);
    void answer(const PendingCall& call, Json result);
    void emitSession(std::string_view event, bool canContinue = false);

    LoopDeps deps_;
    std::deque<PendingCall> batch_;
    std::vector<ToolResultItem> results_;
    std::vector<InferenceAttachment> pendingAtts_;
    std::map<std::string, Decision> decisions_;
    int autoSteps_ = 0;
};

}  // namespace reelmint
