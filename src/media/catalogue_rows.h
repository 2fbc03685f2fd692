// Just enough of the library catalogue (internals/library.json, {version 1, clips,
// folders}) for the file tree, relinking and copy-in: rows are read and rewritten as JSON,
// keeping every field these operations do not touch.
#pragma once

#include <string>
#include <string_view>

#include "lib/json.h"

namespace reelmint {

// <projectDir>/internals/library.json
std::string catalogueFilePath(std::string_view projectDir);

// What a missing catalogue reads as.
Json emptyCatalogue();

// The text field, or "" when it is missing or not text.
std::string rowText(const Json& row, const char* key);

}  // namespace reelmint
