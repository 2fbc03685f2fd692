// Library folders are metadata only: a path on a row and in the catalogue's `folders` list,
// never a directory on disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace reelmint {

// The value as text, "/" separators, trimmed, no leading or trailing "/", no doubled "/";
// null or absent (a null JSON) is the root, "".
std::string normalizeFolder(const Json& value);
// "a/b/c" gives "a", "a/b", "a/b/c"; the root gives none.
std::vector<std::string> folderAncestors(std::string_view folder);
// `folder` equals `parent`, or lies below it; everything lies in the root.
bool inFolder(std::string_view folder, std::string_view parent);
// `folders` (a list of texts) with `folder` and its ancestors added, sorted, no duplicates.
Json withFolder(const Json& folders, std::string_view folder);
// The row's normalised folder.
std::string rowFolder(const Json& row);

}  // namespace reelmint
