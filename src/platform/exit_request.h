// The one way the editor's own menus quit. The window layer installs what closing means,
// so quitting passes through the window's close handling (which saves or asks first).
#pragma once

#include <functional>

namespace reelmint {

using ExitHandler = std::function<void()>;

// Installs the handler; gives the previous one. An empty one removes it.
ExitHandler setExitHandler(ExitHandler handler);

// Asks the installed handler to close the window; does nothing without one.
void requestExit();

}  // namespace reelmint
