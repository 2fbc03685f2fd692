/*
 * Hands out the store for a project, preferring the one the editor has loaded and otherwise
 * creating one over the project's folder. Both functions ask the platform for file system access
 * before they consult the provider seam.
 */
#include "platform/desktop_store.h"

#include "platform/platform.h"
#include "platform/project_dir.h"

namespace reelmint {

Seam<EditorStoreProvider>& editorStoreSeam() {
    static Seam<EditorStoreProvider> seam;
    return seam;
}

ProjectStorePtr desktopStore(const std::string& projectId) {
    if (!platform().capabilities.fileSystem) return nullptr;
    const EditorStoreProvider provider = editorStoreSeam().get();
    return provider.loadedStore ? provider.loadedStore(projectId) : nullptr;
}

QCoro::Task<ProjectStorePtr> storeForProject(std::string projectId) {
    if (!platform().capabilities.fileSystem) co_return ProjectStorePtr{};
    try {
        if (ProjectStorePtr loaded = desktopStore(projectId)) co_return loaded;
        // Checked before the await so that the folder lookup is skipped when nothing could build a
        // store from it.
        if (!editorStoreSeam().get().createStore) co_return ProjectStorePtr{};
        const std::string dir = co_await projectDirFor(projectId);
        // Looked up again: the provider may have changed while the registry was read.
        const auto create = editorStoreSeam().get().createStore;
        co_return create ? create(dir) : ProjectStorePtr{};
    } catch (...) {
        co_return ProjectStorePtr{};
    }
}

}  // namespace reelmint
