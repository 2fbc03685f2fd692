/*
 * Keeps the credit state as an immutable snapshot behind a shared pointer. Writers build a
 * complete new state and pass it to merge, the one place that swaps the pointer and notifies, so a
 * snapshot a reader holds never changes under it. Because refreshUsage suspends while asking, it
 * compares two counters from before the request with their current values before it writes.
 */
#include "api/usage.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "api/access_secret.h"
#include "api/json_fields.h"
#include "api/req.h"
#include "lib/listeners.h"

namespace reelmint {
namespace {

struct Mirror {
    std::shared_ptr<const UsageState> state = std::make_shared<const UsageState>();
    Listeners<> listeners;
    std::uint64_t clears = 0;  // answers asked for before a clear are dropped
};

Mirror& mirror() {
    static Mirror* m = new Mirror();  // never destroyed: stores may unsubscribe at exit
    return *m;
}

void merge(const UsageState& next) {
    Mirror& m = mirror();
    if (next == *m.state) return;
    // Swapped before notifying, so a listener that calls getUsage reads the new state.
    m.state = std::make_shared<const UsageState>(next);
    m.listeners.notify();
}

}  // namespace

std::shared_ptr<const UsageState> getUsage() {
    return mirror().state;
}

Subscription subscribeUsage(std::function<void()> fn) {
    return mirror().listeners.add(std::move(fn));
}

QCoro::Task<void> refreshUsage() {
    const std::uint64_t clears = mirror().clears;
    const std::uint64_t server = serverGeneration();
    Json answer;
    try {
        QCoro::Task<std::optional<Json>> asking = req("/usage");
        std::optional<Json> body = co_await std::move(asking);
        if (body) answer = std::move(*body);
    } catch (...) {
        co_return;  // unreachable or refused: the last state stays
    }
    // If `clears` was 3 when asking and is 4 now, the answer is dropped.
    if (clears != mirror().clears || server != serverGeneration()) co_return;
    // Copied after the wait, so an unmetered answer keeps numbers that markOverLimit stored
    // meanwhile.
    UsageState next = *mirror().state;
    const Json* metered = detail::member(answer, "metered");
    // A missing or non-boolean `metered` counts as unmetered.
    if (!metered || !metered->is_boolean() || !metered->get<bool>()) {
        next.metered = false;
        next.over = false;
    } else {
        next.metered = true;
        next.used = detail::numberField(answer, "used").value_or(0);
        next.limit = detail::numberField(answer, "limit").value_or(0);
        next.remaining = detail::numberField(answer, "remaining").value_or(0);
        // A limit of 0 means no limit: 0 remaining of 0 is not over, 0 remaining of 100 is.
        next.over = next.limit > 0 && next.remaining <= 0;
    }
    merge(next);
}

void markOverLimit(const Json& serverDetail) {
    UsageState next = *mirror().state;
    next.metered = true;
    next.over = true;
    next.remaining = 0;
    // The detail may be plain text or lack a number; the last known value then stays.
    if (const std::optional<double> used = detail::numberField(serverDetail, "used"))
        next.used = *used;
    if (const std::optional<double> limit = detail::numberField(serverDetail, "limit"))
        next.limit = *limit;
    merge(next);
}

void clearUsage() {
    // Counted even when the state is already the starting one and merge does nothing, so a refresh
    // still under way cannot bring old numbers back.
    ++mirror().clears;
    merge(UsageState{});
}

}  // namespace reelmint
