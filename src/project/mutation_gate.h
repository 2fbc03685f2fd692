// The one boundary for changes to an open document's authoritative state (timeline,
// library catalogue, project settings). Commits run one at a time in call order; the
// revision rises only for real changes; a commit from a superseded or stopped agent turn is
// refused; admission closes for good the moment the document begins to close.
//
// A gate lives in a shared_ptr that its running commits hold, so a commit that outlasts the
// document (or a gate replaced after a cancelled close) ends cleanly. Callers reach the gate
// through the document each time. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "lib/async.h"
#include "project/mutation.h"
#include "project/project_identity.h"

namespace reelmint {

class MutationGate : public std::enable_shared_from_this<MutationGate> {
public:
    // Whether the agent execution that asked for a change is still current.
    using OriginTest = std::function<bool(const MutationOrigin&)>;
    using Operation = std::function<QCoro::Task<void>(MutationContextPtr)>;

    // Without an origin test every origin is current.
    static std::shared_ptr<MutationGate> create(ProjectId projectId, SessionId sessionId,
                                                OriginTest isOriginCurrent = {});

    const ProjectId& projectId() const { return projectId_; }
    const SessionId& sessionId() const { return sessionId_; }
    std::uint64_t currentRevision() const { return revision_; }
    bool isClosing() const { return closing_; }

    // Admits `request` (refusing it before anything is queued when the gate is closing, the
    // session is stale, its signal has aborted or its origin is superseded), waits for the
    // lease, runs `operation` and releases. Admission happens inside this call, so commits
    // take the lease in the order they called. Gives the operation's outcome; a commit still
    // queued when the close begins fails with "the project is closing".
    QCoro::Task<void> run(MutationRequest request, Operation operation);

    // Closes admission and refuses every queued commit that does not hold the lease. The
    // result settles once the leased commit, if any, has released; every call gives the
    // same one.
    Deferred<void> beginClose();

    // Settles when no lease is held and nothing waits.
    Deferred<void> waitForIdle() const { return idle_; }

    MutationGate(const MutationGate&) = delete;
    MutationGate& operator=(const MutationGate&) = delete;

private:
    struct Lease;

    MutationGate(ProjectId projectId, SessionId sessionId, OriginTest isOriginCurrent);
    bool originCurrent(const MutationRequest& request) const;
    void preflight(const MutationRequest& request) const;
    MutationContextPtr contextFor(const MutationRequest& request,
                                  const std::shared_ptr<Lease>& lease);
    // With no lease held: hands it to the head of the queue (marked leased before that entry
    // resumes), or settles the idle and close waiters when nothing waits.
    void handOn();

    ProjectId projectId_;
    SessionId sessionId_;
    OriginTest isOriginCurrent_;
    std::uint64_t revision_ = 0;
    bool leased_ = false;
    bool closing_ = false;
    std::deque<Deferred<void>> queue_;  // each settles when its entry takes the lease
    Deferred<void> idle_;
    Deferred<void> closed_;
};

using MutationGatePtr = std::shared_ptr<MutationGate>;

// The mutation executor's view of a document that is nothing but its gate, until the
// document itself stands.
class GateAuthority : public MutationAuthority {
public:
    explicit GateAuthority(MutationGatePtr gate) : gate_(std::move(gate)) {}
    std::string documentSessionId() const override { return gate_->sessionId().value; }
    QCoro::Task<void> runMutation(MutationRequest request,
                                  MutationGate::Operation operation) override {
        return gate_->run(std::move(request), std::move(operation));
    }

private:
    MutationGatePtr gate_;
};

}  // namespace reelmint
