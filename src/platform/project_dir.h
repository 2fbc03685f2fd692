// Where a project lives. A project's folder is projectsRoot()/<id> unless the registry
// records another absolute folder for it (a project created elsewhere or saved with Save
// As); that recorded folder wins.
#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>

#include "storage/fs_like.h"
#include "storage/project_registry.h"  // isSafeProjectId, offered here too

namespace reelmint {

// The registry of the real data root and projects folder, whatever folder the project sits
// in: a project moved by Save As must not invent a registry beside itself.
ProjectRegistry forProjectDir(std::string_view projectDir, FsPtr fs);

// projectsRoot()/<id>; throws std::invalid_argument "unsafe project id: <id>" for an
// unsafe id.
std::string safeProjectDir(std::string_view id);

// The folder the project really lives in: the registry entry's absolute path (with "/"
// separators and no trailing slash) when it has one, else safeProjectDir(id). Reads the
// registry through `fs` (the local file system when null). Throws only for an unsafe id;
// a missing, unreadable or malformed registry gives the default folder. Records the
// answer for boundProjectId.
QCoro::Task<std::string> projectDirFor(std::string id, FsPtr fs = nullptr);

// The id of a project folder that projectDirFor found away from its default place, or ""
// when none was (the default layout then names the project). Any spelling of the folder
// with backslashes or trailing slashes finds it.
std::string boundProjectId(std::string_view dir);

}  // namespace reelmint
