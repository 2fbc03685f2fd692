// vision_describe, image_ask and find_content: a hosted vision model asked about the
// project's stills through the backend's paid-call proxy. The editor prepares the images
// itself (down-encoded stills, tiles of tall screenshots), so each call is one request.
#pragma once

#include "tools/tool_registry.h"

namespace reelmint {

inline constexpr std::size_t IMAGE_ASK_MAX_IMAGES = 8;

QCoro::Task<ToolResult> visionDescribeTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> imageAskTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> findContentTool(Json args, ClientToolContextPtr ctx);

// In this order: vision_describe, image_ask, find_content.
void registerVisionTools(ClientToolRegistry& registry);

}  // namespace reelmint
