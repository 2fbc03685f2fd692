// The branding a deliverable export carries: a full-frame watermark and an end card, chosen
// by the canvas's aspect from the application's brand folder. A missing asset never fails
// an export; it goes out unbranded with a warning.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "timeline/render/export_options.h"

namespace reelmint {

// The end card's nominal length in seconds, for the reported duration and progress. Every
// bundled end card lasts exactly this long.
inline constexpr double ENDCARD_SEC = 2.0;

// "16x9", "1x1" or "9x16": the closest aspect on a log scale, ties to the earlier entry; a
// side not above 0 gives "16x9".
std::string_view brandRatio(double width, double height);

// "watermark-<ratio>.png" and "endcard-<ratio>.mp4".
std::string watermarkFile(std::string_view ratio);
std::string endcardFile(std::string_view ratio);

struct BrandingChoice {
    std::optional<Branding> branding;
    std::optional<std::string> warning;
};

// Answers whether a file exists; may throw when it cannot tell.
using ExistsCheck = std::function<QCoro::Task<bool>(std::string path)>;

// The assets for a `width` x `height` canvas from `brandDir` (none: the resource folder is
// unavailable), each checked with `exists`, watermark first. A check that throws counts as
// present.
QCoro::Task<BrandingChoice> exportBranding(ExistsCheck exists, std::optional<std::string> brandDir,
                                           double width, double height);

}  // namespace reelmint
