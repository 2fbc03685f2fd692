// list_models, generate_image and generate_video: the model catalogue, and paid image and
// video generations run as generation jobs.
#pragma once

#include <string>
#include <string_view>

#include "api/route_bodies.h"
#include "tools/generate/generation_jobs.h"
#include "tools/tool_registry.h"

namespace reelmint {

QCoro::Task<ToolResult> listModelsTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> generateImageTool(Json args, ClientToolContextPtr ctx);
QCoro::Task<ToolResult> generateVideoTool(Json args, ClientToolContextPtr ctx);

// The answer's files as outputs: bytes the answer's base64 did not give become an output
// that fails its placeholder.
std::vector<GeneratedOutput> proxyOutputs(const std::vector<AiProxyFile>& files);

// The JSON text of a list of texts, without spaces: ["a","b"].
std::string compactList(const std::vector<std::string>& items);

// Puts the built generation tools over their stand-ins, in this order: list_models,
// generate_image, generate_video.
void registerBuiltGenerationTools(ClientToolRegistry& registry);

}  // namespace reelmint
