// The two points where the backend client meets the sign-in state: the authorization
// headers every request carries (the sign-in state installs their source), and the live
// authentication failures (a 401 from any route) it listens to. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

#include "api/fetch.h"
#include "lib/subscription.h"

namespace reelmint {

// Gives the authorization headers for the next request; may wait (for the token read at
// start-up).
using AuthHeadersSource = std::function<QCoro::Task<HeaderList>()>;

// Installs the source (empty: no headers); returns the previous one.
AuthHeadersSource setAuthHeadersSource(AuthHeadersSource source);

// The headers of the installed source, or none.
QCoro::Task<HeaderList> requestAuthHeaders();

// Subscribes to live authentication failures.
[[nodiscard]] Subscription onAuthFailure(std::function<void()> fn);

// Calls every subscriber; a subscriber may unsubscribe meanwhile.
void notifyAuthFailure();

}  // namespace reelmint
