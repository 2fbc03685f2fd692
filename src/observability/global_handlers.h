// The last-resort reporting for errors that escape every other handler: exceptions nobody
// awaited (fire-and-forget tasks, throwing listeners) and exceptions thrown out of a Qt
// event handler. Expected typed errors and cancellations are outcomes, not faults, and are
// never reported. std::terminate, abort and fatal signals cannot report from a dying
// process; the crash watch reports those at the next start.
#pragma once

#include <exception>
#include <string>

#include "lib/subscription.h"

namespace reelmint {

inline constexpr const char* SCOPE_UNHANDLED = "unhandledrejection";
inline constexpr const char* SCOPE_EVENT_HANDLER = "window.error";

// Reports unhandled exceptions with the scope SCOPE_UNHANDLED, and lets escapes from event
// handlers (handleEscapedError with SCOPE_EVENT_HANDLER) be reported too. Call once at
// start; ending the handle puts the previous unhandled-exception hook back.
[[nodiscard]] Subscription installGlobalErrorHandlers();

// Logs an error that escaped to the top and, once the global handlers are installed,
// reports it with the context {scope} ({scope, code} for a typed error), unless it is
// expected or a cancellation. The application's event dispatch calls this for whatever an
// event handler throws, then carries on.
void handleEscapedError(const std::exception_ptr& error, const std::string& scope);

}  // namespace reelmint
