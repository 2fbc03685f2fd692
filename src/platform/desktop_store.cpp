#include "platform/desktop_store.h"

#include <utility>

#include "platform/platform.h"
#include "platform/project_dir.h"

namespace reelmint {

namespace {
EditorStoreProvider& installedProvider() {
    static EditorStoreProvider provider;
    return provider;
}
}  // namespace

EditorStoreProvider setEditorStoreProvider(EditorStoreProvider provider) {
    return std::exchange(installedProvider(), std::move(provider));
}

ProjectStorePtr desktopStore(const std::string& projectId) {
    if (!platform().capabilities.fileSystem) return nullptr;
    const EditorStoreProvider& provider = installedProvider();
    return provider.loadedStore ? provider.loadedStore(projectId) : nullptr;
}

QCoro::Task<ProjectStorePtr> storeForProject(std::string projectId) {
    if (!platform().capabilities.fileSystem) co_return ProjectStorePtr{};
    try {
        if (ProjectStorePtr loaded = desktopStore(projectId)) co_return loaded;
        if (!installedProvider().createStore) co_return ProjectStorePtr{};
        const std::string dir = co_await projectDirFor(projectId);
        // Looked up again: the provider may have changed while the registry was read.
        const auto create = installedProvider().createStore;
        co_return create ? create(dir) : ProjectStorePtr{};
    } catch (...) {
        co_return ProjectStorePtr{};
    }
}

}  // namespace reelmint
