// The recent-projects registry, <data root>/projects.json ({"projects": [{id, path, ...}]}).
// Read and written here with the data root passed in: where the data root is belongs to the
// platform layer, and storage never asks it.
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>

#include "storage/fs_like.h"

namespace reelmint {

// <dataRoot>/projects.json
std::string registryFileIn(std::string_view dataRoot);

// The folder the registry records for the project: its entry's absolute path with "/"
// separators and no trailing slash. nullopt for a missing, unreadable or malformed
// registry, no entry, or a path that is not absolute or names no folder ("/"). Never
// throws.
QCoro::Task<std::optional<std::string>> registeredProjectDir(FsPtr fs, std::string dataRoot,
                                                             std::string id);

}  // namespace reelmint
