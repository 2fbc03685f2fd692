// The import_media tool: links a local file or folder in place, or copies inline base64
// data or a downloaded link into the project's library. Every owned import is spooled to
// internals/cache/tmp first, checked, and renamed into library/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/tool_registry.h"

namespace reelmint {

inline constexpr std::size_t MAX_INLINE_BASE64_CHARS = 15728640;

// The extension (with its dot) of a MIME type the editor imports, or nullopt.
std::optional<std::string> mimeExtension(std::string_view mimeType);

QCoro::Task<ToolResult> importMediaTool(Json args, ClientToolContextPtr ctx);

// Puts the built import tools over their stand-ins.
void registerBuiltImportTools(ClientToolRegistry& registry);

}  // namespace reelmint
