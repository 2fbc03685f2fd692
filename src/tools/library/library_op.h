// library_op: reads and edits the project's library catalogue: list, get, update, move,
// delete (with the timeline clips that use the entry, as one undo step), folders, rescan of
// library/ and resolve. It never adds media; import_media does.
#pragma once

#include "tools/tool_registry.h"

namespace reelmint {

QCoro::Task<ToolResult> libraryOpTool(Json args, ClientToolContextPtr ctx);

// Puts library_op over its stand-in.
void registerBuiltLibraryTools(ClientToolRegistry& registry);

}  // namespace reelmint
