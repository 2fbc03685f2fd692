// probe_media, run_ffmpeg, clip_video and crop_image: facts about a library file, and new
// library media derived from library media with ffmpeg.
#pragma once

#include "tools/tool_registry.h"

namespace reelmint {

inline constexpr std::size_t MAX_FFMPEG_INPUTS = 12;

QCoro::Task<ToolResult> probeMediaTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> runFfmpegTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> clipVideoTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> cropImageTool(Json args, ClientToolContextPtr ctx);

// Puts the media tools over their stand-ins, in this order: probe_media, run_ffmpeg,
// clip_video, crop_image.
void registerBuiltMediaTools(ClientToolRegistry& registry);

}  // namespace reelmint
