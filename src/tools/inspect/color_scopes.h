// Colour measurements of one frame, and what separates a frame from a reference, in numbers
// the model can grade by: means, luma spread, clipping, saturation, temperature, tint and a
// hue histogram. Pure; the pixels come in as packed 8-bit RGB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.h"

namespace reelmint {

inline constexpr std::size_t HUE_BINS = 12;

// Every value is as reported: rounded to 3 decimals, the two percentages to 2.
struct ColorScopes {
    std::array<double, 3> mean{};  // r, g, b in 0..1
    double meanLuma = 0;           // BT.601
    double blackPoint = 0;         // 1st percentile of luma
    double whitePoint = 0;         // 99th percentile of luma
    double clipLowPct = 0;         // luma below 0.02
    double clipHighPct = 0;        // luma above 0.98
    double saturation = 0;         // mean HSV saturation
    double warmCool = 0;           // mean r - mean b
    double greenMagenta = 0;       // mean g - (mean r + mean b) / 2
    // 30-degree HSV hue bins weighted by saturation, summing to 1 (all 0 for a grey frame).
    std::array<double, HUE_BINS> hueHistogram{};
};

// The scopes of `pixels` pixels of packed RGB (3 bytes each) at `rgb`.
ColorScopes colorScopes(const std::uint8_t* rgb, std::size_t pixels);

Json colorScopesJson(const ColorScopes& scopes);

// Reference minus subject; hints only where a difference is above 0.04.
struct ColorGap {
    double dLuma = 0;
    double dSaturation = 0;
    double dWarmCool = 0;
    std::vector<std::string> hints;
};

ColorGap colorGapHints(const ColorScopes& subject, const ColorScopes& reference);

Json colorGapJson(const ColorGap& gap);

}  // namespace reelmint
