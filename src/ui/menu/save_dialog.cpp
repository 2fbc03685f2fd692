/*
 * Provides the file name cleaner and the awaitable save dialog shared by the menu flows. The
 * dialog's signals resolve a Deferred that the coroutine waits on, so no nested event loop runs.
 */
#include <QFileDialog>

#include "lib/async.h"
#include "ui/menu/menu_flows.h"

namespace reelmint {

std::string safeFileName(std::string_view name) {
    std::string out;
    // True while inside a run of replaced bytes, so the run yields one "_". For example " my:/clip
    // " becomes " my_clip ", then first is 1 and the last kept index 7, giving "my_clip".
    bool inRun = false;
    for (const char c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == ' ';
        if (kept) {
            out.push_back(c);
            inRun = false;
        } else if (!inRun) {
            out.push_back('_');
            inRun = true;
        }
    }
    const std::size_t first = out.find_first_not_of(' ');
    // A name that is empty or only spaces comes back empty.
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

QCoro::Task<std::optional<std::string>> askSavePath(QPointer<QWidget> window, QString title,
                                                    QString prefill, QString filter,
                                                    QString defaultSuffix) {
    if (!window) co_return std::nullopt;
    auto* dialog = new QFileDialog(window, title);
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(filter);
    if (!defaultSuffix.isEmpty()) dialog->setDefaultSuffix(defaultSuffix);
    dialog->selectFile(prefill);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog deletes itself after closing, so the pointer must not be used after the await;
    // the path is read inside the finished handler instead.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Deferred<std::optional<std::string>> chosen;
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen](int result) mutable {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty())
            chosen.resolve(std::optional<std::string>(files.front().toStdString()));
        else
            chosen.resolve(std::optional<std::string>());
    });
    // A window that goes away can delete its child dialog before finished is emitted, and without
    // this the coroutine would wait forever. It also runs after an ordinary close, once finished
    // has resolved.
    QObject::connect(dialog, &QObject::destroyed,
                     [chosen]() mutable { chosen.resolve(std::optional<std::string>()); });
    dialog->open();
    std::optional<std::string> path = co_await chosen;
    co_return path;
}

}  // namespace reelmint
