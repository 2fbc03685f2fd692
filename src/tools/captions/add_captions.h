// add_captions: the timeline's speech, or a subtitle file's cues, placed as one group of
// caption clips in one edit.
#pragma once

#include "tools/tool_registry.h"

namespace reelmint {

QCoro::Task<ToolResult> addCaptionsTool(Json args, ClientToolContextPtr ctx);

// Puts add_captions over its stand-in.
void registerBuiltCaptionTools(ClientToolRegistry& registry);

}  // namespace reelmint
