#include "preview/preview_protocol.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <utility>

namespace reelmint {

void FrameMailbox::put(QImage frame) {
    QImage replaced;  // released outside the lock
    std::lock_guard lock(mutex_);
    if (frame_) replaced = std::move(*frame_);
    frame_ = std::move(frame);
}

std::optional<QImage> FrameMailbox::take() {
    std::lock_guard lock(mutex_);
    std::optional<QImage> out = std::move(frame_);
    frame_.reset();
    return out;
}

bool FrameMailbox::holdsFrame() const {
    std::lock_guard lock(mutex_);
    return frame_.has_value();
}

PreviewPort::PreviewPort(QObject* context, Receiver deliver)
    : context_(context), deliver_(std::move(deliver)) {}

void PreviewPort::post(PreviewOutbound message) {
    std::lock_guard lock(mutex_);
    if (!context_) return;
    // Queued calls to one receiver arrive in the order they were made. The port is checked
    // again on arrival: a message already queued when the client closed it is dropped.
    QMetaObject::invokeMethod(
        context_,
        [self = shared_from_this(), message = std::move(message)]() mutable {
            Receiver deliver;
            {
                std::lock_guard inner(self->mutex_);
                if (!self->context_) return;
                deliver = self->deliver_;
            }
            deliver(std::move(message));
        },
        Qt::QueuedConnection);
}

void PreviewPort::close() {
    std::lock_guard lock(mutex_);
    context_ = nullptr;
    deliver_ = nullptr;
}

bool PreviewPort::closed() const {
    std::lock_guard lock(mutex_);
    return context_ == nullptr;
}

}  // namespace reelmint
