// The conversation in its two forms: the turns the assistant pane shows and the chat store
// edits, and the transcript requests that the chat session file keeps and every model round
// sends as history. Pure functions of their inputs, free of widgets, so the chat store and
// the pane read them from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/approval_mode.h"
#include "lib/json.h"
#include "project/transcript_file.h"
#include "timeline/model/timeline.h"
#include "timeline/read/mention.h"

namespace reelmint {

// A library file sent with a message.
struct Attachment {
    std::string path;                    // project-relative
    std::optional<std::string> kind;     // "video", "audio", "image", or none
    std::optional<std::string> caption;  // display name, or none
};

// One piece of an answer: an ordered object with `kind` ("reasoning", "text", "tool_call",
// "tool_result", "error", "final") and the fields of the event that made it. A result part
// keeps every field of the result. `partial` true marks a live preview grown from streamed
// deltas, which is never written nor sent.
using TranscriptPart = Json;

enum class TurnStatus { Streaming, Awaiting, Done, Error };

// One user message and the agent's answer to it.
struct Turn {
    std::string id;
    std::string userText;  // as typed
    std::vector<Attachment> attachments;
    std::optional<std::vector<Mention>> mentions;  // in memory only
    std::vector<TranscriptPart> parts;             // in arrival order
    TurnStatus status = TurnStatus::Streaming;
    bool system = false;  // written by the application (a job wake-up); in memory only
    // The timeline when the message was sent, and when the turn ended; shared snapshots.
    TimelinePtr checkpoint;
    TimelinePtr timelineAfter;
    bool undone = false;
    // The stored `checkpoint` value, read back from the file: its own keys (and a stored
    // timeline that is no document) are written back unchanged. Null for a new turn.
    Json storedCheckpoint = nullptr;
};

// The members of a stored checkpoint that hold the turn's two timeline snapshots.
inline constexpr const char* CHECKPOINT_TIMELINE_KEY = "timeline";
inline constexpr const char* CHECKPOINT_TIMELINE_AFTER_KEY = "timeline_after";

std::string_view approvalModeName(ApprovalMode mode);

// The running figures of the conversation.
struct SessionState {
    double costUsd = 0;
    double inputTokens = 0;
    double contextTokens = 0;  // the input tokens of the latest round
    double outputTokens = 0;
    double reasoningTokens = 0;
    ApprovalMode approvalMode = ApprovalMode::Default;
    bool finished = true;  // no call is pending
    bool pending = false;  // a call waits for approval
    std::optional<std::string> finalMp4;
    bool canUndo = false;
    bool canRedo = false;

    // The snake-case object the session file keeps.
    Json toJson() const;
};

struct UndoFlags {
    bool canUndo = false;
    bool canRedo = false;
    friend bool operator==(const UndoFlags&, const UndoFlags&) = default;
};

struct RoundTranscript {
    std::vector<TranscriptRequestPtr> requests;
};

// A call id as text: a numeric id 7 is "7"; anything but a string or a number is "".
std::string callIdText(const Json& callId);

// The turns of stored requests, read defensively: a request, message, attachment or part of
// the wrong type counts as absent. Every turn is "done".
std::vector<Turn> mapRequests(const std::vector<TranscriptRequestPtr>& requests);

// The requests of turns, without partial parts; mentions and the system mark stay behind.
std::vector<TranscriptRequestPtr> buildRequests(const std::vector<Turn>& turns);

// The tool calls of the last turn that never got a result, each answered as not run:
// {call_id, name, result: {ok: false, error}}. Earlier turns are never looked at.
std::vector<Json> unansweredCalls(const std::vector<Turn>& turns);

// The history to send with one round. A round with `user_text` (even empty) sends `base`,
// the history from before the turn began; a round with `tool_results` sends every turn,
// without the last turn's result parts that the round itself carries.
RoundTranscript transcriptForRound(std::vector<TranscriptRequestPtr> base, const Json& roundInput,
                                   const std::vector<Turn>& turns);

UndoFlags undoFlags(const std::vector<Turn>& turns);

// The figures from `base` (a stored session object, or null), the undo flags from the turns.
SessionState localSession(const std::vector<Turn>& turns, ApprovalMode mode,
                          const Json& base = nullptr);

}  // namespace reelmint
