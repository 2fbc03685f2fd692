/*
 * Holds the window through a QPointer and queues the close with the window as context, so
 * destroying it drops the call.
 */
#include "app/window_exit.h"

#include <QMetaObject>
#include <QPointer>

namespace reelmint {

ExitHandler exitHandlerFor(QWidget* window) {
    return [target = QPointer<QWidget>(window)] {
        if (!target) return;
        QMetaObject::invokeMethod(
            target.data(), [target] { target->close(); }, Qt::QueuedConnection);
    };
}

}  // namespace reelmint
