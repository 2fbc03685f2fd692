/*
 * Measures the colour of an 8-bit interleaved RGB image and compares two such measurements. One
 * pass over the pixels gathers channel sums, luma, clipping counts and a hue histogram; the black
 * and white points then come from partial sorting of the luma values. The results are rounded when
 * stored, and the comparison works on those rounded values, giving the change that would bring the
 * subject to the reference.
 */
#include "tools/inspect/color_scopes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/numbers.h"

namespace reelmint {

namespace {

// Compared strictly, so a gap of exactly 0.04 gives no hint.
constexpr double HINT_THRESHOLD = 0.04;

double round3(double value) {
    return jsRound(value * 1000) / 1000;
}

double round2(double value) {
    return jsRound(value * 100) / 100;
}

// The value at fractional rank `rank` of the ascending order of `values`, linear between the
// two neighbours. Elements before `from` must already be the smallest ones; on return the
// element at the lower rank is in its sorted place, with only larger ones after it.
double rankValue(std::vector<double>& values, double rank, std::size_t from) {
    // For {10, 20, 30, 40} and rank 1.5, lower is 1, low is 20, high is 30 and the result is 25.
    const auto lower = static_cast<std::size_t>(std::floor(rank));
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(lower);
    // Skipped when the lower rank falls in the part an earlier call has already put in place.
    if (lower >= from)
        std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(from), at, values.end());
    const double low = *at;
    if (lower + 1 >= values.size()) return low;
    // Everything after the lower rank is at least as large, so the smallest of it is the next
    // value in order and no second sort is needed.
    const double high = *std::min_element(at + 1, values.end());
    return low + (high - low) * (rank - static_cast<double>(lower));
}

std::string signedFixed(double value) {
    return (value >= 0 ? "+" : "") + toFixed(value, 2);
}

}  // namespace

ColorScopes colorScopes(const std::uint8_t* rgb, std::size_t pixels) {
    ColorScopes scopes;
    // Returns the defaults, as every mean below divides by the pixel count.
    if (pixels == 0) return scopes;
    std::vector<double> luma(pixels);
    double sum[3] = {0, 0, 0};
    double saturation = 0;
    std::size_t low = 0;
    std::size_t high = 0;
    std::array<double, HUE_BINS> hue{};
    for (std::size_t i = 0; i < pixels; ++i) {
        const int r = rgb[3 * i];
        const int g = rgb[3 * i + 1];
        const int b = rgb[3 * i + 2];
        sum[0] += r;
        sum[1] += g;
        sum[2] += b;
        const double y = (0.299 * r + 0.587 * g + 0.114 * b) / 255.0;
        luma[i] = y;
        // On greys, 5 counts as low (5/255 is 0.0196) and 6 does not; 250 counts as high (0.9804)
        // and 249 does not.
        if (y < 0.02) ++low;
        if (y > 0.98) ++high;
        const int top = std::max({r, g, b});
        const int spread = top - std::min({r, g, b});
        // Also keeps the divisions by spread and top below from dividing by zero.
        if (spread == 0) continue;  // grey (or black): no saturation, no hue
        const double sat = static_cast<double>(spread) / top;
        saturation += sat;
        double degrees = 0;
        if (top == r) {
            degrees = 60.0 * (g - b) / spread;
            // For (200, 50, 100) the spread is 150 and the angle is -20, which becomes 340.
            if (degrees < 0) degrees += 360;
        } else if (top == g) {
            degrees = 60.0 * (b - r) / spread + 120;
        } else {
            degrees = 60.0 * (r - g) / spread + 240;
        }
        // Weighted by saturation, so nearly grey pixels hardly move the histogram.
        hue[std::min(HUE_BINS - 1, static_cast<std::size_t>(degrees / 30))] += sat;
    }
    const double n = static_cast<double>(pixels);
    const double r = sum[0] / 255.0 / n;
    const double g = sum[1] / 255.0 / n;
    const double b = sum[2] / 255.0 / n;
    scopes.mean = {round3(r), round3(g), round3(b)};
    // Luma is linear in the channels, so this equals the mean of the per-pixel luma without
    // another sum.
    scopes.meanLuma = round3(0.299 * r + 0.587 * g + 0.114 * b);
    // Ranks run from 0 to n - 1: with 101 pixels, black is at rank 1 and white at rank 99.
    const double last = n - 1;
    const double black = rankValue(luma, 0.01 * last, 0);
    const double blackRank = std::floor(0.01 * last);
    // Must follow the black call, which leaves the smallest values in front; the search starts
    // just behind them.
    const double white = rankValue(luma, 0.99 * last, static_cast<std::size_t>(blackRank) + 1);
    scopes.blackPoint = round3(black);
    scopes.whitePoint = round3(white);
    scopes.clipLowPct = round2(100.0 * static_cast<double>(low) / n);
    scopes.clipHighPct = round2(100.0 * static_cast<double>(high) / n);
    // Grey pixels count in the divisor, so they pull the average down.
    scopes.saturation = round3(saturation / n);
    scopes.warmCool = round3(r - b);
    scopes.greenMagenta = round3(g - (r + b) / 2);
    double total = 0;
    for (double weight : hue) total += weight;
    // An image with no coloured pixel gets an all-zero histogram instead of a division by zero.
    if (total == 0) total = 1;
    for (std::size_t i = 0; i < HUE_BINS; ++i) scopes.hueHistogram[i] = round3(hue[i] / total);
    return scopes;
}

Json colorScopesJson(const ColorScopes& scopes) {
    Json histogram = Json::array();
    for (double value : scopes.hueHistogram) histogram.push_back(jsonNumber(value));
    return Json{{"mean", Json::array({jsonNumber(scopes.mean[0]), jsonNumber(scopes.mean[1]),
                                      jsonNumber(scopes.mean[2])})},
                {"mean_luma", jsonNumber(scopes.meanLuma)},
                {"black_point", jsonNumber(scopes.blackPoint)},
                {"white_point", jsonNumber(scopes.whitePoint)},
                {"clip_low_pct", jsonNumber(scopes.clipLowPct)},
                {"clip_high_pct", jsonNumber(scopes.clipHighPct)},
                {"saturation", jsonNumber(scopes.saturation)},
                {"warm_cool", jsonNumber(scopes.warmCool)},
                {"green_magenta", jsonNumber(scopes.greenMagenta)},
                {"hue_histogram", std::move(histogram)}};
}

// Gaps are reference minus subject: luma 0.42 against a subject's 0.5 gives -0.08 and "exposure
// -0.08 (subject brighter)".
ColorGap colorGapHints(const ColorScopes& subject, const ColorScopes& reference) {
    ColorGap gap;
    // Taken from the reported values, so the numbers agree with the two scopes shown.
    gap.dLuma = round3(reference.meanLuma - subject.meanLuma);
    gap.dSaturation = round3(reference.saturation - subject.saturation);
    gap.dWarmCool = round3(reference.warmCool - subject.warmCool);
    if (std::fabs(gap.dLuma) > HINT_THRESHOLD)
        gap.hints.push_back("exposure " + signedFixed(gap.dLuma) +
                            (gap.dLuma < 0 ? " (subject brighter)" : " (subject darker)"));
    if (std::fabs(gap.dSaturation) > HINT_THRESHOLD)
        gap.hints.push_back("saturation " + signedFixed(gap.dSaturation));
    if (std::fabs(gap.dWarmCool) > HINT_THRESHOLD)
        gap.hints.push_back(std::string("temperature ") +
                            (gap.dWarmCool < 0 ? "cooler" : "warmer") + " (" +
                            signedFixed(gap.dWarmCool) + ")");
    return gap;
}

// The gaps keep three decimals while the hint texts show two, so -0.083 appears as "-0.08" in its
// hint.
Json colorGapJson(const ColorGap& gap) {
    return Json{{"d_luma", jsonNumber(gap.dLuma)},
                {"d_saturation", jsonNumber(gap.dSaturation)},
                {"d_warm_cool", jsonNumber(gap.dWarmCool)},
                {"hints", gap.hints}};
}

}  // namespace reelmint
