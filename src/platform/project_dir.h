// Where a project lives. A project's folder is projectsRoot()/<id> unless the registry
// records another absolute folder for it (a project created elsewhere or saved with Save
// As); that recorded folder wins.
#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>

#include "storage/fs_like.h"

namespace reelmint {

inline constexpr std::size_t MAX_PROJECT_ID_LENGTH = 64;

// 1 to 64 characters of [a-z0-9_], and not a reserved device name (con, prn, aux, nul,
// com0-com9, lpt0-lpt9). The character set alone keeps projectsRoot()/<id> a direct child
// of the projects folder.
bool isSafeProjectId(std::string_view id);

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
