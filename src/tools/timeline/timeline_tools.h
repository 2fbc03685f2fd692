// The registration of the timeline tools.
#pragma once

#include "tools/tool_registry.h"

namespace reelmint {

// Puts the timeline tools in place of their stand-ins, each keeping its place in the
// registry's order; the calls get their context from the registry.
void registerBuiltTimelineTools(ClientToolRegistry& registry);

}  // namespace reelmint
