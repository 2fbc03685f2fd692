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
// A file rewritten often (the media catalogue on every import) is parsed once: its writer
// hands over the document with the text it wrote, and a rewrite that then reads that very
// text again takes the document instead of parsing it. Equal text parses to an equal
// document whoever wrote it, so a file changed by anyone else is simply parsed.
QCoro::Task<Json> readJsonForRewrite(FsPtr fs, std::string path, Json fallback);

// Keeps `doc` for the next readJsonForRewrite of `path`; `text` must be the text just
// written there. Kept only when parsing `text` gives back `doc` with the same types (an
// integral double would read back as an integer, for one); otherwise what was kept for
// `path` is dropped. A few paths are kept at a time.
void keepWrittenJson(const std::string& path, std::string text, Json doc);

}  // namespace reelmint
