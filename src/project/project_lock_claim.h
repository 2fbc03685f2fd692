// The claim of an open project's lock file: a check for another instance that holds it, the
// notice when one does, then the claim itself (a stamp and its heartbeat). It runs beside the
// open without holding it up, as a task with its own abort signal that the document keeps,
// so that the teardown can stop it and wait for its end before it releases the lock: a claim
// still writing when the project closes must not leave a lock file, a heartbeat or a notice
// behind. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

#include "lib/abort.h"
#include "lib/async.h"

namespace reelmint {

struct ProjectLockSteps {
    // Whether another instance holds a fresh lock on the project.
    std::function<QCoro::Task<bool>(AbortSignalPtr)> foreignLockHeld;
    // Tells the user that another instance holds it.
    std::function<void()> showForeignNotice;
    // Stamps the lock and starts its heartbeat. Should not start the heartbeat once the
    // signal has aborted.
    std::function<QCoro::Task<void>(AbortSignalPtr)> claim;
    // Any failure of the steps above; the claim never fails its caller.
    std::function<void(std::exception_ptr)> onFailed;
};

class ProjectLockClaim : public std::enable_shared_from_this<ProjectLockClaim> {
public:
    // `isOpen` tells whether the owning document is still shown as open: the notice is shown
    // only then.
    static std::shared_ptr<ProjectLockClaim> create(std::function<bool()> isOpen);

    // Runs the steps in the background; only the first start of a claim does anything, and
    // nothing starts once the claim was stopped.
    void start(ProjectLockSteps steps);

    // Aborts the claim and settles once its task has ended (at once when none runs). Never
    // fails. After it settles the claim wrote nothing further and showed nothing further.
    Deferred<void> stop();

    bool started() const { return started_; }
    bool stopped() const { return controller_.signal()->aborted(); }

    ProjectLockClaim(const ProjectLockClaim&) = delete;
    ProjectLockClaim& operator=(const ProjectLockClaim&) = delete;

private:
    explicit ProjectLockClaim(std::function<bool()> isOpen);
    QCoro::Task<void> run(ProjectLockSteps steps);

    std::function<bool()> isOpen_;
    AbortController controller_;
    bool started_ = false;
    Deferred<void> ended_;
};

using ProjectLockClaimPtr = std::shared_ptr<ProjectLockClaim>;

}  // namespace reelmint
