// The application's project switch and failed-close decisions: they close through the
// application's document registry and move the process-wide route, close coordinator and
// project notice.
#pragma once

#include "store/project_switch.h"

namespace reelmint {

// Finds the registry at each call, so the window may be built before it is installed; a
// call without one fails like a failed close.
CloseFlow applicationCloseFlow();

// The switch every project-switching control goes through.
ProjectSwitch useProjectSwitch();

}  // namespace reelmint
