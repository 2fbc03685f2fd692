/*
 * Rounds and clamps the four picture controls, then builds one 256-entry table for luma and one
 * for both chroma planes. Saturation goes through the same builder as contrast, with brightness 0
 * and gamma 1. The rounded values alone choose between identity, integer arithmetic and the power
 * curve, and nothing is kept between calls.
 */
#include "preview/eq_tables.h"

#include <algorithm>
#include <cmath>

#include "lib/numbers.h"

namespace reelmint {
namespace {

// A value as the export writes it and the filter keeps it.
float eqOption(double x, double lo, double hi) {
    // Rounding comes first, so a contrast of 1.00004 becomes exactly 1 and can take the identity
    // path below.
    const double written = parseNumber(toFixed(x, 4)).value_or(x);
    return static_cast<float>(std::clamp(written, lo, hi));
}

// One plane's map: contrast and brightness about the middle, then gamma.
ByteTable eqPlane(float brightness, float contrast, float gamma) {
    ByteTable table{};
    if (contrast == 1.0f && brightness == 0.0f && gamma == 1.0f) {
        for (int i = 0; i < 256; ++i)
            table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        return table;
    }
    // The bound keeps c within a signed 16-bit range.
    if (gamma == 1.0f && std::abs(contrast) < 7.9f) {
        // Fixed point: contrast in 1/4096ths, brightness stepped in hundredths of 511/200.
        const int c = static_cast<int>(static_cast<double>(contrast) * 256 * 16);
        // Truncation makes brightness 0.004 the same as 0. Contrast 1.5 at brightness 0 gives c =
        // 6144 and b = 255 - 128 - 192 = -65, so code 200 maps to 300 - 65 = 235.
        const int b =
            (static_cast<int>(100.0 * static_cast<double>(brightness) + 100.0) * 511) / 200 - 128 -
            c / 32;
        for (int i = 0; i < 256; ++i)
            table[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(std::clamp(((i * c) >> 12) + b, 0, 255));
        return table;
    }
    const double g = 1.0 / static_cast<double>(gamma);
    for (int i = 0; i < 256; ++i) {
        double v = static_cast<double>(contrast) * (i / 255.0 - 0.5) + 0.5 +
                   static_cast<double>(brightness);
        std::uint8_t out = 0;
        // Zero and below stay 0, since a negative base has no real power here. With gamma 2 and
        // the rest neutral, code 64 gives 0.251, its root 0.501, and so 128.
        if (v > 0) {
            v = std::pow(v, g);
            out = v >= 1 ? 255 : static_cast<std::uint8_t>(256.0 * v);
        }
        table[static_cast<std::size_t>(i)] = out;
    }
    return table;
}

}  // namespace

EqTables eqTables(double brightness, double contrast, double saturation, double gamma) {
    const float b = eqOption(brightness, -1, 1);
    const float c = eqOption(contrast, -1000, 1000);
    const float s = eqOption(saturation, 0, 3);
    const float g = eqOption(gamma, 0.1, 10);
    return {eqPlane(b, c, g), eqPlane(0, s, 1)};
}

}  // namespace reelmint
