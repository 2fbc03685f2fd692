// extract_style: learns an editing style from up to five reference videos in one paid
// analysis and keeps the Markdown it returns as a versioned style document of the project,
// under internals/styles/<name>/ (style.md, versions/v<N>.md, meta.json,
// extraction/analyze.json).
#pragma once

#include <cstdint>

#include "tools/tool_registry.h"

namespace reelmint {

inline constexpr std::size_t MAX_STYLE_REFERENCES = 5;
// What one inline request may carry: 18 MiB of media.
inline constexpr std::uint64_t MAX_STYLE_PAYLOAD_BYTES = 18874368;
inline constexpr double MAX_STYLE_TOTAL_SECONDS = 3600;

// The frames per second the analysis samples: 16 up to 300 s of references in all, 8 up to
// 600 s, else 4.
int styleAnalysisFps(double totalSeconds);

QCoro::Task<ToolResult> extractStyleTool(Json args, ClientToolContextPtr ctx);

// Puts extract_style over its stand-in.
void registerBuiltStyleTools(ClientToolRegistry& registry);

}  // namespace reelmint
