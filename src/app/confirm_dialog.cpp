#include "app/confirm_dialog.h"

#include <QMessageBox>

#include "lib/async.h"

namespace reelmint {

QCoro::Task<bool> askDestructiveQuestion(QPointer<QWidget> window, std::string message,
                                         std::string title) {
    if (!window) co_return false;
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title),
                                QString::fromStdString(message), QMessageBox::Yes | QMessageBox::No,
                                window);
    // The message may carry names of files or projects; they are shown, never interpreted.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);

    Deferred<bool> answer;
    QObject::connect(box, &QMessageBox::finished, box,
                     [answer](int result) mutable { answer.resolve(result == QMessageBox::Yes); });
    // The window closing under the box takes the box with it.
    QObject::connect(box, &QObject::destroyed, [answer]() mutable { answer.resolve(false); });
    box->open();

    const bool yes = co_await answer;
    co_return yes;
}

DestructiveAsker destructiveAskerFor(QWidget* window) {
    return [target = QPointer<QWidget>(window)](std::string message, std::string title) {
        return askDestructiveQuestion(target, std::move(message), std::move(title));
    };
}

}  // namespace reelmint
