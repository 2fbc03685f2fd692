// The one way the editor's own menus quit. The window layer installs what closing means,
// so quitting passes through the window's close handling (which saves or asks first).
#pragma once

#include <functional>

#include "lib/seam.h"

namespace reelmint {

using ExitHandler = std::function<void()>;

// Where the window layer installs what closing means.
Seam<ExitHandler>& exitHandlerSeam();

// Asks the installed handler to close the window; does nothing without one.
void requestExit();

}  // namespace reelmint
