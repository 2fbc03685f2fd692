// Repairs media linked in place after the user moved or deleted the linked file, and
// copies linked media into the project's library/ folder.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <string>
#include <vector>

#include "storage/project_store_access.h"

namespace reelmint {

struct RelinkResult {
    std::vector<std::string> relinked;  // media ids that now point at an existing file
    std::size_t remaining = 0;          // linked rows still offline
};

// Points media `mediaId` at `newPath` (taken as picked; its content is not checked against
// the id), and each other offline linked row at the file of its own name in the same
// folder, when one is there: one located file relinks a whole moved folder. One catalogue
// commit; when the project closes first nothing changes. File-system failures throw.
QCoro::Task<RelinkResult> relinkMedia(ProjectStorePtr store, std::string mediaId,
                                      std::string newPath);

struct CopyIntoResult {
    bool ok = false;
    std::string path;   // the row's project-relative path when ok
    std::string error;  // the reason when not
};

// Copies the linked file of media `mediaId` to library/<id><ext> (staged, then renamed into
// place) and records the row as owned by the project. Media already inside the project
// succeeds unchanged. Fails with a reason for an unknown id, an offline file or a project
// that closed before the change was recorded; a failed copy throws.
QCoro::Task<CopyIntoResult> copyIntoProject(ProjectStorePtr store, std::string mediaId);

}  // namespace reelmint
