// Advanced SubStation Alpha caption files: one file per caption band, burned into the
// picture by ffmpeg's `ass` filter. Caption text can only be drawn, never interpreted;
// `rawAss` is the one way override tags reach the file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timeline/plan/text_look.h"

namespace reelmint {

// One caption line to write. Sizes and positions are canvas pixels; times are seconds on
// the output timeline.
struct CaptionSpec {
    std::string text;
    std::string rawAss;  // override-tag text written as it is, when not blank
    std::string font;
    double sizePx = 0;
    std::string color = "white";  // CSS colour
    TextAlign align = TextAlign::Center;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<double> weight;  // overrides `bold` when set
    double spacingPx = 0;
    double scalePct = 100;  // glyph scale
    double fadeInMs = 0;
    double fadeOutMs = 0;
    std::optional<EntranceMotion> entranceMotion;
    std::vector<KaraokeWord> karaoke;  // empty: not a karaoke build
    std::string highlightColor;        // the colour a karaoke word turns when reached
    bool karaokeReveal = false;        // unsung words invisible rather than dimmed
    std::vector<ResolvedRun> runs;     // empty: not a multi-run caption
    std::optional<EmphasisSpec> emphasisSpec;
    std::optional<TextOutline> outline;
    std::optional<TextShadow> shadow;
    std::optional<TextBox> box;
    double cxPx = 0;  // centre of the caption box
    double cyPx = 0;
    double wPx = 0;  // wrapping width
    double startSec = 0;
    double endSec = 0;
};

// The export canvas; PlayRes equals it, so every position is in canvas pixels.
struct AssCanvas {
    int w = 0;
    int h = 0;
};

// Colour names both colour conversions understand, to six hex digits.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> NAMED_COLOURS{{
    {"white", "ffffff"},
    {"black", "000000"},
    {"red", "ff0000"},
    {"green", "008000"},
    {"lime", "00ff00"},
    {"blue", "0000ff"},
    {"yellow", "ffff00"},
    {"cyan", "00ffff"},
    {"aqua", "00ffff"},
    {"magenta", "ff00ff"},
    {"fuchsia", "ff00ff"},
    {"gray", "808080"},
    {"grey", "808080"},
    {"silver", "c0c0c0"},
    {"orange", "ffa500"},
}};

// Inline fill colour "&HBBGGRR&"; anything unreadable is white.
std::string assColour(std::string_view css);

// Style colour "&HAABBGGRR" (AA 00 opaque, FF transparent); "#rrggbbaa" carries its own
// alpha, which `opacity` multiplies.
std::string assColourFull(std::string_view css, double opacity = 1);

// H:MM:SS.cc; negative (or NaN) times are 0:00:00.00.
std::string assTime(double seconds);

// Caption text that draws as written: backslashes cannot start a command, braces cannot
// open an override block, line breaks become hard breaks. U+0000 is dropped, because the
// caption file reader stops at it.
std::string assEscape(std::string_view text);

// An integer as is, anything else with at most three decimals and no trailing zeros.
std::string assNum(double value);

// The text of one caption band's file: identical looks share one style (S0, S1, ...),
// dialogue lines follow the captions' order.
std::string buildBandAss(const std::vector<CaptionSpec>& captions, AssCanvas canvas);

}  // namespace reelmint
