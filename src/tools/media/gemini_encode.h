// The cached down-encodes through which videos and images are shown to a model: small
// H.264 MP4s and JPEGs under internals/cache/<tag>/, named by a hash of the source and the
// settings, so a second ask for the same thing runs nothing.
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "storage/resolved_path.h"
#include "tools/tool_context.h"

namespace reelmint {

// Raising it makes every cached video encode stale.
inline constexpr int GEMINI_VIDEO_RECIPE = 2;

struct GeminiVideoOptions {
    double fps = 1;
    double maxDim = 512;
    bool keepAudio = false;
    std::optional<double> start;
    std::optional<double> end;
    std::string tag = "gemini";
};

struct GeminiImageOptions {
    double maxDim = 512;
    double quality = 70;
    std::string tag = "gemini";
};

// The path of the cached encode; throws "encode for gemini failed: <excerpt>".
QCoro::Task<std::string> encodeVideoForGemini(ClientToolContextPtr ctx, ResolvedPath src,
                                              GeminiVideoOptions options);
// The path of the cached JPEG, or the source's own path when encoding fails.
QCoro::Task<std::string> encodeImageForGemini(ClientToolContextPtr ctx, ResolvedPath src,
                                              GeminiImageOptions options);

}  // namespace reelmint
