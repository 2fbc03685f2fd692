// What requestExit does in the application: close the main window, so the window's own
// close handling decides whether and how the application quits.
#pragma once

#include <QWidget>

#include "platform/exit_request.h"

namespace reelmint {

// Closes `window` from the event loop, after the caller's stack has unwound; nothing once
// the window is gone.
ExitHandler exitHandlerFor(QWidget* window);

}  // namespace reelmint
