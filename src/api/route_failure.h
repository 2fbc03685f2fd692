// Internal to api. The one mapping of a failed answer of the model rounds and the paid-call
// proxy to the error the caller sees.
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "api/fetch.h"

namespace reelmint::detail {

// What a paid call that stayed rate-limited past the retries tells the model.
std::string proxyRateLimitMessage(const std::string& name);

// Throws for a failed answer, after a 401 has called notifyAuthFailure: 402 marks the credit
// mirror over its limit and throws CreditLimitError with the server's detail (the `detail`
// of a JSON answer, else the answer's text); 429 throws RateLimitError, with the message for
// the paid call `proxyName` when given; any other status a plain error "<status>: <answer
// text, or the status text when there is none>". A Stop while the answer is read throws
// AbortError.
QCoro::Task<void> throwRouteFailure(FetchResponsePtr response,
                                    std::optional<std::string> proxyName);

}  // namespace reelmint::detail
