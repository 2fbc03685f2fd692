// download_video, video_get_metadata and youtube_search: yt-dlp brings a video (or a window
// of it) into the library, describes a link without downloading it, and searches.
#pragma once

#include "tools/tool_registry.h"

namespace reelmint {

inline constexpr std::size_t MAX_SEARCH_RESULTS = 25;

QCoro::Task<ToolResult> downloadVideoTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> videoGetMetadataTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> youtubeSearchTool(Json args, ClientToolContextPtr ctx);

// Puts the three tools over their stand-ins, in this order: download_video,
// video_get_metadata, youtube_search.
void registerBuiltNetTools(ClientToolRegistry& registry);

}  // namespace reelmint
