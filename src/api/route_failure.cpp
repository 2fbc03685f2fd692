/*
 * Turns a failed HTTP answer into an exception; no path returns normally. The body is read once,
 * before the status picks the error, because both the credit detail and the plain error need its
 * text. A 401 is announced before that read, so the hook has run even if a Stop interrupts the
 * reading.
 */
#include "api/route_failure.h"

#include <stdexcept>

#include "api/api_errors.h"
#include "api/auth_hooks.h"
#include "api/json_fields.h"
#include "api/usage.h"
#include "lib/abort.h"

namespace reelmint::detail {
namespace {

// The body {"detail": {"used": 5}} yields the inner object; plain text, or JSON whose detail is
// absent or null, yields the whole body as a JSON string.
Json creditDetail(const std::string& text) {
    const std::optional<Json> parsed = parseJson(text);
    const Json* detail = parsed ? member(*parsed, "detail") : nullptr;
    if (!detail || detail->is_null()) return Json(text);
    return *detail;
}

}  // namespace

std::string proxyRateLimitMessage(const std::string& name) {
    return name +
           " is rate-limited / out of quota right now (429), and automatic retries are "
           "exhausted. Do NOT immediately retry the same call. Either switch to a different "
           "model if this tool takes one, or tell the user the service is busy and to try again "
           "in a few minutes.";
}

QCoro::Task<void> throwRouteFailure(FetchResponsePtr response,
                                    std::optional<std::string> proxyName) {
    const int status = response->status();
    if (status == 401) notifyAuthFailure();
    std::string text;
    try {
        QCoro::Task<std::string> reading = response->text();
        text = co_await std::move(reading);
    } catch (const AbortError&) {
        // Must precede the catch-all, which would turn a Stop into an ordinary status error.
        throw;
    } catch (...) {
        // An unreadable answer counts as empty.
    }
    if (status == 402) {
        const Json detail = creditDetail(text);
        // Marked before the throw, so whoever catches the error already finds the mirror over its
        // limit.
        markOverLimit(detail);
        throw CreditLimitError(detail);
    }
    if (status == 429) {
        if (proxyName) throw RateLimitError(proxyRateLimitMessage(*proxyName));
        throw RateLimitError();
    }
    // A 401 ends here too: with an empty body and status text "Unauthorized" the message is "401:
    // Unauthorized".
    throw std::runtime_error(std::to_string(status) + ": " +
                             (text.empty() ? response->statusText() : text));
}

}  // namespace reelmint::detail
