/*
 * Runs the foreign check, the notice and the claim in that order in one background coroutine.
 * stop() aborts the signal, which is read again after the check, and hands out ended_, which
 * settles when the coroutine has gone through its last step.
 */
#include "project/project_lock_claim.h"

#include <utility>

namespace reelmint {

std::shared_ptr<ProjectLockClaim> ProjectLockClaim::create(std::function<bool()> isOpen) {
    return std::shared_ptr<ProjectLockClaim>(new ProjectLockClaim(std::move(isOpen)));
}

ProjectLockClaim::ProjectLockClaim(std::function<bool()> isOpen) : isOpen_(std::move(isOpen)) {
    // Resolved from the start, so a stop() without a start() has nothing to wait for.
    ended_.resolve();
}

void ProjectLockClaim::start(ProjectLockSteps steps) {
    if (started_ || stopped()) return;
    started_ = true;
    // Must be pending before run() is called, which may finish without suspending and resolve it.
    ended_ = Deferred<void>();
    fireAndForget(run(std::move(steps)));
}

QCoro::Task<void> ProjectLockClaim::run(ProjectLockSteps steps) {
    auto self = shared_from_this();
    const AbortSignalPtr signal = controller_.signal();
    try {
        bool foreign = false;
        if (steps.foreignLockHeld) {
            auto check = steps.foreignLockHeld(signal);
            foreign = co_await std::move(check);
        }
        // The document may have begun closing, or been torn down, while the check ran.
        if (foreign && !signal->aborted() && steps.showForeignNotice && (!isOpen_ || isOpen_()))
            steps.showForeignNotice();
        if (!signal->aborted() && steps.claim) {
            auto claim = steps.claim(signal);
            co_await std::move(claim);
        }
    } catch (...) {
        if (steps.onFailed) {
            // Swallowed so that ended_ is still resolved below; otherwise a stop() would wait
            // forever.
            try {
                steps.onFailed(std::current_exception());
            } catch (...) {
            }
        }
    }
    ended_.resolve();
}

Deferred<void> ProjectLockClaim::stop() {
    controller_.abort("the project is closing");
    return ended_;
}

}  // namespace reelmint
