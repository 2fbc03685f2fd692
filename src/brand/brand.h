// The product's names. BRAND holds the names people read: changing one moves nothing on
// disk. IDENTITY holds the names the OS, the updater and existing installations match on:
// changing one is a migration, never a rename. Both come from resources/brand.json, which
// the build turns into the values behind these declarations.
#pragma once

#include <span>
#include <string_view>

namespace reelmint {

struct Brand {
    std::string_view displayName;
    std::string_view tagline;
    std::string_view productName;
    std::string_view packageInfix;
    std::string_view mcpServerName;
};

struct Identity {
    std::string_view bundleIdentifier;
    // The data root is <OS data folder>/<dataFolder>.
    std::string_view dataFolder;
    // Every folder name data was ever stored under, oldest last; only ever appended to.
    std::span<const std::string_view> legacyDataFolders;
    // Every product name the application was ever installed under; only ever appended to.
    std::span<const std::string_view> legacyProductNames;
    // Names the browser driver sidecar, "<sidecarPrefix>-browser".
    std::string_view sidecarPrefix;
    // Prefix of the environment overrides, "<envPrefix>_DATA_DIR" and "<envPrefix>_PROJECTS_DIR".
    std::string_view envPrefix;
};

// Constant-initialized, so they are safe to read from other static initializers.
extern const Brand BRAND;
extern const Identity IDENTITY;

// The project bundle extension, BRAND.packageInfix + ".zip"; a bundle is <name>.<PACKAGE_EXT>.
extern const std::string_view PACKAGE_EXT;

// The Cursor editor's web host for MCP install links, a build setting
// (REELMINT_CURSOR_WEB_HOST): the editor builds links with it, the host accepts only those.
extern const std::string_view CURSOR_WEB_HOST;

}  // namespace reelmint
