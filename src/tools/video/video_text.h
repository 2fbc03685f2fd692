// What the video tools say to the video model and how they read its answers: the prompts,
// the timestamps an answer cites and the one moment an answer describes. Plain text in and
// out, no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelmint {

// The longest video (or window) either tool sends, in seconds.
inline constexpr double VIDEO_MAX_SECONDS = 1800;

struct FoundTimestamp {
    std::string text;    // as written
    double seconds = 0;  // 3 decimals
};

// Every H:MM:SS or M:SS (minutes up to three digits, seconds with an optional fraction)
// not preceded by a digit or "." and not followed by a digit, in order.
std::vector<FoundTimestamp> findTimestamps(std::string_view text);

// The caller's prompt with the timestamp rule and, when `visualOnly`, the visual-only rule.
std::string videoAskPrompt(std::string_view prompt, bool visualOnly);

// The request for the single best moment matching `query`, in the Markdown moment format.
std::string findMomentPrompt(std::string_view query, std::optional<double> durationS,
                             bool visualOnly);

// "MM:SS.sss" (minutes not wrapped into hours).
std::string clockText(double seconds);

struct MomentShot {
    double inS = 0;
    double outS = 0;
    std::string description;
};

struct Moment {
    double startS = 0;
    double endS = 0;
    double peakS = 0;
    std::string why;
    std::vector<MomentShot> shots;
};

// The first "Moment <n>" section of the answer whose range is valid (start before end and,
// with a known duration, inside [0, duration + 0.5]); nothing when no section has one.
std::optional<Moment> readMoment(std::string_view text, std::optional<double> durationS);

}  // namespace reelmint
