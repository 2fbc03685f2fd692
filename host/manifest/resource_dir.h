// Where the application's resource folder (fonts, brand artwork, the connector bundle, the
// browser driver's script) is. The build stages resources/ to <build>/share/reelmint and an
// install puts it in <prefix>/share/reelmint; both sit at ../share/reelmint from the folder
// of the executable, so one lookup serves a build tree and an installation alike.
#pragma once

#include <string>
#include <string_view>

namespace reelmint {

// The resource folder that belongs to an executable in `executableDir` (absolute, normalised).
std::string resourceDirFor(std::string_view executableDir);

// The running program's resource folder.
std::string resourceDir();

}  // namespace reelmint
