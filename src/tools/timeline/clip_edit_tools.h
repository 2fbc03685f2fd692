// The agent's tools that move, cut, remove and link clips, and set transitions; and the
// editor's entries over the same operations (trim, duplicate, paste, the inspector's
// transition), which are not model tools. Each checks its arguments, then commits once; a
// refusal changes nothing. Without a context, "client tool runtime not ready".
#pragma once

#include <qcoro/qcorotask.h>

#include "lib/json.h"
#include "tools/tool_context.h"

namespace reelmint {

// "move_clips": moves [{clip_id, to_timeline_in?, to_track?}]; partners follow, a single
// move overwrites where it lands. {ok, moved}.
QCoro::Task<ToolResult> moveClipsTool(Json args, ClientToolContextPtr ctx);
// "split_clips": splits [{clip_id, at}]. {ok, new_clip_ids}.
QCoro::Task<ToolResult> splitClipsTool(Json args, ClientToolContextPtr ctx);
// "remove_clips": partners too. {ok, removed}.
QCoro::Task<ToolResult> removeClipsTool(Json args, ClientToolContextPtr ctx);
// "ripple_delete": {ok, track, removed_span, ranges, notes?}.
QCoro::Task<ToolResult> rippleDeleteTool(Json args, ClientToolContextPtr ctx);
// "set_transition": `transition_in` null removes. {ok, clip_id, kind, duration} or
// {ok, clip_id, removed: true}.
QCoro::Task<ToolResult> setTransitionTool(Json args, ClientToolContextPtr ctx);
// "link_clips": at least two ids. {ok, linked, link_group}.
QCoro::Task<ToolResult> linkClipsTool(Json args, ClientToolContextPtr ctx);
// "unlink_clips": {ok, unlinked}.
QCoro::Task<ToolResult> unlinkClipsTool(Json args, ClientToolContextPtr ctx);

// Editor entries. "trim_clips": trims [{clip_id, source_in?, source_out?, timeline_in?,
// timeline_out?}], bounded by the clips' footage probed first.
QCoro::Task<ToolResult> trimClipsTool(Json args, ClientToolContextPtr ctx);
// "duplicate_clips": each clip copied in place right after itself.
QCoro::Task<ToolResult> duplicateClipsTool(Json args, ClientToolContextPtr ctx);
// "paste_clips": copies of `clips` rippled in back to back from `at` on `track_id`.
QCoro::Task<ToolResult> pasteClipsTool(Json args, ClientToolContextPtr ctx);
// "apply_transition": set_transition under the inspector's name.
QCoro::Task<ToolResult> applyTransitionTool(Json args, ClientToolContextPtr ctx);

}  // namespace reelmint
