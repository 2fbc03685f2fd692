// A clip's video effect stack as ffmpeg filters, and the glow the exporter builds its bloom
// from. Pure: numbers are written in the C locale, omitted parameters take the effect
// registry's defaults, so an effect renders as it previews.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace reelmint {

// The filters of the enabled entries, in stack order; empty when `effects` is not a list.
// Unknown effects and custom filter texts (admitted or refused) add one warning each,
// naming the clip. A custom text reaches the graph only as a chain of allowed per-frame
// filters that take no file, device or other source.
std::vector<std::string> effectFilters(const Json& effects, std::string_view clipId,
                                       std::vector<std::string>& warnings);

// A chroma key as the export keys: the colour widened as CSS widens it (green when it is not
// hex; an alpha byte is left out), similarity clamped to 0.01..1 (ffmpeg refuses less) and
// blend to 0..1; omitted parameters take the registry's defaults.
struct ChromaKey {
    std::string hex;  // RRGGBB or RRGGBBAA, as the filter is given it
    std::array<std::uint8_t, 3> rgb{};
    double similarity = 0;
    double blend = 0;
};

// The key of a chroma effect's `params` (anything but an object reads as no parameters).
ChromaKey chromaKeyOf(const Json& params);

struct Glow {
    double amount = 0;   // 0..100
    double sigma = 0;    // of the bloom's blur
    double opacity = 0;  // of the bloom screened over the clip
};

// A glow value: a number is the amount; an object gives `amount` and an optional numeric
// `opacity`. Anything else, or an amount of 0 or less, is no glow.
std::optional<Glow> parseGlow(const Json& value);

// A clip's glow: its own `glow` when present (0 turns it off), else the first glow entry
// of its effect stack when that entry is enabled.
std::optional<Glow> clipGlow(const Json& glow, const Json& effects);

}  // namespace reelmint
