// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop, so a session
// that ends or a terminal that closes shuts the window down like a click on close.
#pragma once

namespace reelmint {

void quitOnTerminationSignals();

}  // namespace reelmint
