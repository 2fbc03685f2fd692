// The agent's clip look tools: properties, keyframes, effect stacks and the colour grade.
// Each checks its arguments and probes what its edit needs before the commit, then commits
// once; a refusal changes nothing. Without a context, "client tool runtime not ready".
#pragma once

#include <qcoro/qcorotask.h>

#include "lib/json.h"
#include "tools/tool_context.h"

namespace reelmint {

// "set_clip_properties": {ok, updated, notes?}.
QCoro::Task<ToolResult> setClipPropertiesTool(Json args, ClientToolContextPtr ctx);

// "set_keyframes": {ok, property, n, notes?} or, for an emptied position, {..., cleared}.
QCoro::Task<ToolResult> setKeyframesTool(Json args, ClientToolContextPtr ctx);

// "apply_effects": {ok, updated, effects: {clip id: stack}}.
QCoro::Task<ToolResult> applyEffectsTool(Json args, ClientToolContextPtr ctx);

// "apply_color": {ok, updated, color: {clip id: grade}}.
QCoro::Task<ToolResult> applyColorTool(Json args, ClientToolContextPtr ctx);

}  // namespace reelmint
