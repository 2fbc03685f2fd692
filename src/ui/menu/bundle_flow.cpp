/*
 * Exports the open project as a zip. The menu item starts a coroutine that reads the project's
 * aggregate to suggest a file name, asks for the destination, packs the store into it and reports
 * the outcome in the toast. The bar is held through a QPointer and checked after each wait, since
 * the window can close in the meantime.
 */
#include "brand/brand.h"
#include "lib/paths.h"
#include "project/project_aggregate.h"
#include "project/project_bundle.h"
#include "store/editor/editor_store.h"
#include "ui/menu/menu_bar.h"
#include "ui/menu/menu_flows.h"

namespace reelmint {

void MenuBar::exportBundle() {
    if (const std::optional<std::string> id = projectId())
        fireAndForget(runBundleFlow(QPointer<MenuBar>(this), *id));
}

// The archive streams to where it goes, so the destination is asked for first.
QCoro::Task<void> runBundleFlow(QPointer<MenuBar> bar, std::string projectId) {
    const EditorStorePtr editor = activeEditorStore();
    const ProjectStorePtr store = editor->state().store;
    // The editor has to hold the project the route named. The local store pointer then stays on
    // that project, even if the editor moves to another while the dialog is up.
    if (!store || editor->state().projectId != projectId) co_return;
    const ProjectAggregate aggregate = co_await projectAggregate(store);
    if (!bar) co_return;
    const QString name = QString::fromStdString(bundleName(aggregate));
    const QString filter =
        QString::fromUtf8(BRAND.displayName) + QStringLiteral(" project bundle (*.zip)");
    auto ask = askSavePath(bar->window(), QStringLiteral("Export project bundle"), name, filter);
    const std::optional<std::string> path = co_await std::move(ask);
    if (!bar) co_return;
    if (!path) {
        bar->showMessage({});
        co_return;
    }
    bar->showMessage(QStringLiteral("Packing project…"));
    QString message;
    // A failed pack becomes the toast's text instead of escaping the coroutine. A good one reads
    // like "Saved trip.zip (12 clips, 2 missing)", and the missing part is left out at zero.
    try {
        const PackResult packed = co_await packProject(store, *path);
        std::string text = "Saved " + std::string(lastPathSegment(*path)) + " (" +
                           std::to_string(packed.report.clips) + " clips";
        if (!packed.report.missing.empty())
            text += ", " + std::to_string(packed.report.missing.size()) + " missing";
        message = QString::fromStdString(text + ")");
    } catch (const std::exception& e) {
        message = QStringLiteral("Export failed: ") + QString::fromUtf8(e.what());
    }
    if (bar) bar->showMessage(message, TOAST_LONG);
}

}  // namespace reelmint
