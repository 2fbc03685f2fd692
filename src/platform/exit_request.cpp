/*
 * Passes a quit request to whatever handler is installed at that moment.
 */
#include "platform/exit_request.h"

namespace reelmint {

Seam<ExitHandler>& exitHandlerSeam() {
    static Seam<ExitHandler> seam;
    return seam;
}

void requestExit() {
    const ExitHandler handler = exitHandlerSeam().get();
    if (handler) handler();
}

}  // namespace reelmint
