/*
 * Serialises changes to a project's state behind a single lease and counts the real ones. A call
 * to run passes preflight, queues a Deferred and resumes once handOn resolves it; the operation
 * then works through the context built by contextFor, and its release hands the lease on. The
 * queue, the flags and the revision are shared without locks, so calls must stay on one thread.
 */
#include "project/mutation_gate.h"

#include <exception>
#include <utility>

#include "project/errors.h"

namespace reelmint {

// What one admitted commit holds while it runs. Its context dies with it: a markCommitted
// after the release changes nothing.
struct MutationGate::Lease {
    bool live = true;
    bool committed = false;
    std::uint64_t baseRevision = 0;
};

std::shared_ptr<MutationGate> MutationGate::create(ProjectId projectId, SessionId sessionId,
                                                   OriginTest isOriginCurrent) {
    return std::shared_ptr<MutationGate>(
        new MutationGate(std::move(projectId), std::move(sessionId), std::move(isOriginCurrent)));
}

MutationGate::MutationGate(ProjectId projectId, SessionId sessionId, OriginTest isOriginCurrent)
    : projectId_(std::move(projectId)),
      sessionId_(std::move(sessionId)),
      isOriginCurrent_(std::move(isOriginCurrent)) {
    // A new gate has nothing running, so waitForIdle must settle at once until the first run
    // replaces idle_.
    idle_.resolve();
}

bool MutationGate::originCurrent(const MutationRequest& request) const {
    return !request.origin || !isOriginCurrent_ || isOriginCurrent_(*request.origin);
}

void MutationGate::preflight(const MutationRequest& request) const {
    const std::string& op = request.operation;
    if (closing_)
        throw ProjectClosingError("cannot " + op + ": project " + projectId_.value() +
                                  " is closing");
    if (request.documentSessionId != sessionId_.value)
        throw MutationConflictError("stale document session for " + op);
    if (request.signal && request.signal->aborted())
        throw MutationAbortedError(op + " aborted before admission");
    if (!originCurrent(request))
        throw MutationConflictError("superseded chat branch/execution for " + op);
}

MutationContextPtr MutationGate::contextFor(const MutationRequest& request,
                                            const std::shared_ptr<Lease>& lease) {
    auto ctx = std::make_shared<MutationContext>();
    ctx->projectId = projectId_.value();
    ctx->sessionId = sessionId_.value;
    ctx->baseRevision = lease->baseRevision;
    // Keeps its own copy of the request and shares the gate and the lease, so it can outlive run.
    // With baseRevision 4, a call made after this commit was released as revision 5 is refused.
    ctx->assertCanCommit = [self = shared_from_this(), request, lease] {
        const std::string& op = request.operation;
        // The request may have waited behind others while its turn was stopped or
        // superseded. Closing is not checked: the leased commit may finish.
        if (request.signal && request.signal->aborted())
            throw MutationAbortedError(op + " aborted while queued");
        if (request.documentSessionId != self->sessionId_.value)
            throw MutationConflictError("stale document session for " + op);
        if (self->revision_ != lease->baseRevision)
            throw MutationConflictError("revision changed under " + op);
        if (!self->originCurrent(request))
            throw MutationConflictError("superseded chat branch/execution for " + op);
    };
    ctx->markCommitted = [lease] {
        if (lease->live) lease->committed = true;
    };
    return ctx;
}

QCoro::Task<void> MutationGate::run(MutationRequest request, Operation operation) {
    auto self = shared_from_this();
    // Everything up to the first await runs inside the caller: admission order is call order.
    preflight(request);
    Deferred<void> turn;
    queue_.push_back(turn);
    // A settled idle_ cannot wait again; the fresh one makes later waitForIdle calls wait for this
    // commit.
    if (idle_.settled()) idle_ = Deferred<void>();
    if (!leased_) handOn();
    co_await turn;

    auto lease = std::make_shared<Lease>();
    lease->baseRevision = revision_;
    MutationContextPtr ctx = contextFor(request, lease);
    std::exception_ptr error;
    // The error is kept until the lease is released, even when the operation throws before it
    // gives a task.
    try {
        QCoro::Task<void> task = operation(std::move(ctx));
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    lease->live = false;
    // Also counts when the operation failed after markCommitted: 3 still becomes 4. This must
    // precede handOn, since the next commit takes revision_ as its base.
    if (lease->committed) ++revision_;
    leased_ = false;
    handOn();
    if (error) std::rethrow_exception(error);
}

void MutationGate::handOn() {
    if (!queue_.empty()) {
        Deferred<void> next = std::move(queue_.front());
        queue_.pop_front();
        // Set before resolve, so a run called while the next entry resumes queues up instead of
        // handing out a second lease.
        leased_ = true;
        next.resolve();
        return;
    }
    idle_.resolve();
    if (closing_) closed_.resolve();
}

Deferred<void> MutationGate::beginClose() {
    if (!closing_) {
        closing_ = true;
        // The queue is emptied and closing_ set before the first rejection, so code resumed by one
        // cannot queue anew. A rejected run throws at its co_await, before it touches the lease or
        // the revision.
        std::deque<Deferred<void>> waiting = std::exchange(queue_, {});
        for (Deferred<void>& entry : waiting)
            entry.reject(std::make_exception_ptr(ProjectClosingError("the project is closing")));
        if (!leased_) handOn();
    }
    return closed_;
}

}  // namespace reelmint
