// The backend connection's build-time settings: the default server address and the
// rate-limit back-off. The build writes them as texts; the pure readers below turn them into
// values, so a mistyped setting gives the default instead of a broken client.
#pragma once

#include <string_view>

namespace reelmint {

// The settings as the build wrote them (empty when unset).
struct BuildSettingTexts {
    std::string_view apiBaseUrl;
    std::string_view rateLimitRetries;
    std::string_view rateLimitBackoffCapS;
};
extern const BuildSettingTexts BUILD_SETTING_TEXTS;

struct RateLimitConfig {
    int retries = 3;            // extra attempts after a 429
    int capS = 120;             // ceiling of one back-off wait
    int baseS = 15;             // the first back-off wait
    int transientBackoffS = 1;  // the pause before re-firing a transient failure
};

// A whole-number setting: the text read as a number, truncated toward zero and clamped to
// [lo, hi]; empty or non-numeric text gives `fallback`.
int parseBuildInteger(std::string_view text, int fallback, int lo, int hi);

// The rate-limit record from the two setting texts.
RateLimitConfig parseRateLimitConfig(std::string_view retries, std::string_view capS);

// The process-wide record, from BUILD_SETTING_TEXTS.
const RateLimitConfig& rateLimitConfig();

}  // namespace reelmint
