// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit, so a session that ends or a
// terminal that closes shuts the window down like a click on close: the window's close
// request (requestExit) when a window installed one, else a quit of the event loop.
#pragma once

namespace reelmint {

void quitOnTerminationSignals();

}  // namespace reelmint
