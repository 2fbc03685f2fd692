/*
 * Adapts the editor store to what project documents, the desktop lookup and the chat ask of it.
 * Opening a project loads its store and reduces the outcome to a bool, and closing it ends that
 * store's session. Lookups by id share one check that the store really holds the project, while
 * the chat hooks follow whichever project is active when they are called.
 */
#include "app/editor_part.h"

#include <optional>
#include <string>
#include <utility>

#include "lib/async.h"
#include "store/editor/editor_store.h"
#include "tools/project/project_tools.h"

namespace reelmint {

namespace {

class AppEditorStore : public DocumentEditorStore {
public:
    QCoro::Task<bool> activate(std::string projectId) override {
        auto activating = activateEditorProject(std::move(projectId));
        const LoadOutcome outcome = co_await std::move(activating);
        co_return outcome == LoadOutcome::Loaded;
    }
    QCoro::Task<void> deactivate(std::string projectId) override {
        deactivateEditorProject(std::move(projectId));
        co_return;
    }
    bool holdsProject(const std::string& projectId) const override {
        return loadedStore(projectId) != nullptr;
    }

    static ProjectStorePtr loadedStore(const std::string& projectId) {
        const EditorStorePtr editor = findEditorStore(projectId);
        // The id used for the lookup is compared with the one in the store's own state, so a store
        // that has no project yet, or a different one, counts as not loaded.
        if (!editor || editor->state().projectId != projectId) return nullptr;
        return editor->state().store;
    }
};

QCoro::Task<Json> projectRulesOf(ProjectStorePtr store) {
    if (!store) co_return Json(nullptr);
    auto reading = projectConfig(std::move(store));
    const std::optional<Json> config = co_await std::move(reading);
    co_return config ? *config : Json(nullptr);
}

}  // namespace

std::shared_ptr<DocumentEditorStore> editorPart() {
    return std::make_shared<AppEditorStore>();
}

EditorStoreProvider editorStoreProvider() {
    return EditorStoreProvider{
        [](const std::string& projectId) { return AppEditorStore::loadedStore(projectId); },
        [](const std::string& projectDir) { return createProjectStore(projectDir); },
    };
}

ChatEditorHooks chatEditorHooks() {
    ChatEditorHooks hooks;
    // State is read inside each hook, not captured here, so a project switch needs no new
    // installation.
    hooks.projectId = [] { return getState().projectId.value_or(""); };
    hooks.store = [] { return getState().store; };
    hooks.timeline = [] { return getState().timeline; };
    hooks.reloadTimeline = [] { fireAndForget(activeEditorStore()->reload()); };
    hooks.refreshMedia = [] { fireAndForget(activeEditorStore()->refreshMedia()); };
    hooks.projectRules = [] { return projectRulesOf(getState().store); };
    return hooks;
}

void installEditorSeams() {
    editorStoreSeam().install(editorStoreProvider());
    chatEditorSeam().install(chatEditorHooks());
}

}  // namespace reelmint
