// Small steps shared by the programs that write the preview's and the export's cache files
// (proxies, posters, converted stills): quiet checks and removals, the temporary a file is
// written to before its rename, and the temporaries a dead editor left behind.
#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "storage/project_store_access.h"

namespace reelmint {

// A warning of the cache's makers, one line.
void cacheWarning(const std::string& line);

// False when the file is missing or the check itself fails.
QCoro::Task<bool> cacheFileExists(ProjectStorePtr store, std::string path);
// Removes the file if it is there; a failure is logged, never thrown.
QCoro::Task<void> removeCacheFile(ProjectStorePtr store, std::string path);
// Removes the files beside `sibling` named `<prefix>*<suffix>`.
QCoro::Task<void> removeCacheFilesNamedLike(ProjectStorePtr store, std::string sibling,
                                            std::string prefix, std::string suffix);

// `<stem>.tmp-<6 base-36>.<ext>`: the extension stays, since ffmpeg picks the muxer by it.
std::string cacheTempPath(const std::string& dest);
// ffmpeg leads its own process group, so when the editor dies mid-transcode it finishes
// into its temporary and nobody renames it; the name holds a live key, so the cache sweep
// would keep it for ever. Removes every such temporary of `dest`.
QCoro::Task<void> removeLeftoverTemps(ProjectStorePtr store, std::string dest);

void logCacheRenameFailure(const std::string& from, const std::string& to,
                           const std::string& error);

}  // namespace reelmint
