// A clip's colour grade as the ffmpeg filters the exporter runs on the opaque, scaled clip.
// Pure: numbers are written in the C locale, neutral values come from the effect registry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace reelmint {

struct CurvePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// A stored tone-curve list (kept as the user gave it) as points both renderers accept: the
// entries that are lists of at least two numbers, clamped to 0..1, stably sorted by x; a
// point is dropped when its x, written to 4 decimals, lies less than one 8-bit step (1/255)
// above the last kept one, since ffmpeg's curves refuses points that close. The preview
// bakes its curve tables from the same points.
std::vector<CurvePoint> cleanCurve(const Json& points);

// An 8-bit map of one channel or plane.
using ByteTable = std::array<std::uint8_t, 256>;

// The colour wheels' map of red, green and blue, exactly as the export's lookup filter builds
// it; nothing when no wheel pushes. Each wheel pushes its channels toward its hue's colour,
// by up to 0.7 of the full range at amount 1, on its own third of the lightness range (read
// per channel, as lift, gamma and gain are): shadows below 1/3, mids 1/3 to 2/3, highs above
// 2/3, each eased in and out over a quarter of the range about the borders.
std::optional<std::array<ByteTable, 3>> wheelTables(const Json& color);

// The grade's filters in their fixed order; empty when `color` is not an object. A knob
// counts only when it is a number (a list for the curves, a non-blank text for the LUT,
// which is already an absolute path).
std::vector<std::string> colorFilters(const Json& color);

}  // namespace reelmint
