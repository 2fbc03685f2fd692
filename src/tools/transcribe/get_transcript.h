// get_transcript: the current timeline's spoken words in project frames, following every
// cut, trim and speed change of the audio clips.
#pragma once

#include <cstddef>

#include "tools/tool_registry.h"

namespace reelmint {

inline constexpr std::size_t MAX_TRANSCRIPT_WORDS = 10000;

QCoro::Task<ToolResult> getTranscriptTool(Json args, ClientToolContextPtr ctx);

// Puts get_transcript over its stand-in.
void registerBuiltTranscriptTools(ClientToolRegistry& registry);

}  // namespace reelmint
