/*
 * Converts build-time setting texts to bounded integers and keeps one rate-limit record made from
 * them.
 */
#include "api/build_settings.h"

#include <cmath>

#include "lib/numbers.h"

namespace reelmint {

int parseBuildInteger(std::string_view text, int fallback, int lo, int hi) {
    const std::optional<double> value = parseNumber(text);
    if (!value || std::isnan(*value)) return fallback;
    const double truncated = std::trunc(*value);
    // Clamping happens while the value is still a double, because casting one outside int's range
    // is undefined. With bounds 0 and 10, 12.9 truncates to 12 and gives 10.
    if (truncated <= lo) return lo;
    if (truncated >= hi) return hi;
    return static_cast<int>(truncated);
}

RateLimitConfig parseRateLimitConfig(std::string_view retries, std::string_view capS) {
    RateLimitConfig config;
    config.retries = parseBuildInteger(retries, 3, 0, 10);
    config.capS = parseBuildInteger(capS, 120, 1, 3600);
    return config;
}

const RateLimitConfig& rateLimitConfig() {
    static const RateLimitConfig config = parseRateLimitConfig(
        BUILD_SETTING_TEXTS.rateLimitRetries, BUILD_SETTING_TEXTS.rateLimitBackoffCapS);
    return config;
}

}  // namespace reelmint
