// video_ask and video_find_moment: a project video (or a placed clip of one) re-encoded
// small and muted, asked about through the backend's video model. A placed clip's answer
// comes back in project frames.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/tool_registry.h"

namespace reelmint {

// The refusal of a media_ref that is a link (a web address or the video site's host), for
// the named tool; nothing for anything else.
std::optional<std::string> videoLinkRefusal(std::string_view ref, std::string_view tool);

QCoro::Task<ToolResult> videoAskTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> videoFindMomentTool(Json args, ClientToolContextPtr ctx);

// Puts the video tools over their stand-ins, in this order: video_ask, video_find_moment.
void registerBuiltVideoTools(ClientToolRegistry& registry);

}  // namespace reelmint
