// Caption style and animation presets, and the readings of a caption's font and size that
// the render plan, its runs and the caption tools all share.
#pragma once

#include <array>
#include <string_view>

#include "lib/json.h"

namespace reelmint {

struct SizeTier {
    std::string_view name;
    double fraction;  // of the canvas height
};

inline constexpr std::array<SizeTier, 4> SIZE_TIERS{{
    {"s", 0.04},
    {"m", 0.06},
    {"l", 0.09},
    {"xl", 0.13},
}};

// A caption without a size: this fraction of the canvas height.
inline constexpr double DEFAULT_SIZE_FRACTION = 0.06;

// The caption families shipped with the application; the first fallback is the default.
inline constexpr std::array<std::string_view, 5> BUNDLED_FONTS{"Anton", "Bebas Neue", "Oswald",
                                                               "Playfair Display", "Poppins"};
inline constexpr std::string_view DEFAULT_FONT = "Poppins";

// Preset name -> the style fields it seeds, and preset name -> the animation fields it
// seeds. Explicit fields of the caption win over the preset's.
extern const Json STYLE_PRESETS;
extern const Json ANIMATION_PRESETS;

// One of BUNDLED_FONTS: the exact family, else one matching without regard to letter case,
// else one matching with all whitespace removed; anything else (not a string, blank,
// unknown) is DEFAULT_FONT.
std::string_view clampFont(const Json& name);

// The type size in pixels, unrounded: a numeric `fontsize`, else a numeric `size`, else a
// `size` naming a tier (trimmed, any case) as that share of `canvasHeight`, else `fallback`.
double resolveSizePx(const Json& style, double canvasHeight, double fallback);

// `style` (an object, else read as empty) laid over the STYLE_PRESETS row its `preset`
// names; a shallow merge, so an explicit `outline` replaces the preset's whole `outline`.
Json mergeStyle(const Json& style);

// The same for an animation record and ANIMATION_PRESETS.
Json mergeAnimation(const Json& animation);

}  // namespace reelmint
