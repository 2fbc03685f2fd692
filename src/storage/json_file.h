// Reading JSON state files. A corrupt file is moved aside to "<path>.corrupt-<epoch ms>"
// and read as the fallback, so the next write starts clean and the bad copy survives for a
// person to inspect.
#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "lib/json.h"
#include "storage/fs_like.h"

namespace reelmint {

// The parsed file, as it stands (a stored null or array comes back as such). A missing or
// unreadable file gives the fallback and nothing is moved; a corrupt one is moved aside
// (by rename, else by writing a copy) and gives the fallback. Never throws.
QCoro::Task<Json> readJsonOrRecover(FsPtr fs, std::string path, Json fallback);

// The same for a caller that will rewrite the file: a file that is there but cannot be
// read throws (the fs error) instead of reading as the fallback, so a read-modify-write
// never replaces a file it could not read. Missing and corrupt files behave as above.
QCoro::Task<Json> readJsonForRewrite(FsPtr fs, std::string path, Json fallback);

}  // namespace reelmint
