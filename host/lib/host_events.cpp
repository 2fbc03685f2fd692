/*
 * Moves host events onto the main thread by queueing each emit on the application object;
 * listeners subscribe to the same EventHub directly.
 */
#include "host/lib/host_events.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

#include "lib/events.h"

namespace reelmint {

void emitHostEvent(std::string_view name, Json payload) {
    QCoreApplication* app = QCoreApplication::instance();
    // The name is copied because the caller's view may be gone by delivery. Success means queued,
    // not that a listener heard it.
    const bool queued = app && QMetaObject::invokeMethod(
                                   app,
                                   [name = std::string(name), payload = std::move(payload)] {
                                       EventHub::instance().emit(name, payload);
                                   },
                                   Qt::QueuedConnection);
    if (!queued) throw HostEventError("the editor has shut down");
}

Subscription onHostEvent(std::string_view name, std::function<void(const Json& payload)> handler) {
    return EventHub::instance().on(name, std::move(handler));
}

}  // namespace reelmint
