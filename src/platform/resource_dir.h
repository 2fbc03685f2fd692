// The application's resource folder (fonts, brand artwork, the connector bundle, the browser
// driver's script): ../share/reelmint from the program's folder, where an installation puts
// it and the build stages it for bin/; else the checkout's resources/, found from the
// program's folder upwards (test programs live elsewhere in the build tree). Looked up once;
// none when neither exists or there is no application object yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

std::optional<std::string> resourceDir();

// The installed layout's resource folder for an executable in `executableDir` (absolute,
// normalised): ../share/reelmint.
std::string resourceDirFor(std::string_view executableDir);

// <resources>/brand and <resources>/fonts; none without a resource folder.
std::optional<std::string> bundledBrandDir();
std::optional<std::string> bundledFontDir();

}  // namespace reelmint
