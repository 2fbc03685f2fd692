// The agent's tools that put clips on the timeline or change text clips. Media is resolved
// and probed before the lease; the commit then places plain facts. A refusal changes
// nothing. Without a context, "client tool runtime not ready".
#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline_draft.h"
#include "tools/tool_context.h"

namespace reelmint {

// "add_clips": overwrite placement of every entry; {ok, created, count, notes?}.
QCoro::Task<ToolResult> addClipsTool(Json args, ClientToolContextPtr ctx);

// "insert_clips": ripple placement back to back from `at`; {ok, created, count, at,
// pushed_by, track_id, notes?}.
QCoro::Task<ToolResult> insertClipsTool(Json args, ClientToolContextPtr ctx);

// "add_text_clips": {ok, created, count}.
QCoro::Task<ToolResult> addTextClipsTool(Json args, ClientToolContextPtr ctx);

// "update_text": the clips named, or every clip of `caption_group` as the group stands when
// the edit lands (a group wins over ids); {ok, updated, count}.
QCoro::Task<ToolResult> updateTextTool(Json args, ClientToolContextPtr ctx);

// The ids of every clip carrying the caption group, tracks and clips in order.
std::vector<std::string> captionGroupClips(const TimelineDraft& draft, const std::string& group);

}  // namespace reelmint
