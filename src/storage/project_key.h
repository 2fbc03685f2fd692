// The key under which process-wide project state (lock queue, session generation, closing
// mark, tombstone) is kept: the folder path with "/" separators and no trailing "/". Letter
// case is kept, so two spellings that differ only in case are two keys.
#pragma once

#include <string>
#include <string_view>

namespace reelmint {

std::string projectDirKey(std::string_view projectDir);

}  // namespace reelmint
