/*
 * Turns the loosely typed caption fields into usable values: a shipped font family, a pixel size,
 * and records completed from presets. Callers merge first and then read font and size from the
 * merged record, so that preset values are seen. Unusable input falls back to a default and is not
 * reported. Nothing here keeps state beyond the two constant preset tables.
 */
#include "timeline/plan/caption_style.h"

#include <algorithm>
#include <string>

#include "lib/text.h"
#include "timeline/model/time_units.h"

namespace reelmint {

// Parsed during static initialisation, so initialisers of globals in other source files must not
// read it. The numeric sizes are pixels, which `resolveSizePx` returns unscaled whatever the
// canvas height.
const Json STYLE_PRESETS = Json::parse(R"({
  "clean-white": {"font": "Poppins", "size": 92, "color": "#ffffff", "bold": true,
                  "outline": {"color": "#000000", "width": 6}},
  "boxed": {"font": "Poppins", "size": 84, "color": "#ffffff", "bold": true,
            "box": {"color": "#000000", "opacity": 0.75, "padding": 16},
            "outline": {"color": "#000000", "width": 0}},
  "punchy": {"font": "Anton", "size": 110, "color": "#ffffff", "case": "upper",
             "outline": {"color": "#000000", "width": 8},
             "shadow": {"color": "#000000", "depth": 3}},
  "headline": {"font": "Bebas Neue", "size": 120, "color": "#ffffff", "case": "upper",
               "outline": {"color": "#000000", "width": 6}},
  "editorial": {"font": "Playfair Display", "size": 96, "color": "#ffffff", "italic": true,
                "shadow": {"color": "#000000", "depth": 3}},
  "minimal": {"font": "Oswald", "size": 80, "color": "#ffffff",
              "shadow": {"color": "#000000", "depth": 2}}
})");

const Json ANIMATION_PRESETS = Json::parse(R"({
  "pop-in": {"build": "whole-line", "entrance": "pop", "entrance_ms": 180},
  "slide-up": {"build": "whole-line", "entrance": "slide-up", "entrance_ms": 220},
  "typewriter": {"build": "typewriter", "timing": "transcript"},
  "word-reveal": {"build": "word-by-word", "timing": "transcript"},
  "word-highlight": {"build": "word-highlight", "timing": "transcript"},
  "karaoke": {"build": "word-highlight", "timing": "transcript",
              "emphasis": {"kind": "highlight", "color": "#ffd400"}},
  "phrase-chunks": {"build": "phrase-chunks", "timing": "transcript"}
})");

namespace {

// Drops ASCII whitespace byte by byte. UTF-8 text survives, since no byte of a multibyte character
// equals one of these.
std::string withoutSpace(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            out.push_back(c);
    return out;
}

// Copies the preset row, then overwrites it key by key: {"preset": "punchy", "size": 64} keeps
// Anton, upper case, outline and shadow but is 64 in size. An explicit null also overwrites, which
// is how a caption drops a preset's outline. An unknown preset leaves the record as it is.
Json withPreset(const Json& record, const Json& presets) {
    if (!record.is_object()) return Json::object();
    const auto name = record.find("preset");
    if (name == record.end() || !name->is_string()) return record;
    const auto row = presets.find(name->get<std::string>());
    if (row == presets.end()) return record;
    Json merged = *row;
    for (const auto& [key, value] : record.items()) merged[key] = value;
    return merged;
}

}  // namespace

// The result views constant data and never the input, so it outlives `name`.
std::string_view clampFont(const Json& name) {
    if (!name.is_string()) return DEFAULT_FONT;
    const std::string& text = name.get_ref<const std::string&>();
    if (jsTrim(text).empty()) return DEFAULT_FONT;
    for (std::string_view family : BUNDLED_FONTS)
        if (family == text) return family;
    // The families are ASCII, so their lower case is ASCII's; the input's is Unicode's.
    const std::string lower = toLower(text);
    for (std::string_view family : BUNDLED_FONTS)
        if (asciiLower(family) == lower) return family;
    // Lets "bebasneue" or " Poppins " find its family after the two stricter passes have failed.
    const std::string bare = withoutSpace(lower);
    for (std::string_view family : BUNDLED_FONTS)
        if (withoutSpace(asciiLower(family)) == bare) return family;
    return DEFAULT_FONT;
}

double resolveSizePx(const Json& style, double canvasHeight, double fallback) {
    if (!style.is_object()) return fallback;
    // A `fontsize` that is not a number is passed over and `size` is still tried.
    if (const auto it = style.find("fontsize"); it != style.end() && isNum(*it))
        return it->get<double>();
    const auto size = style.find("size");
    if (size == style.end()) return fallback;
    if (isNum(*size)) return size->get<double>();
    if (size->is_string()) {
        const std::string tier = toLower(jsTrim(size->get_ref<const std::string&>()));
        // Tier "m" on a canvas 1920 high gives 115.2; callers do the rounding. A numeric string
        // such as "48" names no tier and ends at the fallback.
        for (const SizeTier& row : SIZE_TIERS)
            if (row.name == tier) return canvasHeight * row.fraction;
    }
    return fallback;
}

Json mergeStyle(const Json& style) {
    return withPreset(style, STYLE_PRESETS);
}

Json mergeAnimation(const Json& animation) {
    return withPreset(animation, ANIMATION_PRESETS);
}

}  // namespace reelmint
