// Whether the project still names a library file anywhere it could come back from: other
// catalogue rows, the timeline (in memory and on disk), the open session's undo and redo
// snapshots, and the chat's checkpoints. A file any of them names must stay on disk until the
// close-time sweep finds it unused.
#pragma once

#include <qcoro/qcorotask.h>

#include <set>
#include <string>

#include "lib/json.h"
#include "storage/project_store_access.h"

namespace reelmint {

struct ProjectReferences {
    // Every clip media_ref of every timeline snapshot, and every other row's id and path.
    std::set<std::string> names;
    // internals/transcript.json as text (checkpoints hold whole timelines).
    std::string checkpoints;
    // A source could not be read: nothing may be judged unused.
    bool incomplete = false;

    // True when `id` or `relPath` occurs in any source.
    bool mentions(const std::string& id, const std::string& relPath) const;
    // True when a clip reference is the bare file name `fileName`, or a checkpoint names a
    // file of that name in any spelling.
    bool mentionsFileName(const std::string& fileName) const;
};

// Gathers the references; `rows` is the catalogue's clips without the rows being removed.
QCoro::Task<ProjectReferences> gatherProjectReferences(ProjectStorePtr store, Json rows);

// The files the gathered clip references lead to through the resolver (an id, file name,
// alias, project-relative or absolute path), each written as collapsePath writes it.
QCoro::Task<std::set<std::string>> referencedFiles(ProjectStorePtr store, ProjectReferences refs,
                                                   CataloguePtr catalogue);

}  // namespace reelmint
