// Changing the open timeline's canvas: size and frame rate under one undo entry.
#pragma once

#include <qcoro/qcorotask.h>

#include "lib/json.h"
#include "tools/tool_context.h"

namespace reelmint {

// Resolves `args` against the timeline's canvas and commits the change as
// "set_project_settings". A new fps rescales every frame value of the document. Gives
// {ok, fps, resolution, aspect_ratio, changed, note?}, or {ok: false, error} with nothing
// changed; without a context, "client tool runtime not ready".
QCoro::Task<ToolResult> setCanvasTool(Json args, ClientToolContextPtr ctx);

}  // namespace reelmint
