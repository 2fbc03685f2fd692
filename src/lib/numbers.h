// Number rounding, formatting and parsing with the semantics the stored files, ffmpeg
// arguments and the model all expect: JavaScript's, independent of the process locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

// Math.round: nearest integer, halves toward +infinity (2.5 -> 3, -2.5 -> -2).
double jsRound(double x);

// jsRound to an integer. The caller must know x is finite and within +-2^53.
std::int64_t roundToInt(double x);

// Number.prototype.toFixed: exactly `digits` decimals (0..100), halves of the exact binary
// value away from zero, never "-0.00". Values of 1e21 and above print as formatNumber does.
std::string toFixed(double x, int digits);

// String(x) for a number: the shortest text that reads back as the same double, in
// JavaScript's layout ("30", "0.1", "1e+21", "1.5e-7", "NaN", "Infinity").
std::string formatNumber(double x);

// A whole string as a decimal number: optional surrounding whitespace, optional sign,
// digits with an optional fraction and exponent. Empty text, hex, "Infinity", "N/A" and
// trailing garbage are refused.
std::optional<double> parseNumber(std::string_view text);

// parseFloat: the longest numeric prefix after leading whitespace ("12px" -> 12).
std::optional<double> parseFloatPrefix(std::string_view text);

}  // namespace reelmint
