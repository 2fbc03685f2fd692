// The folder of the last video export, remembered so the next Save dialog opens there.
// Neither call throws: a store that cannot be read reads as no folder, and one that cannot be
// written keeps what it had.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

inline constexpr std::string_view EXPORT_DIR_KEY = "tovel.export_dir";

// The stored folder; none when unset, blank or unreadable.
std::optional<std::string> lastExportDir();

// Stores the folder part of `filePath` (before its last "/"); nothing for a bare name or a
// file at the root. It takes the chosen file, never a folder, so a file name cannot become
// the folder.
void rememberExportDir(std::string_view filePath);

}  // namespace reelmint
