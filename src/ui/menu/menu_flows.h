// The menu's longer flows, each in a file of its own. Each runs on the main thread, holds the
// bar weakly and ends quietly when the window goes away meanwhile. Internal to ui_menu.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "store/editor/upload.h"
#include "store/export_job.h"

namespace reelmint {

class MenuBar;

// Every run of characters other than ASCII letters, digits, "_", ".", "-" and space made
// "_", then trimmed.
std::string safeFileName(std::string_view name);

// The window-modal save dialog, opened with open() and awaited: the chosen path, or none
// when cancelled or when the window went away. Existing files are confirmed before replacing.
QCoro::Task<std::optional<std::string>> askSavePath(QPointer<QWidget> window, QString title,
                                                    QString prefill, QString filter,
                                                    QString defaultSuffix = {});

QCoro::Task<void> runExportFlow(QPointer<MenuBar> bar, std::string projectId,
                                ExportSettings settings);
QCoro::Task<void> runBundleFlow(QPointer<MenuBar> bar, std::string projectId);
QCoro::Task<void> runImportByLink(QPointer<MenuBar> bar, std::string projectId);
QCoro::Task<void> runImportByCopy(QPointer<MenuBar> bar, std::string projectId);
QCoro::Task<void> runSaveAs(QPointer<MenuBar> bar, std::string projectId);
// The report dialog's upload: feedback of kind "report" through the project's chat; a stored
// report shows "Report sent — thank you".
QCoro::Task<bool> sendReport(QPointer<MenuBar> bar, std::string note);

}  // namespace reelmint
