// The agent's track tools and its undo and redo. Each checks its arguments, then commits
// once; a refusal changes nothing. Without a context, "client tool runtime not ready".
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline_draft.h"
#include "tools/tool_context.h"

namespace reelmint {

struct NewTrack {
    std::optional<std::string> id;  // else a fresh `track_<8 hex>`
    std::string kind;               // "video", "audio" or "text"
    std::optional<double> z;        // else one above the highest
};

// Appends an empty track {id, kind, z, clips: []}; an id already taken refuses
// "track '<id>' already exists". {track_id}.
Json addTrack(TimelineDraft& draft, const NewTrack& track);

// Drops every track whose id is listed, with all its clips, locked tracks included; none
// matched refuses "no matching track ids". {removed}.
Json removeTracks(TimelineDraft& draft, const std::vector<std::string>& trackIds);

// "add_track": {ok, track_id}.
QCoro::Task<ToolResult> addTrackTool(Json args, ClientToolContextPtr ctx);
// "remove_tracks": {ok, removed}.
QCoro::Task<ToolResult> removeTracksTool(Json args, ClientToolContextPtr ctx);
// "set_track": the patch is the arguments themselves; {ok, track_id}.
QCoro::Task<ToolResult> setTrackTool(Json args, ClientToolContextPtr ctx);
// "set_tracks": every patch in one undo entry; {ok, track_ids}.
QCoro::Task<ToolResult> setTracksTool(Json args, ClientToolContextPtr ctx);

// "undo" and "redo": one step of the history the agent shares with the user. They run
// without the call's origin and Stop: a step back is never half a turn's work.
QCoro::Task<ToolResult> undoTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> redoTool(Json args, ClientToolContextPtr ctx);

}  // namespace reelmint
