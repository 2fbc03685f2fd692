// Where the editor keeps its data: the data root with the project registry, and the
// folder new projects are created in. On Linux the OS data folder is the XDG data home
// ($XDG_DATA_HOME, else ~/.local/share), so the data root is ~/.local/share/Reelmint.
// Two environment variables override the defaults.
#pragma once

#include <string>

namespace reelmint {

// "<IDENTITY.envPrefix>_DATA_DIR" and "<IDENTITY.envPrefix>_PROJECTS_DIR".
std::string dataDirEnvName();
std::string projectsDirEnvName();

// The data-folder override if set (trimmed; blank means unset), else the OS data folder
// joined with IDENTITY.dataFolder. Throws "could not locate the app data folder (the
// desktop bridge is unavailable): <reason>" when the OS names no data folder.
std::string dataRoot();

// The projects-folder override if set, else dataRoot()/projects.
std::string projectsRoot();

// dataRoot()/projects.json, the recent-projects registry.
std::string registryPath();

}  // namespace reelmint
