/*
 * Answers a timeline read by loading the store's timeline and passing it, with the editor context
 * snapshot, to getTimelineRead. It commits nothing.
 */
#include "tools/timeline/get_timeline.h"

#include <exception>
#include <string>
#include <utility>

#include "project/timeline_persistence.h"
#include "timeline/read/timeline_read.h"
#include "tools/editor_context_snapshot.h"
#include "tools/tool_args.h"

namespace reelmint {

QCoro::Task<ToolResult> getTimelineTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    TimelinePtr snapshot;
    std::string error;
    try {
        snapshot = co_await loadTimeline(ctx->store);
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Reached by a throw or by a load that gave null. In the second case `error` is still empty,
    // so the parentheses in the message are too.
    if (!snapshot)
        co_return toolFailure("timeline.json not found — bootstrap the timeline first (" + error +
                              ")");
    const std::optional<EditorContext> context(getEditorContextSnapshot());
    co_return getTimelineRead(*snapshot, timelineReadArgs(args), ctx->projectId, context);
}

}  // namespace reelmint
