// Runs a document's timeline saves off the edit's critical path: one at a time, and a burst
// of edits during a save costs exactly one more save, of the latest state. No timers: the
// retry delays of a failed save belong to the timeline engine.
//
// schedule() starts the drain at once, so the part of a save closure before its first await
// runs inside the caller, often inside a commit's lease: that part should only capture what
// it will write. The controller lives in a shared_ptr its drain holds. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "lib/async.h"

namespace reelmint {

class AutosaveController : public std::enable_shared_from_this<AutosaveController> {
public:
    // Persists the document's current state; decides for itself what a failure means.
    using Save = std::function<QCoro::Task<void>()>;

    static std::shared_ptr<AutosaveController> create();

    // Makes `save` the next save, replacing one that has not started, and starts the drain
    // when none runs. Returns once the drain is under way.
    void schedule(Save save);

    // Settles once the running save and any save scheduled behind it have ended. Never
    // fails: a save's error is the save's own business.
    Deferred<void> flush() const { return idle_; }

    // True while a save runs or waits.
    bool isSaving() const { return draining_; }

    // For a document whose edits are thrown away: the save waiting behind the running one
    // is dropped and no later one is taken. The running save cannot be called back once its
    // write is under way; flush() settles when it has landed.
    void stop();

    AutosaveController(const AutosaveController&) = delete;
    AutosaveController& operator=(const AutosaveController&) = delete;

private:
    AutosaveController();
    QCoro::Task<void> drain();

    Save next_;
    bool draining_ = false;
    bool stopped_ = false;
    Deferred<void> idle_;
};

using AutosaveControllerPtr = std::shared_ptr<AutosaveController>;

}  // namespace reelmint
