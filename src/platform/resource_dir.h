// The application's resource folder (fonts, brand assets): the installed
// <prefix>/share/reelmint/resources beside the program's bin folder, else the build tree's
// resources/ (a link to the checkout's), found from the program's folder upwards. Looked up
// once; none when neither exists or there is no application object yet.
#pragma once

#include <optional>
#include <string>

namespace reelmint {

std::optional<std::string> resourceDir();

// <resources>/brand and <resources>/fonts; none without a resource folder.
std::optional<std::string> bundledBrandDir();
std::optional<std::string> bundledFontDir();

}  // namespace reelmint
