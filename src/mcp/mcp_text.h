// What outside agents see of the editor besides the tool contract: the port the editor asks
// the host for, the project tool only MCP clients have, and the instruction sections added
// for them. An outside agent has no approval prompt, so the consent the assistant pane asks
// for is stated here in words.
#pragma once

#include <QLoggingCategory>
#include <cstdint>
#include <string_view>

#include "lib/json.h"

namespace reelmint {

Q_DECLARE_LOGGING_CATEGORY(mcpLog)

inline constexpr std::uint16_t MCP_PORT = 19787;

// Local storage: "true" or "false"; anything but "false" (or nothing) means on.
inline constexpr std::string_view MCP_ENABLED_KEY = "tovel.mcp.enabled";

inline constexpr std::string_view MANAGE_PROJECT_NAME = "manage_project";

// The tool only MCP clients see: {name, description, inputSchema}.
inline const Json MANAGE_PROJECT = {
    {"name", MANAGE_PROJECT_NAME},
    {"description",
     "List, open, or create Reelmint projects. An MCP session may begin with NO project open, "
     "and every other tool acts on the open one — so call this with action='list' and then "
     "action='open' before reading or editing a timeline. action='current' reports what is "
     "open."},
    {"inputSchema",
     {{"type", "object"},
      {"properties",
       {{"action", {{"type", "string"}}},
        {"id", {{"type", "string"}}},
        {"name", {{"type", "string"}}},
        {"aspect", {{"type", "string"}}},
        {"fps", {{"type", "number"}}}}},
      {"required", {"action"}}}},
};

inline constexpr std::string_view PROJECT_NAVIGATION =
    "# Projects\n"
    "This session may start with NO project open, and every editing tool acts on the open one.\n"
    "Call manage_project with action='list' to see them, then action='open' with an id (or\n"
    "action='create' with a name). action='current' reports what is open. Do this before "
    "reading a\n"
    "timeline or making any edit.";

inline constexpr std::string_view COST_POLICY =
    "# Cost and destructive actions\n"
    "You are driving someone's real project on their machine, and this connection has no "
    "approval\n"
    "prompt — whatever you call runs immediately.\n"
    "- generate_image, generate_video, generate_voiceover, generate_music, video_ask,\n"
    "  video_find_moment, image_ask, vision_describe, find_content and extract_style SPEND THE\n"
    "  USER'S CREDITS and are not undoable. Propose what you intend to run and WAIT for the "
    "user to\n"
    "  confirm before calling one.\n"
    "- download_video and get_page_image fetch from the internet. Say what you are fetching "
    "first.\n"
    "- library_op with action='delete' removes media and every clip using it. Confirm first.\n"
    "- Ordinary timeline edits are reversible and need no permission. Prefer them freely.";

}  // namespace reelmint
