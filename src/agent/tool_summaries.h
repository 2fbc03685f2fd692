// Tool calls told as plain sentences about the project, in the tense that applies: the
// assistant pane's rows of a turn, the words of an approval bar and the one-line note of a
// job wake-up. Every sentence reads the tool's result where it can (the arguments say what
// was asked, the result what happened). Pure: JSON in, UTF-8 text out, no widgets.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace reelmint {

struct SummaryContext {
    // The label the timeline ruler shows for a track id (v1, a2, t1). Unset, or for a track
    // the timeline lacks, the id itself.
    std::function<std::string(std::string_view id)> trackLabel;

    std::string label(std::string_view id) const;
};

// One tool's words: `bare` is a verb phrase ("add clips", failed as "Couldn't add clips"),
// `ing` is shown while the call runs, `done` gives the sentence once it returned.
struct Phrase {
    std::string_view name;
    std::string_view bare;
    std::string_view ing;
    std::string (*done)(const Json& args, const Json& result, const SummaryContext& ctx);
};

// The tools that have a phrase, sorted: every tool of the contract.
extern const std::span<const std::string_view> PHRASED_TOOLS;

// The phrase of a tool, or null.
const Phrase* findPhrase(std::string_view name);

// One call's line in its tense.
struct CallSummary {
    std::string text;
    bool running = false;
    bool ok = true;
    // Started, never answered, and the turn is over: distinct from a failure.
    bool interrupted = false;
    // The raw failure, kept for the expanded view.
    std::optional<std::string> error;
};

// `result` null: no answer yet. `live`: the turn still runs, so such a call is running
// rather than stopped.
CallSummary summarizeCall(std::string_view name, const Json& args, const Json* result,
                          const SummaryContext& ctx, bool live = true);

struct ToolCallView {
    std::string name;
    Json args;
    std::optional<Json> result;
    std::string text;
    bool running = false;
    bool ok = true;
    bool interrupted = false;
    std::optional<std::string> error;
};

// A row of a turn: one part as it stands, or a folded run of tool calls.
struct TranscriptRow {
    enum class Kind { Part, Tools };
    Kind kind = Kind::Part;
    // Kind::Part: the index of the part in the parts given to buildRows.
    std::size_t partIndex = 0;
    std::vector<ToolCallView> calls;
    std::string key;  // "part-<index>" or "tools-<rows before it>"
};

// The most different tools one row folds before another row starts; repeats of one tool
// are exempt.
inline constexpr std::size_t MAX_MIXED_RUN = 3;

std::vector<TranscriptRow> buildRows(const std::vector<Json>& parts, const SummaryContext& ctx,
                                     bool live = true);

// The one line of a folded run.
std::string rowSummary(const std::vector<ToolCallView>& calls, const SummaryContext& ctx);

// ---- Approvals ----

enum class ApprovalReason { Paid, External, Destructive };

std::string_view approvalReasonName(ApprovalReason reason);

struct ApprovalCopy {
    std::string action;
    std::optional<std::string> subject;  // the model's own argument, trimmed
    ApprovalReason reason = ApprovalReason::Paid;
    std::string because;
    std::string approveLabel;  // "Delete" or "Allow"
};

// Why the call needs asking, or nothing.
std::optional<ApprovalReason> approvalReason(std::string_view name,
                                             const Json& args = Json::object());
// The words of its approval bar, or nothing for a call that needs no approval.
std::optional<ApprovalCopy> describeApproval(std::string_view name,
                                             const Json& args = Json::object());

// ---- Job notes ----

// The one line shown for a job wake-up message.
std::string jobNoteSummary(std::string_view prompt);

// ---- Text helpers the pane shares ----

// The text trimmed, every run of white space (line breaks, NBSP) made one space.
std::string oneLine(std::string_view text);

}  // namespace reelmint
