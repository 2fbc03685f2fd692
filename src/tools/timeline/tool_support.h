// Internal to the timeline tools: what every handler shares before its commit.
#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/commit/timeline_transition.h"
#include "tools/placement/placement_context.h"
#include "tools/tool_context.h"

namespace reelmint::detail {

// {ok: false, error: "client tool runtime not ready"}.
Json toolNotReady();

// A settled answer, for handlers that refuse without awaiting anything.
QCoro::Task<ToolResult> answer(Json result);

// Commits `mutate` as one edit under `label` with the call's origin and Stop: the receipt,
// or the refusal.
QCoro::Task<ToolResult> commitEdit(ClientToolContextPtr ctx, std::string label, Mutate mutate);

// The probes' view of a tool call: its store, runner and Stop, and the project's current
// timeline. A context without a runner probes through one that starts nothing, so every
// probe reads as "could not run" and never blocks the edit.
PlacementContext placementContext(const ClientToolContext& ctx);

// Every element of an id list as text: a string as it is, anything else as its JSON, so a
// number the model sent is refused by name instead of vanishing. Empty when `ids` is not
// a list.
std::vector<std::string> idTexts(const Json& ids);
// One such id; "" when absent.
std::string idText(const Json* id);

}  // namespace reelmint::detail
