// The agent's read of the timeline.
#pragma once

#include <qcoro/qcorotask.h>

#include "lib/json.h"
#include "tools/tool_context.h"

namespace reelmint {

// The compact read of the project's live snapshot (getTimelineRead), with the editor's
// ambient context when it describes this project. Without a context, "client tool runtime
// not ready"; a timeline that cannot be loaded gives "timeline.json not found — bootstrap
// the timeline first (<error>)".
QCoro::Task<ToolResult> getTimelineTool(Json args, ClientToolContextPtr ctx);

}  // namespace reelmint
