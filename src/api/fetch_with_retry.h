// Sending a backend request with the client's retry policy: an HTTP 429 is re-sent after a
// growing, jittered back-off (or the server's Retry-After), and a transient failure (no
// answer, or a 5xx) is re-sent only when the caller allows it, since a paid call re-fired
// after an ambiguous failure could bill twice. Every wait ends at once when the caller's
// signal aborts, and a user's Stop is never retried.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/fetch.h"
#include "lib/abort.h"

namespace reelmint {

struct RetryOptions {
    // Extra attempts after a transient failure; only idempotent requests set it.
    int transientRetries = 0;
};

// The wait a Retry-After value asks for, in milliseconds: a number is seconds (fractions
// allowed, negatives give 0), otherwise an HTTP date measured from `now` (a past date gives
// 0). Absent, empty or unreadable text gives nothing.
std::optional<double> parseRetryAfter(std::optional<std::string_view> value,
                                      std::chrono::system_clock::time_point now);

// An HTTP date (IMF-fixdate, or the obsolete RFC 850 and asctime forms) as a time.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text);

// The back-off before re-sending after the 429 numbered `attempt` (from 0): the server's
// wait when given, else baseS x 2^attempt seconds; capped at capS; then 0 to 20 % jitter
// from the random source added on top.
std::int64_t backoffMs(int attempt, std::optional<double> retryAfterMs);

// Performs the waits of fetchWithRetry. The default is sleepFor.
using RetrySleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds, AbortSignalPtr)>;
// Installs the sleeper (empty restores sleepFor); returns the previous one.
RetrySleeper setRetrySleeper(RetrySleeper sleeper);

// Sends the request and resolves to the final response, with every status passed through
// to the caller: a 429 once the rate-limit budget is spent, a 5xx once the transient budget
// is. A request that got no answer rethrows its NetworkError once the transient budget is
// spent; an abort throws AbortError.
QCoro::Task<FetchResponsePtr> fetchWithRetry(std::string url, FetchInit init,
                                             AbortSignalPtr signal = nullptr,
                                             RetryOptions options = {});

}  // namespace reelmint
