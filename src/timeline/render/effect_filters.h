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

// A chroma key as the export keys. The colour is widened as CSS widens it (green when it is
// not hex; an alpha byte is left out) and given to the filter as the frame carries it, in
// limited-range YUV codes, so a pixel of the key colour itself lies at distance 0.
// Similarity and blend count in halves of the key colour's distance from grey: 0 is the key
// colour, 0.5 any neutral grey, 1 the opposite hue at the key's own saturation. So the
// defaults (0.3 and 0.1) take out the key's hue down to about half its saturation and keep
// every near-neutral colour (saturation below 0.1) opaque, whatever the key's colour. Both
// reach the filter in its own units (the similarity at least 0.01, which ffmpeg requires);
// omitted parameters take the registry's defaults.
struct ChromaKey {
    std::array<std::uint8_t, 3> rgb{};
    std::array<int, 3> yuv{};  // Y, U and V codes
    double similarity = 0;     // as the filter takes it
    double blend = 0;          // as the filter takes it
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
