/*
 * Lets the user choose media files without blocking: the dialog opens, the coroutine suspends on a
 * deferred result, and the dialog's signals resolve it. The window is held through a guarded
 * pointer, so asking after it has gone gives an empty list.
 */
#include "app/media_file_picker.h"

#include <QFileDialog>
#include <QStringList>

#include "lib/async.h"

namespace reelmint {

QString mediaPickerFilter() {
    QStringList patterns;
    for (const std::string& ext : MEDIA_EXTS) {
        const QString lower = QString::fromStdString(ext);
        // An extension stored as mp4 yields *.mp4 and *.MP4, for matching that is case-sensitive.
        patterns << "*." + lower << "*." + lower.toUpper();
    }
    return "Media (" + patterns.join(' ') + ")";
}

QCoro::Task<std::vector<std::string>> pickMediaFiles(QPointer<QWidget> window, std::string title) {
    if (!window) co_return std::vector<std::string>{};
    auto* dialog = new QFileDialog(window, QString::fromStdString(title));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilter(mediaPickerFilter());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Wide enough that names, kinds and dates show without cutting.
    dialog->resize(860, 540);

    // Three signals share this result. After a choice the dialog is deleted and destroyed fires
    // too, so this relies on the first value winning: the paths come first, the empty list later.
    Deferred<std::vector<std::string>> picked;
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [picked](const QStringList& files) mutable {
                         std::vector<std::string> paths;
                         for (const QString& file : files) paths.push_back(file.toStdString());
                         picked.resolve(std::move(paths));
                     });
    QObject::connect(dialog, &QDialog::rejected, dialog,
                     [picked]() mutable { picked.resolve(std::vector<std::string>{}); });
    // The window closing under the picker takes the picker with it.
    QObject::connect(dialog, &QObject::destroyed,
                     [picked]() mutable { picked.resolve(std::vector<std::string>{}); });
    dialog->open();

    std::vector<std::string> paths = co_await picked;
    co_return paths;
}

MediaFilePicker mediaFilePickerFor(QWidget* window) {
    return [target = QPointer<QWidget>(window)](std::string title) {
        return pickMediaFiles(target, std::move(title));
    };
}

}  // namespace reelmint
