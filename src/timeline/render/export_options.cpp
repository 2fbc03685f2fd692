/*
 * Maps the export's choices of resolution, quality and frame rate onto encoder numbers. Each
 * function stands alone and keeps no state; an unusable choice yields no value, or for the frame
 * rate the render's own.
 */
#include "timeline/render/export_options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "lib/numbers.h"

namespace reelmint {

namespace {

// "source" has no row, so the lookup in outputSize fails for it and no scaling follows.
constexpr std::array<std::pair<std::string_view, int>, 5> SHORT_SIDES{{
    {"2160p", 2160},
    {"1440p", 1440},
    {"1080p", 1080},
    {"720p", 720},
    {"480p", 480},
}};

// Rounds to the nearest even number, at least 2, since 4:2:0 video needs even sides.
int even(double v) {
    return static_cast<int>(std::max(2.0, jsRound(v / 2) * 2));
}

}  // namespace

std::optional<OutputSize> outputSize(double canvasW, double canvasH,
                                     const std::optional<std::string>& resolution) {
    if (!resolution) return std::nullopt;
    const auto row = std::find_if(SHORT_SIDES.begin(), SHORT_SIDES.end(),
                                  [&](const auto& entry) { return entry.first == *resolution; });
    if (row == SHORT_SIDES.end()) return std::nullopt;
    if (!(canvasW > 0) || !(canvasH > 0)) return std::nullopt;
    const double shortSide = std::min(canvasW, canvasH);
    if (shortSide <= row->second) return std::nullopt;
    // One factor for both sides keeps the aspect ratio up to the rounding: 1920x1080 at "480p"
    // scales to 853.33x480 and becomes 854x480.
    const double scale = row->second / shortSide;
    const OutputSize size{even(canvasW * scale), even(canvasH * scale)};
    if (size.w == canvasW && size.h == canvasH) return std::nullopt;
    return size;
}

std::optional<int> crfFor(const std::optional<std::string>& quality) {
    if (!quality) return std::nullopt;
    if (*quality == "high") return 18;
    if (*quality == "medium") return 23;
    if (*quality == "low") return 28;
    return std::nullopt;
}

int outputFps(int renderFps, std::optional<double> requested) {
    if (requested && std::isfinite(*requested)) {
        const double rate = jsRound(*requested);
        // The range is tested after rounding: 29.97 gives 30 and 120.4 gives 120, but 0.4 rounds
        // to 0 and falls back.
        if (rate >= 1 && rate <= 120) return static_cast<int>(rate);
    }
    return renderFps;
}

}  // namespace reelmint
