#include "lib/numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "lib/text.h"

namespace reelmint {

double jsRound(double x) {
    if (!std::isfinite(x)) return x;
    const double lower = std::floor(x);
    // x - floor(x) is exact for every double, so this decides the half without the
    // double rounding that floor(x + 0.5) suffers near 0.5 and near 2^52.
    return (x - lower >= 0.5) ? lower + 1.0 : lower;
}

std::int64_t roundToInt(double x) {
    return static_cast<std::int64_t>(jsRound(x));
}

std::string formatNumber(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    if (x == 0) return "0";
    // Whole numbers below 2^53 (frames, counts, sizes) print as plain integers.
    if (std::abs(x) < 9007199254740992.0 && std::floor(x) == x) {
        std::array<char, 24> ibuf{};
        auto [iend, iec] =
            std::to_chars(ibuf.data(), ibuf.data() + ibuf.size(), static_cast<std::int64_t>(x));
        (void)iec;
        return std::string(ibuf.data(), iend);
    }

    // Shortest round-trip digits in scientific form: d.ddde[+-]xx
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), std::abs(x),
                                   std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exp10);

    const int k = static_cast<int>(digits.size());
    const int n = exp10 + 1;  // position of the decimal point relative to the digits
    std::string out = x < 0 ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += (n - 1 >= 0) ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

std::string toFixed(double x, int digits) {
    if (digits < 0) digits = 0;
    if (digits > 100) digits = 100;
    if (!std::isfinite(x) || std::abs(x) >= 1e21) return formatNumber(x);

    // The exact decimal expansion of the double; a double's fraction never needs more
    // than 1074 digits. Rounding that exact text half-up gives JavaScript's answer.
    static constexpr int kExact = 1100;
    std::string buf(static_cast<std::size_t>(kExact + 400), '\0');
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), std::abs(x),
                                   std::chars_format::fixed, kExact);
    (void)ec;
    buf.resize(static_cast<std::size_t>(end - buf.data()));
    const auto dot = buf.find('.');
    std::string intPart = buf.substr(0, dot);
    std::string frac = buf.substr(dot + 1);
    const bool roundUp = frac[static_cast<std::size_t>(digits)] >= '5';
    std::string kept = intPart + frac.substr(0, static_cast<std::size_t>(digits));
    if (roundUp) {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') {
            kept[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i < 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[static_cast<std::size_t>(i)];
    }
    const std::size_t intLen = kept.size() - static_cast<std::size_t>(digits);
    std::string out = kept.substr(0, intLen);
    if (digits > 0) {
        out.push_back('.');
        out.append(kept, intLen);
    }
    const bool allZero = kept.find_first_not_of('0') == std::string::npos;
    if (std::signbit(x) && !allZero) out.insert(out.begin(), '-');
    return out;
}

namespace {

// Length of the decimal number at the start of s (sign, digits, fraction, exponent), or 0.
std::size_t numericPrefix(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t mantissaDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissaDigits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissaDigits;
    }
    if (mantissaDigits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t expDigits = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++expDigits;
        if (expDigits > 0) i = j;
    }
    return i;
}

std::optional<double> readDouble(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars refuses overflow; JavaScript reads it as +-Infinity or 0.
        const bool negative = !s.empty() && s.front() == '-';
        const auto e = s.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && s.substr(e + 1).starts_with('-');
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> parseNumber(std::string_view text) {
    const std::string_view s = jsTrim(text);
    const std::size_t len = numericPrefix(s);
    if (len == 0 || len != s.size()) return std::nullopt;
    return readDouble(s);
}

std::optional<double> parseFloatPrefix(std::string_view text) {
    const std::string_view s = jsTrimStart(text);
    const std::size_t len = numericPrefix(s);
    if (len == 0) return std::nullopt;
    return readDouble(s.substr(0, len));
}

}  // namespace reelmint
