// pack_project: the open project packed into a bundle in the Downloads folder.
#pragma once

#include <qcoro/qcorotask.h>

#include "lib/json.h"
#include "tools/tool_context.h"
#include "tools/tool_registry.h"

namespace reelmint {

// {ok: true, path, clips, collected, missing, bytes}, or {ok: false, error}. A Stop ends it
// with AbortError and leaves an earlier bundle of that name as it was.
QCoro::Task<ToolResult> packProjectTool(Json args, ClientToolContextPtr ctx);

// Puts the tool in place of its stand-in, keeping its place in the registry.
void registerBuiltPackTools(ClientToolRegistry& registry);

}  // namespace reelmint
