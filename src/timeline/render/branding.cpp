/*
 * Picks the watermark and end card for an export canvas, or gives a warning in their place.
 * exportBranding turns the canvas into a ratio name, builds both paths from it and awaits one
 * existence check after the other, stopping at the first absent file. Its result holds either a
 * branding or a warning, not both.
 */
#include "timeline/render/branding.h"

#include <array>
#include <cmath>
#include <exception>
#include <utility>

#include "lib/paths.h"

namespace reelmint {

namespace {

// Order matters: the first entry is the fallback, and earlier entries win ties.
constexpr std::array<std::pair<std::string_view, double>, 3> RATIOS{{
    {"16x9", 16.0 / 9.0},
    {"1x1", 1.0},
    {"9x16", 9.0 / 16.0},
}};

// Both parameters are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<bool> present(ExistsCheck exists, std::string path) {
    try {
        QCoro::Task<bool> check = exists(std::move(path));
        const bool found = co_await std::move(check);
        co_return found;
    } catch (...) {
        co_return true;  // a check that cannot answer does not take the branding away
    }
}

}  // namespace

std::string_view brandRatio(double width, double height) {
    if (!(width > 0) || !(height > 0)) return RATIOS[0].first;
    const double aspect = std::log(width / height);
    std::string_view best = RATIOS[0].first;
    double bestGap = std::abs(aspect - std::log(RATIOS[0].second));
    for (std::size_t i = 1; i < RATIOS.size(); ++i) {
        const double gap = std::abs(aspect - std::log(RATIOS[i].second));
        // A 4:3 canvas lies midway between 16x9 and 1x1 on the log scale; the margin keeps
        // rounding from deciding, so 16x9 stays.
        if (gap < bestGap - 1e-9) {
            best = RATIOS[i].first;
            bestGap = gap;
        }
    }
    return best;
}

std::string watermarkFile(std::string_view ratio) {
    return "watermark-" + std::string(ratio) + ".png";
}

std::string endcardFile(std::string_view ratio) {
    return "endcard-" + std::string(ratio) + ".mp4";
}

QCoro::Task<BrandingChoice> exportBranding(ExistsCheck exists, std::optional<std::string> brandDir,
                                           double width, double height) {
    if (!brandDir)
        co_return BrandingChoice{std::nullopt, "brand assets unavailable — exported unbranded"};
    const std::string_view ratio = brandRatio(width, height);
    Branding branding{joinPath(*brandDir, watermarkFile(ratio)),
                      joinPath(*brandDir, endcardFile(ratio))};
    for (const std::string* path : {&branding.watermark, &branding.endcard}) {
        QCoro::Task<bool> check = present(exists, *path);
        const bool found = co_await std::move(check);
        if (!found) {
            co_return BrandingChoice{std::nullopt, "brand asset missing (" +
                                                       std::string(lastPathSegment(*path)) +
                                                       ") — exported unbranded"};
        }
    }
    co_return BrandingChoice{std::move(branding), std::nullopt};
}

}  // namespace reelmint
