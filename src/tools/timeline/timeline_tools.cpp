/*
 * Connects tool names to the handlers that run them, in one chain of calls on the registry. It
 * holds no state, and the handlers are only stored here, not called.
 */
#include "tools/timeline/timeline_tools.h"

#include "export/export_tool.h"
#include "tools/timeline/clip_edit_tools.h"
#include "tools/timeline/clip_look_tools.h"
#include "tools/timeline/get_timeline.h"
#include "tools/timeline/placement_tools.h"
#include "tools/timeline/track_tools.h"

namespace reelmint {

void registerBuiltTimelineTools(ClientToolRegistry& registry) {
    // The name is the sole link between a call and its handler. The clip handlers share one
    // signature, so pairing one with the wrong name still compiles and shows only when the tool
    // runs. The editor's own entries, such as trimClipsTool and pasteClipsTool, are left out on
    // purpose to keep them from the model.
    registry.registerTool("get_timeline", getTimelineTool)
        .registerTool("add_track", addTrackTool)
        .registerTool("remove_tracks", removeTracksTool)
        .registerTool("set_track", setTrackTool)
        .registerTool("set_tracks", setTracksTool)
        .registerTool("undo", undoTool)
        .registerTool("redo", redoTool)
        .registerTool("add_clips", addClipsTool)
        .registerTool("insert_clips", insertClipsTool)
        .registerTool("add_text_clips", addTextClipsTool)
        .registerTool("update_text", updateTextTool)
        .registerTool("move_clips", moveClipsTool)
        .registerTool("split_clips", splitClipsTool)
        .registerTool("remove_clips", removeClipsTool)
        .registerTool("ripple_delete", rippleDeleteTool)
        .registerTool("set_clip_properties", setClipPropertiesTool)
        .registerTool("set_keyframes", setKeyframesTool)
        .registerTool("apply_effects", applyEffectsTool)
        .registerTool("apply_color", applyColorTool)
        .registerTool("set_transition", setTransitionTool)
        .registerTool("link_clips", linkClipsTool)
        .registerTool("unlink_clips", unlinkClipsTool)
        .registerTool("export", exportTimelineTool)
        .registerTool("manage_exports", manageExportsTool);
}

}  // namespace reelmint
