#include "project/project_document.h"

#include <stdexcept>
#include <utility>

namespace reelmint {

QCoro::Task<bool> ProjectChildren::saveTranscript(ProjectChildArgs) {
    co_return true;
}

ProjectDocumentPtr ProjectDocument::create(ProjectId id, ProjectChildrenPtr children,
                                           ProjectDocumentOpts opts) {
    ProjectDocumentPtr doc(
        new ProjectDocument(std::move(id), std::move(children), std::move(opts)));
    // The notice of a foreign lock is shown only while the document is what the user sees
    // as open.
    doc->lockClaim_ = ProjectLockClaim::create([weak = std::weak_ptr<ProjectDocument>(doc)] {
        const auto self = weak.lock();
        return self &&
               (self->phase_ == ProjectPhase::Open || self->phase_ == ProjectPhase::CloseFailed);
    });
    return doc;
}

ProjectDocument::ProjectDocument(ProjectId id, ProjectChildrenPtr children,
                                 ProjectDocumentOpts opts)
    : id_(std::move(id)),
      sessionId_(newSessionId()),
      children_(std::move(children)),
      opts_(std::move(opts)),
      gate_(MutationGate::create(id_, sessionId_, opts_.isOriginCurrent)),
      jobs_(ProjectJobScope::create()),
      autosave_(AutosaveController::create()) {}

ProjectChildArgs ProjectDocument::childArgs() const {
    return ProjectChildArgs{id_, sessionId_, lockClaim_};
}

void ProjectDocument::callHook(const std::function<void(const ProjectId&)>& hook) const {
    if (!hook) return;
    try {
        hook(id_);
    } catch (...) {
        // A reporting or re-admission hook never changes a phase.
    }
}

void ProjectDocument::reportDisposeFailure(std::exception_ptr error) const {
    if (!opts_.onDisposeFailed) return;
    try {
        opts_.onDisposeFailed(id_, std::move(error));
    } catch (...) {
    }
}

QCoro::Task<std::shared_ptr<TimelineSession>> ProjectDocument::timelineSession(TimelineLoad load) {
    auto self = shared_from_this();
    // A copy: QCoro moves from an lvalue handed to co_return.
    if (timeline_) co_return std::shared_ptr<TimelineSession>(timeline_);
    // A load that ends without suspending forgets itself before this frame reads it back:
    // keep a copy.
    Deferred<std::shared_ptr<TimelineSession>> loading;
    if (timelineLoading_) {
        loading = *timelineLoading_;
    } else {
        timelineLoading_ = loading;
        fireAndForget(loadTimeline(std::move(load), loading));
    }
    auto session = co_await loading;
    co_return session;
}

QCoro::Task<void> ProjectDocument::loadTimeline(TimelineLoad load,
                                                Deferred<std::shared_ptr<TimelineSession>> loaded) {
    auto self = shared_from_this();
    try {
        auto reading = load();
        TimelinePtr initial = co_await std::move(reading);
        if (!initial) throw std::runtime_error("no timeline to load");
        timeline_ = std::make_shared<TimelineSession>(std::move(initial));
        timelineLoading_.reset();
        loaded.resolve(timeline_);
    } catch (...) {
        // Nothing is made: the next call loads again.
        timelineLoading_.reset();
        loaded.reject(std::current_exception());
    }
}

void ProjectDocument::registerComposite(std::string tag, CompositeCompanion companion) {
    composites_.insert_or_assign(std::move(tag), std::move(companion));
}

QCoro::Task<bool> ProjectDocument::runCompositeUndo(std::string tag, MutationContextPtr ctx) {
    return runCompanion(std::move(tag), true, std::move(ctx));
}

QCoro::Task<bool> ProjectDocument::runCompositeRedo(std::string tag, MutationContextPtr ctx) {
    return runCompanion(std::move(tag), false, std::move(ctx));
}

QCoro::Task<bool> ProjectDocument::runCompanion(std::string tag, bool undo,
                                                MutationContextPtr ctx) {
    auto self = shared_from_this();
    const auto it = composites_.find(tag);
    if (it == composites_.end()) co_return false;
    // A copy: the companion may register or replace entries while it runs.
    const auto step = undo ? it->second.onUndo : it->second.onRedo;
    if (!step) co_return false;
    auto running = step(std::move(ctx));
    co_await std::move(running);
    co_return true;
}

QCoro::Task<ProjectPhase> ProjectDocument::open() {
    auto self = shared_from_this();
    if (phase_ != ProjectPhase::Opening)
        throw std::logic_error(std::string("open() called on a ") + projectPhaseText(phase_) +
                               " document");
    ChildrenOpenOutcome outcome = ChildrenOpenOutcome::Failed;
    try {
        auto opening = children_->open(childArgs());
        outcome = co_await std::move(opening);
    } catch (...) {
        outcome = ChildrenOpenOutcome::Failed;
    }
    if (outcome != ChildrenOpenOutcome::Loaded) {
        // A failed open leaves nothing running.
        co_await disposeChildren(false);
        phase_ = ProjectPhase::Failed;
        co_return phase_;
    }
    phase_ = ProjectPhase::Open;
    co_return phase_;
}

QCoro::Task<CloseOutcome> ProjectDocument::close() {
    auto self = shared_from_this();
    if (phase_ == ProjectPhase::Closed) co_return CloseOutcome{true};
    Deferred<CloseOutcome> attempt;
    if (closeAttempt_) {
        attempt = *closeAttempt_;
    } else {
        closeAttempt_ = attempt;
        fireAndForget(runClose(attempt));
    }
    const CloseOutcome outcome = co_await attempt;
    co_return outcome;
}

QCoro::Task<void> ProjectDocument::runClose(Deferred<CloseOutcome> outcome) {
    auto self = shared_from_this();
    bool saved = false;
    try {
        if (opts_.onBeginClose) opts_.onBeginClose(id_);
        if (phase_ != ProjectPhase::CloseFailed) phase_ = ProjectPhase::Closing;
        Deferred<void> gateClosed = gate_->beginClose();
        Deferred<void> jobsClosed = jobs_->beginClose();
        co_await gateClosed;
        co_await jobsClosed;
        if (phase_ != ProjectPhase::Closed) {
            phase_ = ProjectPhase::Saving;
            saved = co_await finalSave();
        }
    } catch (...) {
        saved = false;
    }
    // A discard may have ended the document while this attempt waited.
    if (phase_ == ProjectPhase::Closed) {
        closeAttempt_.reset();
        outcome.resolve(CloseOutcome{true});
        co_return;
    }
    if (!saved) {
        phase_ = ProjectPhase::CloseFailed;
        callHook(opts_.onCloseSaveFailed);
        closeAttempt_.reset();
        outcome.resolve(CloseOutcome{false});
        co_return;
    }
    // The data is durable: a failing teardown is reported but never reopens the document,
    // whose children may be half gone.
    co_await disposeChildren(true);
    phase_ = ProjectPhase::Closed;
    closeAttempt_.reset();
    outcome.resolve(CloseOutcome{true});
}

QCoro::Task<bool> ProjectDocument::finalSave() {
    auto self = shared_from_this();
    if (timeline_ && timeline_->isDirty() && opts_.rearmTimelineSave) opts_.rearmTimelineSave(self);
    const Deferred<void> flushed = autosave_->flush();
    co_await flushed;
    const bool timelineSaved = !timeline_ || !timeline_->isDirty();
    bool transcriptSaved = true;
    if (children_->hasTranscript()) {
        auto saving = children_->saveTranscript(childArgs());
        transcriptSaved = co_await std::move(saving);
    }
    co_return timelineSaved&& transcriptSaved;
}

QCoro::Task<void> ProjectDocument::disposeChildren(bool reportFailure) {
    auto self = shared_from_this();
    if (disposed_) co_return;
    disposed_ = true;
    // The lock is released by the teardown: a claim still under way must end first.
    const Deferred<void> claimEnded = lockClaim_->stop();
    co_await claimEnded;
    try {
        auto disposing = children_->dispose(childArgs());
        co_await std::move(disposing);
    } catch (...) {
        if (reportFailure) reportDisposeFailure(std::current_exception());
    }
}

QCoro::Task<void> ProjectDocument::discardClose() {
    auto self = shared_from_this();
    if (phase_ == ProjectPhase::Closed) co_return;
    callHook(opts_.onBeginClose);
    if (phase_ == ProjectPhase::Open) phase_ = ProjectPhase::Closing;
    Deferred<void> gateClosed = gate_->beginClose();
    Deferred<void> jobsClosed = jobs_->beginClose();
    co_await gateClosed;
    co_await jobsClosed;
    // A save already writing lands before the teardown ends, so it can never land over the
    // file a reopen of the project reads or writes (a reopen waits for this discard); the
    // save queued behind it never starts.
    autosave_->stop();
    const Deferred<void> saved = autosave_->flush();
    co_await saved;
    co_await disposeChildren(true);
    phase_ = ProjectPhase::Closed;
}

bool ProjectDocument::cancelClose() {
    // Not while a retry runs: that close goes on with the gate it closed.
    if (phase_ != ProjectPhase::CloseFailed || closeAttempt_) return false;
    // The old gate and scope are closed for good; their aborted jobs stay aborted.
    gate_ = MutationGate::create(id_, sessionId_, opts_.isOriginCurrent);
    jobs_ = ProjectJobScope::create();
    phase_ = ProjectPhase::Open;
    callHook(opts_.onReopen);
    return true;
}

QCoro::Task<void> ProjectDocument::runMutation(MutationRequest request,
                                               MutationGate::Operation operation) {
    // The gate of this moment: after a cancelled close it is the fresh one.
    const MutationGatePtr gate = gate_;
    return gate->run(std::move(request), std::move(operation));
}

}  // namespace reelmint
