// The application manifest: what the application is called and packaged as, its one window,
// the programs it ships beside itself and where its updates come from. The names are BRAND's
// and IDENTITY's own, read through here so nothing can drift from them; the version and the
// updater settings are fixed when the build is configured.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace reelmint {

struct AppIdentity {
    std::string_view productName;       // installed and packaged under; the executable's name
    std::string_view version;           // the running version an update is compared against
    std::string_view bundleIdentifier;  // also the desktop-entry id and the icon name
    std::string_view authors;
    std::string_view description;
};

AppIdentity appIdentity();

// The application's name: it places the settings file, and on X11 every window carries it
// as its WM_CLASS class, which the desktop entry names so docks match windows to launchers.
inline constexpr std::string_view APPLICATION_NAME = "Reelmint";

// The one window.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr int MAIN_WINDOW_WIDTH = 1280;
inline constexpr int MAIN_WINDOW_HEIGHT = 820;
inline constexpr int MAIN_WINDOW_MIN_WIDTH = 900;
inline constexpr int MAIN_WINDOW_MIN_HEIGHT = 600;
std::string_view mainWindowTitle();

// The programs the application runs, in the order they are packaged; an installed build
// ships its own copies in <prefix>/libexec/reelmint.
std::span<const std::string_view> shippedSidecars();

// Where updates come from. Both are empty unless the build was configured with a release
// feed and its signing key; an updater without them reports itself unconfigured.
struct UpdaterSettings {
    std::string_view endpoint;   // https://<release host>/updates/latest.json
    std::string_view publicKey;  // the minisign public-key text, base64 (152 characters)
    bool configured() const { return !endpoint.empty() && !publicKey.empty(); }
};

UpdaterSettings updaterSettings();

// Gives the running application its version, desktop-entry id and window icon, so the
// desktop ties its windows to the installed entry and icon.
void applyApplicationIdentity();

// The freedesktop desktop entry the application is installed with.
std::string desktopEntry();

}  // namespace reelmint
