// The vertical metrics of the caption faces the application ships (resources/fonts), as
// each face's own tables give them. The export's caption renderer sizes a face by its
// Windows line height (usWinAscent + usWinDescent) rather than by its em, and centres a line
// on that height; the preview sizes by the em and centres on the ascent and descent the
// text layout reports. These numbers let the caption file ask for the type the preview
// draws.
#pragma once

#include <array>
#include <string_view>

namespace reelmint {

struct CaptionFaceMetrics {
    std::string_view family;
    int unitsPerEm = 1000;
    int winAscent = 0;   // OS/2 usWinAscent
    int winDescent = 0;  // OS/2 usWinDescent
    int ascent = 0;      // hhea ascender
    int descent = 0;     // hhea descender, as a positive depth
};

// One entry per bundled family (the families of FONT_FILES).
inline constexpr std::array<CaptionFaceMetrics, 5> CAPTION_FACE_METRICS{{
    {"Anton", 2048, 2876, 674, 2409, 674},
    {"Bebas Neue", 1000, 950, 350, 900, 300},
    {"Oswald", 1000, 1325, 377, 1193, 289},
    {"Playfair Display", 1000, 1159, 251, 1082, 251},
    {"Poppins", 1000, 1135, 627, 1050, 350},
}};

// Windows line height over the em for a face that is not bundled (a fallback of the
// machine): what common text faces have.
inline constexpr double FALLBACK_LINE_HEIGHT_EMS = 1.2;

// The family's Windows line height in ems: the Fontsize that draws the glyphs one pixel
// per em pixel is the type size times this.
double captionLineHeightEms(std::string_view family);

// How far, in ems, a line centred on its Windows line height must move down so that its
// baseline lies where a line centred on its ascent and descent puts it.
double captionBaselineShiftEms(std::string_view family);

}  // namespace reelmint
