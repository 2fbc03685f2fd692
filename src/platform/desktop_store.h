// The project store the editor itself uses, for code outside the editor store (tools, the
// file tree, the MCP bridge) that must read or write a project's files the same way. The
// editor store registers itself through EditorStoreProvider; until it does, there is no
// store to hand out.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

#include "lib/seam.h"
#include "storage/project_store_access.h"

namespace reelmint {

struct EditorStoreProvider {
    // The editor's own store when that project is the one loaded, else null.
    std::function<ProjectStorePtr(const std::string& projectId)> loadedStore;
    // A fresh store over a project folder, built as the editor builds its own.
    std::function<ProjectStorePtr(const std::string& projectDir)> createStore;
};

// Where the editor store registers itself.
Seam<EditorStoreProvider>& editorStoreSeam();

// The editor's store for the project when the platform reaches the file system and the
// editor has that project loaded; null otherwise.
ProjectStorePtr desktopStore(const std::string& projectId);

// desktopStore, or else a fresh store over projectDirFor(projectId). Null without file
// system access, without a provider, and on any failure (an unsafe id included); never
// throws.
QCoro::Task<ProjectStorePtr> storeForProject(std::string projectId);

}  // namespace reelmint
