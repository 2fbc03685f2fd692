// The key under which process-wide project state (lock queue, session generation, closing
// mark, tombstone, open documents and the other per-folder tables) is kept: one key for
// every spelling of one folder. Letter case is kept, so two spellings that differ only in
// case are two keys.
#pragma once

#include <string>
#include <string_view>

namespace reelmint {

// The folder path with "/" separators, runs of "/" and "." segments collapsed, no trailing
// "/", and symbolic links resolved as far as the path exists on disk: "//x/load/./spell" and
// a link to /x/load/spell all give "/x/load/spell". Use it to key state, never as a path to
// show or store.
std::string projectDirKey(std::string_view projectDir);

// The folder path as written, with "/" separators and no trailing "/": the form a path is
// stored, compared and shown in.
std::string projectDirPath(std::string_view projectDir);

}  // namespace reelmint
