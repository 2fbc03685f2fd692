/*
 * Re-sends a backend request until its answer is final or a retry budget runs out.
 * fetchWithRetry() loops over fetch() with two separate counters, one for transient failures and
 * one for 429 answers, and pauses through wait() between rounds. A transient pause has a fixed
 * configured length; a 429 pause comes from backoffMs(), fed by parseRetryAfter(). The date
 * helpers turn the HTTP date forms into a UTC time point. The installed sleeper is shared by all
 * calls, so replacing it affects later waits of requests already under way.
 */
#include "api/fetch_with_retry.h"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "api/build_settings.h"
#include "lib/async.h"
#include "lib/numbers.h"
#include "lib/random.h"
#include "lib/text.h"
#include "lib/tovel_error.h"

namespace reelmint {
namespace {

RetrySleeper& sleeperSlot() {
    static RetrySleeper sleeper;
    return sleeper;
}

QCoro::Task<void> wait(std::chrono::milliseconds delay, AbortSignalPtr signal) {
    // A copy, so the callable stays alive in this coroutine's frame even if setRetrySleeper()
    // replaces the slot during the wait.
    const RetrySleeper sleeper = sleeperSlot();
    if (!sleeper) {
        co_await sleepFor(delay, std::move(signal));
        co_return;
    }
    QCoro::Task<void> waiting = sleeper(delay, std::move(signal));
    co_await std::move(waiting);
}

// Runs of spaces and tabs count as one gap, so a day padded with two spaces gives no empty word.
// The views point into `text` and must not outlive it.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        if (end > i) out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::optional<int> wholeNumber(std::string_view digits) {
    // Four characters at most, so int cannot overflow; the end check below makes "6th" unreadable
    // rather than 6.
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<unsigned> monthNumber(std::string_view name) {
    static constexpr std::array<std::string_view, 12> MONTHS = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (unsigned i = 0; i < MONTHS.size(); ++i)
        if (name == MONTHS[i]) return i + 1;
    return std::nullopt;
}

// "hh:mm:ss" as seconds of the day.
std::optional<int> timeOfDay(std::string_view text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    const auto h = wholeNumber(text.substr(0, 2));
    const auto m = wholeNumber(text.substr(3, 2));
    const auto s = wholeNumber(text.substr(6, 2));
    // Second 60 is let through for a leap second: 23:59:60 gives 86400, which lands on midnight of
    // the next day.
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    return *h * 3600 + *m * 60 + *s;
}

std::optional<std::chrono::system_clock::time_point> makeTime(int year, std::string_view monthName,
                                                              std::string_view dayText,
                                                              std::string_view timeText) {
    using namespace std::chrono;
    const auto month = monthNumber(monthName);
    const auto dayOfMonth = wholeNumber(dayText);
    const auto seconds = timeOfDay(timeText);
    if (!month || !dayOfMonth || !seconds || dayText.size() > 2) return std::nullopt;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{*month},
                              std::chrono::day{unsigned(*dayOfMonth)}};
    // Refuses days the month does not have, such as 31 Feb, which sys_days would otherwise carry
    // into the next month.
    if (!date.ok()) return std::nullopt;
    return system_clock::time_point(sys_days(date)) + std::chrono::seconds(*seconds);
}

bool isUtcZone(std::string_view zone) {
    return zone == "GMT" || zone == "UTC";
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
    const std::string_view trimmed = jsTrim(text);
    const std::size_t comma = trimmed.find(',');
    if (comma != std::string_view::npos) {
        // IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT" or RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT".
        const std::vector<std::string_view> parts = words(trimmed.substr(comma + 1));
        // The word count after the comma tells the two forms apart: five for IMF-fixdate, three
        // for RFC 850. The weekday before the comma is not checked.
        if (parts.size() == 5 && isUtcZone(parts[4])) {
            const auto year = wholeNumber(parts[2]);
            if (!year || parts[2].size() != 4) return std::nullopt;
            return makeTime(*year, parts[1], parts[0], parts[3]);
        }
        if (parts.size() == 3 && isUtcZone(parts[2])) {
            const std::string_view date = parts[0];
            if (date.size() != 9 || date[2] != '-' || date[6] != '-') return std::nullopt;
            const auto yy = wholeNumber(date.substr(7, 2));
            if (!yy) return std::nullopt;
            // A two-digit year is split at 50: 49 becomes 2049, 50 becomes 1950 and 94 becomes
            // 1994.
            return makeTime(*yy < 50 ? 2000 + *yy : 1900 + *yy, date.substr(3, 3),
                            date.substr(0, 2), parts[1]);
        }
        return std::nullopt;
    }
    // asctime "Sun Nov  6 08:49:37 1994".
    const std::vector<std::string_view> parts = words(trimmed);
    if (parts.size() != 5 || parts[4].size() != 4) return std::nullopt;
    const auto year = wholeNumber(parts[4]);
    if (!year) return std::nullopt;
    return makeTime(*year, parts[1], parts[2], parts[3]);
}

std::optional<double> parseRetryAfter(std::optional<std::string_view> value,
                                      std::chrono::system_clock::time_point now) {
    if (!value || jsTrim(*value).empty()) return std::nullopt;
    // Tried before the date form: "1.5" gives 1500 ms, and an infinite number gives nothing rather
    // than an endless wait.
    if (const std::optional<double> seconds = parseNumber(*value)) {
        if (!std::isfinite(*seconds)) return std::nullopt;
        return std::max(0.0, *seconds * 1000);
    }
    const auto date = parseHttpDate(*value);
    if (!date) return std::nullopt;
    const double ms =
        double(std::chrono::duration_cast<std::chrono::milliseconds>(*date - now).count());
    return std::max(0.0, ms);
}

std::int64_t backoffMs(int attempt, std::optional<double> retryAfterMs) {
    const RateLimitConfig& config = rateLimitConfig();
    // Computed in double, so a high attempt cannot overflow an integer before the cap. With baseS
    // 2 and capS 10, attempt 1 gives 4000 ms; attempt 3 gives 16000, capped to 10000.
    const double base =
        retryAfterMs ? *retryAfterMs : double(config.baseS) * std::pow(2.0, attempt) * 1000;
    const double capped = std::min(base, double(config.capS) * 1000);
    constexpr std::uint32_t STEPS = 1u << 24;
    // The jitter is a share of the capped wait, so 10000 ms becomes 10000 to 12000, which may pass
    // capS, and 0 stays 0.
    const double r = double(randomBelow(STEPS)) / double(STEPS);
    return roundToInt(capped + capped * 0.2 * r);
}

RetrySleeper setRetrySleeper(RetrySleeper sleeper) {
    return std::exchange(sleeperSlot(), std::move(sleeper));
}

QCoro::Task<FetchResponsePtr> fetchWithRetry(std::string url, FetchInit init, AbortSignalPtr signal,
                                             RetryOptions options) {
    const int transientCap = std::max(0, options.transientRetries);
    int transient = 0;
    int rateLimited = 0;
    const auto transientPause = [] {
        return std::chrono::milliseconds(std::int64_t(rateLimitConfig().transientBackoffS) * 1000);
    };
    for (;;) {
        FetchResponsePtr response;
        bool sendFailed = false;
        try {
            QCoro::Task<FetchResponsePtr> sending = fetch(url, init, signal);
            response = co_await std::move(sending);
        } catch (const AbortError&) {
            throw;
        } catch (...) {
            // An error that arrives once the signal has aborted is passed on even with budget
            // left, so a Stop starts no new attempt.
            if ((signal && signal->aborted()) || transient >= transientCap) throw;
            // C++ forbids co_await inside a catch handler, so the failure is noted here and the
            // pause happens after it.
            sendFailed = true;
        }
        if (sendFailed) {
            ++transient;
            co_await wait(transientPause(), signal);
            continue;
        }
        if (response->status() >= 500 && transient < transientCap) {
            ++transient;
            response->cancel();
            co_await wait(transientPause(), signal);
            continue;
        }
        // Also the way out for a 5xx whose transient budget is spent. With retries at 2, the third
        // 429 is returned to the caller.
        if (response->status() != 429 || rateLimited >= rateLimitConfig().retries)
            co_return response;
        const std::optional<std::string> retryAfter = response->header("Retry-After");
        const std::optional<double> serverWait = parseRetryAfter(
            retryAfter ? std::optional<std::string_view>(*retryAfter) : std::nullopt,
            std::chrono::system_clock::now());
        response->cancel();
        const std::chrono::milliseconds pause(backoffMs(rateLimited, serverWait));
        co_await wait(pause, signal);
        // Counted after the pause, so the first 429 backs off as attempt 0. Transient retries in
        // between do not reset it.
        ++rateLimited;
    }
}

}  // namespace reelmint
