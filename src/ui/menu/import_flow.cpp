/*
 * Brings media files into the project, either as links or as copies. Both flows share pickAndLink,
 * which runs the file picker and links the chosen paths; the copy flow then copies each linked
 * item into the project store. Progress and results go to the bar's toast, as long as the bar
 * still exists.
 */
#include "media/relink.h"
#include "store/editor/editor_store.h"
#include "ui/menu/menu_bar.h"
#include "ui/menu/menu_flows.h"

namespace reelmint {

namespace {

// The picker with `title`, then every picked path linked inside an import job; a file that
// fails is skipped. None when the picker itself failed (its message is shown).
QCoro::Task<std::optional<std::vector<Uploaded>>> pickAndLink(QPointer<MenuBar> bar,
                                                              std::string projectId,
                                                              std::string title) {
    std::vector<std::string> paths;
    try {
        const MediaFilePicker picker = mediaFilePickerSeam().get();
        // Thrown so that an absent picker takes the same route as one that fails: a message, then
        // no value.
        if (!picker) throw std::runtime_error("no file picker");
        paths = co_await picker(title);
    } catch (const std::exception& e) {
        if (bar)
            bar->showMessage(QStringLiteral("Import failed: ") + QString::fromUtf8(e.what()),
                             TOAST_SHORT);
        co_return std::nullopt;
    }
    // An empty list differs from no value. The callers blank the toast for an empty list, but
    // return at once on no value so that the error message stays up.
    if (paths.empty() || !bar) co_return std::vector<Uploaded>{};
    bar->showMessage(QStringLiteral("Importing %1 file(s)…").arg(paths.size()));
    std::vector<Uploaded> linked = co_await importPaths(std::move(projectId), std::move(paths));
    co_return std::optional<std::vector<Uploaded>>(std::move(linked));
}

}  // namespace

void MenuBar::importByLink() {
    if (const std::optional<std::string> id = projectId())
        fireAndForget(runImportByLink(QPointer<MenuBar>(this), *id));
}

void MenuBar::importByCopy() {
    // Checked here as well as in the item's enabled state, since this method is public and can be
    // called without the menu.
    if (!deps_.desktopHost) return;
    if (const std::optional<std::string> id = projectId())
        fireAndForget(runImportByCopy(QPointer<MenuBar>(this), *id));
}

QCoro::Task<void> runImportByLink(QPointer<MenuBar> bar, std::string projectId) {
    auto pick = pickAndLink(bar, projectId, "Link media (referenced in place — not copied)");
    const std::optional<std::vector<Uploaded>> linked = co_await std::move(pick);
    if (!bar || !linked) co_return;
    if (linked->empty()) {
        bar->showMessage({});
        co_return;
    }
    bar->showMessage(QStringLiteral("Linked %1 file(s)").arg(linked->size()), TOAST_SHORT);
}

QCoro::Task<void> runImportByCopy(QPointer<MenuBar> bar, std::string projectId) {
    const EditorStorePtr editor = activeEditorStore();
    const ProjectStorePtr store = editor->state().store;
    // The store is taken before the picker opens, so the copies go to the project the import began
    // in, even if another one is opened meanwhile.
    if (!store || editor->state().projectId != projectId) co_return;
    auto pick = pickAndLink(bar, projectId, "Import media (copied into the project)");
    const std::optional<std::vector<Uploaded>> linked = co_await std::move(pick);
    if (!bar || !linked) co_return;
    if (linked->empty()) {
        bar->showMessage({});
        co_return;
    }
    std::size_t copied = 0;
    // Items are copied one after another, and a failure does not stop the rest. With five links,
    // one copy that throws and one that returns not ok, the toast says "Copied 3/5". The loop also
    // runs on if the bar goes away; just the message is dropped.
    for (const Uploaded& item : *linked) {
        try {
            const CopyIntoResult result = co_await copyIntoProject(store, item.id);
            if (result.ok) ++copied;
        } catch (const std::exception&) {
            // Counted as not copied; the link stays.
        }
    }
    if (bar)
        bar->showMessage(
            QStringLiteral("Copied %1/%2 file(s) into the project").arg(copied).arg(linked->size()),
            TOAST_SHORT);
}

}  // namespace reelmint
