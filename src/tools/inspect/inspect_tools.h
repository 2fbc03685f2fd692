// The inspection tools, through which the model sees: inspect_media shows a library file or a
// placed clip (stills, or a short clip for a model that reads video, and its speech),
// inspect_timeline renders the edit and shows chosen frames of it, inspect_color measures the
// colour of a graded clip or a file, optionally against a reference. They change no project
// state and write only regenerable files under internals/cache/inspect/.
#pragma once

#include <string_view>

#include "tools/tool_registry.h"

namespace reelmint {

// Whether the model that will read the attachments takes video and audio itself: a
// `_model_id` beginning "gemini", trimmed, in any case.
bool readsNativeMedia(const Json& args);

QCoro::Task<ToolResult> inspectMediaTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> inspectTimelineTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> inspectColorTool(Json args, ClientToolContextPtr ctx);

// Puts the inspection tools over their stand-ins, in this order: inspect_media,
// inspect_timeline, inspect_color.
void registerBuiltInspectTools(ClientToolRegistry& registry);

}  // namespace reelmint
