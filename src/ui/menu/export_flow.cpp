/*
 * Takes a video export from the dialog's Start to the render. startExport refuses a second run,
 * then either renders at once (no desktop host) or starts runExportFlow, which finds a folder,
 * asks for a path and passes it to runVideoExport. An error before the render is recorded on the
 * export job.
 */
#include <QStandardPaths>

#include "export/export_destination.h"
#include "lib/async.h"
#include "lib/export_dir.h"
#include "lib/paths.h"
#include "store/editor/editor_store.h"
#include "store/export/video_export.h"
#include "store/projects_store.h"
#include "ui/menu/menu_bar.h"
#include "ui/menu/menu_flows.h"

namespace reelmint {

namespace {

// The project's folder: the editor's store when it holds this project, else the registry's
// list.
std::string projectFolder(const MenuBar& bar, const std::string& projectId) {
    const EditorState& state = activeEditorStore()->state();
    if (state.store && state.projectId == projectId) return state.store->projectDir();
    for (const ProjectListEntry& entry : bar.deps().projects->state().projects)
        if (entry.id == projectId) return entry.path;
    // An empty string means that neither the editor nor the registry knows the project.
    return {};
}

// The id is taken by value because the coroutine outlives the call's arguments across its wait. An
// empty answer from the project's file system falls through to the platform's download folder.
QCoro::Task<std::string> downloadsFolder(std::string projectId) {
    const EditorState& state = activeEditorStore()->state();
    if (state.store && state.projectId == projectId) {
        const FsPtr fs = state.store->fsForProjectRegistry();
        std::string dir = co_await fs->downloadDir();
        if (!dir.empty()) co_return dir;
    }
    co_return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
}

}  // namespace

void MenuBar::startExport(ExportSettings settings) {
    const std::optional<std::string> id = projectId();
    // Two renders would race for one output path; the dialog shows the running one.
    if (!id || exportAsking_ || useExportJob().exportRunning()) return;
    if (!deps_.desktopHost) {
        fireAndForget(runVideoExport(*id, std::move(settings), {}));
        return;
    }
    // Set before the flow starts, so a second Start is refused while the save dialog is up. The
    // flow clears it on success, cancel and error alike.
    exportAsking_ = true;
    fireAndForget(runExportFlow(QPointer<MenuBar>(this), *id, std::move(settings)));
}

QCoro::Task<void> runExportFlow(QPointer<MenuBar> bar, std::string projectId,
                                ExportSettings settings) {
    std::optional<std::string> path;
    try {
        std::string folder;
        if (const std::optional<std::string> last = lastExportDir()) folder = *last;
        if (folder.empty()) folder = co_await downloadsFolder(projectId);
        if (!bar) co_return;
        // Reads through the bar, so it has to stay behind the check that follows the wait. A
        // folder "/home/me/Downloads" and a stem "trip" prefill "/home/me/Downloads/trip.mp4".
        const std::string stem = defaultExportStem(projectFolder(*bar, projectId));
        const std::string prefill = joinPath(folder, stem + ".mp4");
        auto ask = askSavePath(bar->window(), QStringLiteral("Export video"),
                               QString::fromStdString(prefill), QStringLiteral("MP4 video (*.mp4)"),
                               QStringLiteral("mp4"));
        path = co_await std::move(ask);
    } catch (const std::exception& e) {
        if (bar) bar->setExportAsking(false);
        ExportJobPatch failed;
        failed.phase = ExportPhase::Failed;
        failed.error = std::optional<std::string>(e.what());
        useExportJob().finish(failed);
        co_return;
    }
    if (bar) bar->setExportAsking(false);
    // A cancel leaves nothing behind: no render, no job.
    if (!path || !bar) co_return;
    // Stored after the cancel check, so an abandoned dialog leaves the remembered folder as it
    // was.
    rememberExportDir(*path);
    co_await runVideoExport(std::move(projectId), std::move(settings), *path);
}

}  // namespace reelmint
