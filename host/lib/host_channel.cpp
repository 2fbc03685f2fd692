/*
 * Carries messages by queueing a call to deliver on the application object, so the receiver runs
 * on that object's thread whichever thread sent. Each queued call shares ownership of the channel.
 */
#include "host/lib/host_channel.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace reelmint {

HostChannelPtr HostChannel::create(Receiver receiver) {
    return HostChannelPtr(new HostChannel(std::move(receiver)));
}

void HostChannel::send(Json message) {
    QCoreApplication* app = QCoreApplication::instance();
    if (closed() || !app) return;
    QMetaObject::invokeMethod(
        app, [self = shared_from_this(), message = std::move(message)] { self->deliver(message); },
        Qt::QueuedConnection);
}

void HostChannel::close() {
    closed_.store(true, std::memory_order_release);
    receiver_ = nullptr;
}

void HostChannel::deliver(const Json& message) {
    // Checked again because close() may have run after send() queued this message.
    if (closed() || !receiver_) return;
    try {
        receiver_(message);
    } catch (...) {
        // A receiver's failure is the editor's; the command goes on.
    }
}

}  // namespace reelmint
