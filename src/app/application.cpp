/*
 * Wraps Qt's event delivery in a catch-all that hands the exception to handleEscapedError, then
 * answers false, as for an event nobody handled.
 */
#include "app/application.h"

#include <exception>

#include "observability/global_handlers.h"

namespace reelmint {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleEscapedError(std::current_exception(), SCOPE_EVENT_HANDLER);
        return false;
    }
}

}  // namespace reelmint
