// The backend client's typed errors: a failed JSON request (ApiError), a rate limit that
// outlasted the retries (RateLimitError) and an exhausted credit window (CreditLimitError).
#pragma once

#include <string>

#include "lib/json.h"
#include "lib/tovel_error.h"

namespace reelmint {

inline constexpr const char* RATE_LIMIT_MESSAGE =
    "Rate-limited: the service is busy right now. Wait a moment and try again.";
inline constexpr const char* CREDIT_LIMIT_MESSAGE =
    "You've reached your credit limit. It resets at the start of your next window.";

// A non-success answer of a JSON route. The message is the server's detail (technical,
// never shown); the user sees a sentence chosen by the status alone.
class ApiError : public TovelError {
public:
    ApiError(int status, std::string detail)
        : TovelError("ApiError", "http", std::move(detail)), status_(status) {}
    int status() const { return status_; }
    std::string userMessage() const override { return apiErrorUserMessage(status_); }

    static std::string apiErrorUserMessage(int status);

private:
    int status_;
};

class RateLimitError : public TovelError {
public:
    explicit RateLimitError(std::string message = RATE_LIMIT_MESSAGE)
        : TovelError("RateLimitError", "rate_limited", std::move(message), true) {}
};

class CreditLimitError : public TovelError {
public:
    // `detail`: the 402 answer's detail, an object that may carry `used` and `limit`, or the
    // raw answer text.
    explicit CreditLimitError(Json detail)
        : TovelError("CreditLimitError", "credit_limit", CREDIT_LIMIT_MESSAGE, true),
          detail_(std::move(detail)) {}
    const Json& detail() const { return detail_; }

private:
    Json detail_;
};

}  // namespace reelmint
