// The sweeps a project's folder gets when it closes. A library item deleted while in use
// keeps its bytes so an undo can bring it back; once the project closes and its undo history
// is gone, only persisted state can name a file again: the library catalogue, the timeline on
// disk and the timelines in the chat's checkpoints. What none of them names is collected:
// owned media in library/, and the cache files of deleted assets and throwaway work under
// internals/cache/. Media linked in place lives outside the project and is never touched.
//
// Both sweeps are conservative: when a reference source exists but cannot be read, parsed, or
// is too large to read, nothing at all is removed. They also collect the temporaries of
// writes killed between their temp and their rename (in internals/ and the kept cache
// folders), once those are over an hour old: an export or a generation landing may outlive
// the document and still be writing.
//
// Parsing and matching run on the thread pool; only listing and removing touch the main
// thread.
#pragma once

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "storage/project_store_access.h"

namespace reelmint {

struct SweepResult {
    std::vector<std::string> removed;
};

// A reference source exists but could not be read or parsed; nothing was removed.
class ReferenceCollectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Removes the files of library/ named by an owned id ("media_...", the name without its
// final extension) that no reference mentions. `removed` holds their names. Nothing without
// a store that can list folders and read bytes. Throws ReferenceCollectionError.
QCoro::Task<SweepResult> sweepOwnedMedia(ProjectStorePtr store);

// Removes the files one level into internals/cache/'s subfolders that no reference mentions,
// except in "exports" and "transcripts" (kept whole) and, in "proxies", "posters" and
// "thumbnails", those whose name holds a live asset's id or proxy key. `removed` holds
// "<subfolder>/<file name>", and "../<file name>" for a temporary in internals/ itself.
// Throws ReferenceCollectionError.
QCoro::Task<SweepResult> sweepArtifactCache(ProjectStorePtr store);

}  // namespace reelmint
