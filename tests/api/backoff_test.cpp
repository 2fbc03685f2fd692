/*
 * Checks the arithmetic of waiting before a retry, without any network or sleeping.
 * parseRetryAfter turns a header into milliseconds measured from a given time, and backoffMs turns
 * an attempt number and such an optional wait into the final delay. The random part of the delay
 * comes from a shared source, which the cases replace to make the result exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/fetch_with_retry.h"
#include "lib/random.h"

namespace reelmint {
namespace {

using namespace std::chrono;

// 1994-11-06 08:49:37 UTC.
const system_clock::time_point NOW = sys_days(year{1994} / November / 6) + 8h + 49min + 37s;

// A date is measured against NOW: 08:49:47 less 08:49:37 is 10000 ms. Zero and no value are
// different answers: a negative number or a past date means no wait, while unreadable text gives
// no wait time at all.
TEST(RetryAfter, SecondsOrAnHttpDateElseNothing) {
    const struct {
        std::optional<std::string> header;
        std::optional<double> ms;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"0", 0},
        {"5", 5000},
        {"1.5", 1500},
        {" 7 ", 7000},
        {"-3", 0},
        {"Sun, 06 Nov 1994 08:49:47 GMT", 10000},   // IMF-fixdate
        {"Sunday, 06-Nov-94 08:49:47 GMT", 10000},  // RFC 850
        {"Sun Nov  6 08:49:47 1994", 10000},        // asctime
        {"Sun, 06 Nov 1994 08:48:37 GMT", 0},       // in the past
        {"Mon, 07 Nov 1994 08:49:37 GMT", 86400000},
        {"soon", std::nullopt},
        {"Infinity", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},  // no such day
        {"Sun, 06 Nov 1994 25:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:47 CET", std::nullopt},  // only GMT is HTTP's
        {"Sun, 06 Foo 1994 08:49:47 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        // The view points into the row's own string, which lives as long as the table.
        const std::optional<std::string_view> header =
            c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        EXPECT_EQ(parseRetryAfter(header, NOW), c.ms) << c.header.value_or("(absent)");
    }
}

// Gives the same 32-bit value every time.
class FixedRandom final : public RandomSource {
public:
    explicit FixedRandom(std::uint32_t value) : value_(value) {}
    std::uint32_t next32() override { return value_; }

private:
    std::uint32_t value_;
};

class BackoffTest : public ::testing::Test {
protected:
    // The source is shared, so a fixed one left in place would reach later tests.
    void TearDown() override { setRandomSource(nullptr); }
};

TEST_F(BackoffTest, DoublesFromFifteenSecondsUpToTheCapThenAddsUpToAFifth) {
    // The lowest draw adds nothing; the highest adds just under a fifth, rounded.
    const std::uint32_t lowest = 0;
    const std::uint32_t highest = 0xFF000000u - 1;
    // Attempt 9 would double 15 s to 7680 s and is held at 120 s. The random part is added after
    // the cap, so the longest wait is 144 s, not 120 s.
    const struct {
        int attempt;
        std::optional<double> retryAfterMs;
        std::int64_t low, high;
    } cases[] = {
        {0, std::nullopt, 15000, 18000},   {1, std::nullopt, 30000, 36000},
        {2, std::nullopt, 60000, 72000},   {3, std::nullopt, 120000, 144000},  // 120 s is the cap
        {9, std::nullopt, 120000, 144000}, {0, 0.0, 0, 0},  // "retry now" gets no jitter
        {2, 5000.0, 5000, 6000},  // the server's wait replaces the doubling
        {0, 1500.0, 1500, 1800},           {0, 600000.0, 120000, 144000},  // and is capped too
    };
    for (const auto& c : cases) {
        setRandomSource(std::make_shared<FixedRandom>(lowest));
        EXPECT_EQ(backoffMs(c.attempt, c.retryAfterMs), c.low) << c.attempt;
        setRandomSource(std::make_shared<FixedRandom>(highest));
        EXPECT_EQ(backoffMs(c.attempt, c.retryAfterMs), c.high) << c.attempt;
    }
}

}  // namespace
}  // namespace reelmint
