// The client's mirror of the account's credits (GET /usage), for display only: metering
// happens on the server. One process-wide value; every change replaces it with a new object
// and notifies the subscribers, and a change that changes nothing notifies nobody. Main
// thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "api/route_bodies.h"
#include "lib/json.h"
#include "lib/subscription.h"

namespace reelmint {

// The current state: the same object until something changes. Starts unmetered at zero.
std::shared_ptr<const UsageState> getUsage();

// `fn` runs after each change.
[[nodiscard]] Subscription subscribeUsage(std::function<void()> fn);

// Asks the server. Unmetered keeps the numbers and clears `over`; metered takes the
// numbers, and is over when a limit is set and nothing remains. A refusal or no answer keeps
// the last state, and so does an answer that comes back after clearUsage() ran (or the
// server address changed) while it was asked: it belongs to an identity no longer in use.
// Never throws.
QCoro::Task<void> refreshUsage();

// Reflects a refused paid call (HTTP 402) at once: metered, over, nothing remaining, and
// `used` and `limit` from the server's detail when it is an object carrying them.
void markOverLimit(const Json& detail);

// Back to the starting state: a signed-out or revoked session never keeps showing the
// previous account's credits.
void clearUsage();

}  // namespace reelmint
