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

    // JavaScript rounds the exact value half up. A tie at `digits` decimals is only possible
    // when |x|·2^(digits+1) is whole; otherwise the correctly rounded text of to_chars is
    // already the answer. When it is whole, digits + 1 decimals print |x| exactly, and the
    // last one decides the rounding.
    const double a = std::abs(x);
    const double scaled = std::ldexp(a, digits + 1);
    const bool tiePossible = std::floor(scaled) == scaled;
    char buf[160];  // < 1e21: at most 21 integer digits, a dot and 101 decimals
    const int printed = tiePossible ? digits + 1 : digits;
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, printed);
    (void)ec;
    std::string text(buf, end);
    if (tiePossible) {
        const bool roundUp = text.back() >= '5';
        text.pop_back();
        if (digits == 0) text.pop_back();  // the dot
        if (roundUp) {
            int i = static_cast<int>(text.size()) - 1;
            for (; i >= 0; --i) {
                char& c = text[static_cast<std::size_t>(i)];
                if (c == '.') continue;
                if (c != '9') {
                    ++c;
                    break;
                }
                c = '0';
            }
            if (i < 0) text.insert(text.begin(), '1');
        }
    }
    const bool allZero = text.find_first_not_of("0.") == std::string::npos;
    if (std::signbit(x) && !allZero) text.insert(text.begin(), '-');
    return text;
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
