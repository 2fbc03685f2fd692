/*
 * Holds the one close that waits for the user's decision and emits `changed` so that listeners
 * re-read the getters; setPending and setExitHandler emit on each call, the other two only when
 * something differs.
 */
#include "store/close_coordinator.h"

namespace reelmint {

CloseCoordinator::CloseCoordinator(QObject* parent) : QObject(parent) {}

void CloseCoordinator::setPending(PendingClose pending) {
    pending_ = std::move(pending);
    Q_EMIT changed();
}

void CloseCoordinator::clearPending() {
    if (!pending_ && !busy_) return;
    pending_.reset();
    busy_ = false;
    Q_EMIT changed();
}

void CloseCoordinator::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    Q_EMIT changed();
}

void CloseCoordinator::setExitHandler(ExitHandler handler) {
    exitHandler_ = std::move(handler);
    Q_EMIT changed();
}

// Created on first use and never deleted.
CloseCoordinator& useCloseCoordinator() {
    static CloseCoordinator* store = new CloseCoordinator();
    return *store;
}

}  // namespace reelmint
