/*
 * Runs saves one after another in a single coroutine, which looks at the pending slot again
 * whenever a save ends.
 */
#include "project/autosave_controller.h"

#include <utility>

namespace reelmint {

std::shared_ptr<AutosaveController> AutosaveController::create() {
    return std::shared_ptr<AutosaveController>(new AutosaveController());
}

AutosaveController::AutosaveController() {
    idle_.resolve();
}

void AutosaveController::schedule(Save save) {
    if (stopped_) return;
    next_ = std::move(save);
    if (draining_) return;
    draining_ = true;
    idle_ = Deferred<void>();
    fireAndForget(drain());
}

void AutosaveController::stop() {
    stopped_ = true;
    next_ = {};
}

QCoro::Task<void> AutosaveController::drain() {
    auto self = shared_from_this();
    while (next_) {
        // Emptied before the save starts, so a schedule call during it refills the slot and earns
        // another round.
        const Save save = std::exchange(next_, {});
        try {
            QCoro::Task<void> task = save();
            co_await std::move(task);
        } catch (...) {
            // The save reports its own failure (the engine keeps the document dirty).
        }
    }
    // Cleared before settling, so a waiter that schedules again starts a new drain.
    draining_ = false;
    idle_.resolve();
}

}  // namespace reelmint
