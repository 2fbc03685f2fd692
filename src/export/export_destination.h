// Where an export lands: the safe file stem, the default name in the Downloads folder that
// never overwrites an earlier export, the checks on a path the caller named, and the
// staging sibling the encode writes before the rename.
#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>

#include "storage/project_store_access.h"

namespace reelmint {

struct ExportDest {
    bool ok = false;
    std::string path;
    std::string filename;
    bool defaulted = false;
    std::string error;
};

// A stem that is one plain file name: no folder part, no extension, no characters a file
// system refuses or that can disguise one name as another, at most 80 code points; `fallback`
// when nothing usable is left or the result is a reserved device name.
std::string exportStem(std::string_view raw, std::string_view fallback);

// The project folder's last segment, else "tovel-export".
std::string defaultExportStem(std::string_view projectDir);

// The destination for a requested stem `name` or an explicit `outputPath` (blank counts as
// absent).
QCoro::Task<ExportDest> exportDestination(ProjectStorePtr store, std::optional<std::string> name,
                                          std::optional<std::string> outputPath);

// The destination with its final ".mp4" (any case) replaced by ".part-<6 base-36>.mp4".
std::string exportStagingPath(std::string_view destPath);

}  // namespace reelmint
