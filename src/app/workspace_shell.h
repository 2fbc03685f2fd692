// The window's workspace: the shell over the application's projects store, route, close
// coordinator and document registry, with the picker on the home route.
#pragma once

#include "ui/shell/shell.h"

namespace reelmint {

class MainWindow;

// The hooks over the application's document registry and projects store.
ShellHooks applicationShellHooks();

// A shell filling the window's shell area and following the route from now on.
Shell* mountShell(MainWindow& window);

}  // namespace reelmint
