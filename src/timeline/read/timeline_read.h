// What the agent reads of a timeline: a compact projection of the live snapshot. Fields at
// their default are left out, tracks can be read through a frame window, caption groups
// fold into one row each, and the user's playhead and selection ride along so that the
// model can act on "here".
#pragma once

#include <optional>
#include <string_view>

#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/read/editor_context.h"

namespace reelmint {

// The read's arguments.
struct TimelineReadArgs {
    std::optional<double> startFrame;
    std::optional<double> endFrame;
    bool captionDetail = false;  // every caption clip instead of one row per group
};

// The arguments from a tool call's object: `start_frame` and `end_frame` when they are
// numbers, `caption_detail` when it is true. Anything of another type reads as absent.
TimelineReadArgs timelineReadArgs(const Json& args);

// The read as a tool result: {ok: true, timeline, window?, current_frame?,
// current_timecode?, selected_clip_ids?, selected_range?, selected_gap?}, or {ok: false,
// error} for a window whose given end is not after its start.
//
// A window applies only when a frame is given: [max(0, trunc(start)) or 0, trunc(end) or
// the timeline's length). A derived end at or before the start (an empty or short
// timeline) reads everything. Windowed tracks keep the clips that overlap it and report
// `total_clips` when they lost any. Tracks leave out `mute` false, `hidden` false and
// `sync_locked` true; every other key stays as stored.
//
// `context` is the editor's latest published state; it is read only when it belongs to
// `projectId`. Its gap point is reported only while it still resolves to a gap on THIS
// timeline.
Json getTimelineRead(const Timeline& timeline, const TimelineReadArgs& args,
                     std::string_view projectId, const std::optional<EditorContext>& context);

// `_schema_note` as the read shows it: a note that forbids placing images carries an
// obsolete rule (images are valid clips, held for their duration), so its sentence from
// "Only VIDEO sources" to the next "on the timeline" (with a following full stop and the
// white space before it) is left out. The stored note is not changed.
std::string schemaNoteForRead(std::string_view note);

}  // namespace reelmint
