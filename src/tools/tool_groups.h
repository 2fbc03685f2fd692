// The full set of tools the agent may call, registered group by group. A group whose tools
// are not built yet registers stand-ins that answer "<name> is not available yet", so the
// registry always holds every tool of the catalogue.
#pragma once

#include "tools/tool_registry.h"

namespace reelmint {

// A new registry holding all 61 tools, the groups below registered in this order.
ClientToolRegistry createToolRegistry(ToolContextSource getCtx,
                                      const ToolContract& contract = toolContract());

void registerMediaTools(ClientToolRegistry& registry);
void registerInspectTools(ClientToolRegistry& registry);
void registerFileTools(ClientToolRegistry& registry);
void registerNetTools(ClientToolRegistry& registry);
void registerProjectTools(ClientToolRegistry& registry);
void registerTranscriptTools(ClientToolRegistry& registry);
void registerCaptionTools(ClientToolRegistry& registry);
void registerImportTools(ClientToolRegistry& registry);
void registerWebTools(ClientToolRegistry& registry);
void registerVisionTools(ClientToolRegistry& registry);
void registerVideoTools(ClientToolRegistry& registry);
void registerGenerationTools(ClientToolRegistry& registry);
void registerAudioTools(ClientToolRegistry& registry);
void registerStyleTools(ClientToolRegistry& registry);
void registerTimelineTools(ClientToolRegistry& registry);
void registerLibraryTools(ClientToolRegistry& registry);
void registerPackTools(ClientToolRegistry& registry);

}  // namespace reelmint
