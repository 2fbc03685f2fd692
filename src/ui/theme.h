// The editor's visual theme, dark only: the colour, radius, spacing and type tokens every
// widget paints with, and the application style sheet built from them. Custom-painted
// widgets read the tokens here; stock Qt widgets get them through the style sheet.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>

class QApplication;

namespace reelmint::theme {

struct Colour {
    std::uint8_t r, g, b;

    QColor toQColor(double alpha = 1.0) const;
    // "#rrggbb", or "rgba(r, g, b, a)" with a in 0..255 when alpha < 1, for style sheets.
    QString css(double alpha = 1.0) const;
};

// Named tokens.
inline constexpr Colour BG{0x0F, 0x0F, 0x11};       // page background
inline constexpr Colour PANEL{0x17, 0x17, 0x1A};    // panes, dialogs, cards
inline constexpr Colour SURFACE{0x17, 0x17, 0x1A};  // the project picker's boxes
inline constexpr Colour RAISED{0x1F, 0x1F, 0x24};   // hover fill of picker rows
inline constexpr Colour EDGE{0x2A, 0x2A, 0x31};     // borders, dividers, scrollbar thumbs
inline constexpr Colour INK{0xF5, 0xF3, 0xF0};      // body text
inline constexpr Colour INK_DIM{0xA3, 0xA0, 0xA0};  // secondary text
inline constexpr Colour ACCENT{0xC9, 0x8A, 0x3E};   // selection, focus, primary, progress
inline constexpr Colour BRAND{0xC9, 0x8A, 0x3E};    // brand-coloured text and dots
// Only the halo and shimmer effects use this.
inline constexpr Colour HIGHLIGHT{0xE0, 0xA4, 0x5C};

// The neutral grey scale: fills and text.
inline constexpr Colour GREY_950{0x0A, 0x0A, 0x0A};
inline constexpr Colour GREY_900{0x17, 0x17, 0x17};
inline constexpr Colour GREY_800{0x26, 0x26, 0x26};
inline constexpr Colour GREY_700{0x40, 0x40, 0x40};
inline constexpr Colour GREY_600{0x52, 0x52, 0x52};
inline constexpr Colour GREY_500{0x73, 0x73, 0x73};
inline constexpr Colour GREY_400{0xA3, 0xA3, 0xA3};
inline constexpr Colour GREY_300{0xD4, 0xD4, 0xD4};
inline constexpr Colour GREY_200{0xE5, 0xE5, 0xE5};
inline constexpr Colour GREY_100{0xF5, 0xF5, 0xF5};
inline constexpr Colour WHITE{0xFF, 0xFF, 0xFF};
inline constexpr Colour BLACK{0x00, 0x00, 0x00};

// Destructive and offline states, warnings, transition widgets.
inline constexpr Colour RED{0xDC, 0x26, 0x26};
inline constexpr Colour AMBER{0xF5, 0x9E, 0x0B};
inline constexpr Colour SKY{0x38, 0xBD, 0xF8};
// Success notices.
inline constexpr Colour GREEN{0x4A, 0xDE, 0x80};
// The primary button's hover fill.
inline constexpr Colour PRIMARY_HOVER{0x63, 0x66, 0xF1};

// Lengths in logical pixels (1 rem = 16 px).
inline constexpr int REM_PX = 16;
inline constexpr int RADIUS_SMALL = 4;   // ghost label, menu items, scrollbar thumb
inline constexpr int RADIUS_MEDIUM = 6;  // buttons and fields
inline constexpr int RADIUS_LARGE = 8;   // dialog boxes
inline constexpr int SPACE_1 = 4;
inline constexpr int SPACE_2 = 8;
inline constexpr int SPACE_3 = 12;
inline constexpr int SPACE_4 = 16;
inline constexpr int SPACE_8 = 32;
inline constexpr int SCROLLBAR_PX = 8;
inline constexpr int PANE_HEADER_PX = 32;

// Type sizes in pixels.
inline constexpr int TEXT_MICRO = 10;    // section headers
inline constexpr int TEXT_CAPTION = 11;  // pane titles, drag ghost
inline constexpr int TEXT_SMALL = 12;    // dense panel text
inline constexpr int TEXT_BODY = 14;     // buttons, dialogs, empty states

// The system UI font at a pixel size and weight.
QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The application style sheet, built from the tokens above.
QString styleSheet();

// Applies the theme to the whole application: base style, palette, font and style sheet.
void applyTheme(QApplication& app);

// True when animations should stay still: TOVEL_REDUCED_MOTION is "1" or "true". Linux
// has no system-wide reduced-motion setting for Qt to read.
bool reducedMotion();

}  // namespace reelmint::theme
