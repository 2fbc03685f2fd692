// The caption families, compiled into the program as Qt resources so the preview draws
// captions in the same faces the export hands its caption renderer (resources/fonts).
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace reelmint {

// Caption family -> the Qt resource path of its font file (the file name the export uses).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> BUNDLED_FONT_URLS{{
    {"Anton", ":/fonts/Anton-Regular.ttf"},
    {"Bebas Neue", ":/fonts/BebasNeue-Regular.ttf"},
    {"Oswald", ":/fonts/Oswald-VF.ttf"},
    {"Playfair Display", ":/fonts/PlayfairDisplay-VF.ttf"},
    {"Poppins", ":/fonts/Poppins-Regular.ttf"},
}};

// Adds every caption family to the application's font database. Only a call on the
// application's thread does the work, once: Qt's font database may not be changed elsewhere,
// least of all while the application goes away. Later calls, and calls from other threads,
// return at once. A face that fails to load is skipped with a warning, so one bad file never
// blocks the others. Without a QGuiApplication it does nothing.
void loadBundledFonts();

// Whether loadBundledFonts has added the families. Any thread.
bool bundledFontsLoaded();

}  // namespace reelmint
