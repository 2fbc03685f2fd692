/*
 * Works out the data root, the projects folder and the registry path from environment overrides
 * and the OS data location. Each call reads the environment afresh, and the projects folder and
 * registry build on the data root, so its override moves them too unless the projects folder has
 * its own.
 */
#include "platform/data_root.h"

#include <QStandardPaths>
#include <optional>
#include <stdexcept>

#include "brand/brand.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "platform/env.h"
#include "storage/project_registry.h"

namespace reelmint {

namespace {

// A value of " /data " yields "/data", while one of blanks alone counts as unset and lets the
// default apply.
std::optional<std::string> envOverride(const std::string& name) {
    const std::optional<std::string> value = getEnv(name);
    if (!value) return std::nullopt;
    const std::string_view trimmed = jsTrim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::string dataDirEnvName() {
    return std::string(IDENTITY.envPrefix) + "_DATA_DIR";
}

std::string projectsDirEnvName() {
    return std::string(IDENTITY.envPrefix) + "_PROJECTS_DIR";
}

std::string dataRoot() {
    if (std::optional<std::string> dir = envOverride(dataDirEnvName())) return *dir;
    // The shared XDG data home, not the per-application location under it.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Failing here keeps an empty base from turning into a path relative to the working folder.
    if (base.isEmpty())
        throw std::runtime_error(
            "could not locate the app data folder (the desktop bridge is unavailable): the OS "
            "names no data folder for this user");
    return joinPath(base.toStdString(), IDENTITY.dataFolder);
}

std::string projectsRoot() {
    if (std::optional<std::string> dir = envOverride(projectsDirEnvName())) return *dir;
    return joinPath(dataRoot(), "projects");
}

std::string registryPath() {
    return registryFileIn(dataRoot());
}

}  // namespace reelmint
