// Moves data stored under an earlier data-folder name onto today's, once, before the editor
// first looks at its data root. Existing data is never overwritten or merged.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "brand/brand.h"

namespace reelmint {

// Every name the data folder was ever stored under, oldest last; only ever appended to.
inline const std::span<const std::string_view>& LEGACY_DATA_FOLDERS = IDENTITY.legacyDataFolders;

// Moves the folder `from` to the free name `to` in one rename that never replaces anything,
// then makes the move durable. Gives the failure, or no error.
using FolderMove = std::function<std::error_code(const std::string& from, const std::string& to)>;

// The real move: renameat2 with RENAME_NOREPLACE (plain rename(2) only on a file system
// without it), never a copy, then a flush of the parent folder. An interruption leaves the
// whole folder under one of the two names.
std::error_code moveFolderNoReplace(const std::string& from, const std::string& to);

// In the OS data folder `data`: when <data>/<IDENTITY.dataFolder> does not exist, moves the
// first legacy folder that does onto it; when it exists, leaves every legacy folder where it
// is and warns about each. Logs what it did to hostLog and never fails; `move` lets tests
// make the rename fail.
void migrateDataFolderIn(const std::string& data, const FolderMove& move = moveFolderNoReplace);

}  // namespace reelmint
