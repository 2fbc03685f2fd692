// vision_describe, image_ask and find_content: a hosted vision model asked about the
// project's stills through the backend's paid-call proxy. The editor prepares the images
// itself (down-encoded stills, tiles of tall screenshots), so each call is one request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/resolved_path.h"
#include "tools/tool_registry.h"
#include "tools/vision/vision_plan.h"

namespace reelmint {

inline constexpr std::size_t IMAGE_ASK_MAX_IMAGES = 8;

// A screenshot ready for find_content: down-sampled when wide, cut into tiles.
struct ScreenshotTiles {
    int factor = 1;
    std::int64_t sampledWidth = 0;
    std::int64_t sampledHeight = 0;
    std::vector<TileSpan> plan;
    std::vector<std::string> paths;  // in tile order
};

// Makes (or reuses, when present) the down-sample and the tiles of a `width` x `height`
// image under the vision cache. Throws "downsample failed: ..." or "tile crop failed: ...",
// AbortError when the context's signal stops it.
QCoro::Task<ScreenshotTiles> prepareScreenshotTiles(ClientToolContextPtr ctx, ResolvedPath src,
                                                    std::int64_t width, std::int64_t height);

QCoro::Task<ToolResult> visionDescribeTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> imageAskTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> findContentTool(Json args, ClientToolContextPtr ctx);

// Puts the vision tools over their stand-ins, in this order: vision_describe, image_ask,
// find_content.
void registerBuiltVisionTools(ClientToolRegistry& registry);

}  // namespace reelmint
