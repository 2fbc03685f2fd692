#include "platform/exit_request.h"

#include <utility>

namespace reelmint {

namespace {
ExitHandler& installedHandler() {
    static ExitHandler handler;
    return handler;
}
}  // namespace

ExitHandler setExitHandler(ExitHandler handler) {
    return std::exchange(installedHandler(), std::move(handler));
}

void requestExit() {
    const ExitHandler handler = installedHandler();
    if (handler) handler();
}

}  // namespace reelmint
