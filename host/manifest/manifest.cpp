/*
 * Joins the brand constants with the values fixed at configuration and serves them as the
 * identity, updater settings and desktop entry. Both applyApplicationIdentity, for the running
 * program, and desktopEntry, for the installed launcher, read appIdentity, so the two use the same
 * bundle identifier.
 */
#include "host/manifest/manifest.h"

#include <QGuiApplication>
#include <QString>

#include "brand/brand.h"
#include "host/manifest/app_icon.h"
#include "manifest_config.h"
#include "platform/sidecar_programs.h"

namespace reelmint {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

AppIdentity appIdentity() {
    // The values must follow AppIdentity's field order; every field is a string_view, so swapping
    // two would still compile.
    return {BRAND.productName, manifest_config::VERSION, IDENTITY.bundleIdentifier, "you",
            "Reelmint desktop app"};
}

std::string_view mainWindowTitle() {
    return BRAND.displayName;
}

std::span<const std::string_view> shippedSidecars() {
    return SIDECAR_BINS;
}

UpdaterSettings updaterSettings() {
    return {manifest_config::UPDATE_ENDPOINT, manifest_config::UPDATE_PUBLIC_KEY};
}

// Call this after the QGuiApplication is constructed, because appIcon builds pixmaps and those
// need one.
void applyApplicationIdentity() {
    const AppIdentity identity = appIdentity();
    QGuiApplication::setApplicationVersion(qs(identity.version));
    QGuiApplication::setDesktopFileName(qs(identity.bundleIdentifier));
    QGuiApplication::setWindowIcon(appIcon());
}

std::string desktopEntry() {
    const AppIdentity identity = appIdentity();
    std::string entry = "[Desktop Entry]\nType=Application\n";
    entry.append("Name=").append(BRAND.displayName).append("\n");
    entry.append("Comment=").append(identity.description).append("\n");
    entry.append("Exec=").append(identity.productName).append("\n");
    entry.append("Icon=").append(identity.bundleIdentifier).append("\n");
    entry.append("Categories=AudioVideo;Video;AudioVideoEditing;\n");
    entry.append("StartupWMClass=").append(APPLICATION_NAME).append("\n");
    return entry;
}

}  // namespace reelmint
