// One open project in memory: its session id, its mutation gate, job scope and autosave, its
// timeline session (made at the first gated commit), and the phases of opening and closing.
// The document is the project's MutationAuthority: a commit submits to whichever gate the
// document holds at that moment (a cancelled close replaces the gate).
//
// What a document owns beyond that (the chat, the editor store, the tool host) comes in as
// ProjectChildren. A failed final save keeps the document alive in "close-failed" with its
// children, memory and undo untouched; the children are torn down only after a durable save
// or an explicit discard, and at most once. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/async.h"
#include "project/autosave_controller.h"
#include "project/mutation.h"
#include "project/mutation_gate.h"
#include "project/project_identity.h"
#include "project/project_job_scope.h"
#include "project/project_lock_claim.h"
#include "timeline/commit/timeline_session.h"
#include "timeline/model/timeline.h"

namespace reelmint {

class ProjectDocument;
using ProjectDocumentPtr = std::shared_ptr<ProjectDocument>;

// What the children of one document are told about it.
struct ProjectChildArgs {
    ProjectId id;
    SessionId sessionId;
    // The document's lock claim, for the open to start once the project loaded; the
    // document stops it before the children are disposed.
    ProjectLockClaimPtr lockClaim;
};

enum class ChildrenOpenOutcome { Loaded, Failed };

// Everything a document owns besides its own state, injected.
class ProjectChildren {
public:
    virtual ~ProjectChildren() = default;
    // Builds and loads every child; Loaded once the project's own state is in. A throw
    // counts as Failed.
    virtual QCoro::Task<ChildrenOpenOutcome> open(ProjectChildArgs args) = 0;
    // Whether the children keep a chat transcript that the close must save.
    virtual bool hasTranscript() const { return false; }
    // Saves the chat session as part of the close; false on a real failure. May run again
    // on a retry.
    virtual QCoro::Task<bool> saveTranscript(ProjectChildArgs args);
    // Tears every child down. Called at most once per document, only after a failed open,
    // a durable final save or a discard.
    virtual QCoro::Task<void> dispose(ProjectChildArgs args) = 0;
};

using ProjectChildrenPtr = std::shared_ptr<ProjectChildren>;

// Hooks of a document; every one is optional and a hook that throws never changes a phase.
struct ProjectDocumentOpts {
    // The gate's test of whether an agent execution is still current.
    MutationGate::OriginTest isOriginCurrent;
    // A final save failed.
    std::function<void(const ProjectId&)> onCloseSaveFailed;
    // Starts a fresh timeline write with a fresh retry budget (the autosave may have spent
    // its retries), so the close really tries the disk again.
    std::function<void(const ProjectDocumentPtr&)> rearmTimelineSave;
    // The teardown after a durable save (or a discard) failed.
    std::function<void(const ProjectId&, std::exception_ptr)> onDisposeFailed;
    // A failed close was cancelled: producers may come back.
    std::function<void(const ProjectId&)> onReopen;
    // A close begins: no producer may be admitted from this moment on.
    std::function<void(const ProjectId&)> onBeginClose;
};

struct CloseOutcome {
    // True: disposed and evicted. False: the final save failed; the document lives on in
    // "close-failed".
    bool ok = false;
    bool operator==(const CloseOutcome&) const = default;
};

// The library side of a composite edit, run when its undo slot is undone or redone. It runs
// inside the lease of that undo or redo and is handed its context: it commits directly and
// never submits to the gate again (that would wait on itself).
struct CompositeCompanion {
    std::function<QCoro::Task<void>(MutationContextPtr)> onUndo;
    std::function<QCoro::Task<void>(MutationContextPtr)> onRedo;
};

class ProjectDocument : public MutationAuthority,
                        public std::enable_shared_from_this<ProjectDocument> {
public:
    // Reads the timeline as it is on disk; throws when it cannot.
    using TimelineLoad = std::function<QCoro::Task<TimelinePtr>()>;

    // A new document in "opening" with a fresh session id.
    static ProjectDocumentPtr create(ProjectId id, ProjectChildrenPtr children,
                                     ProjectDocumentOpts opts = {});

    const ProjectId& id() const { return id_; }
    const SessionId& sessionId() const { return sessionId_; }
    ProjectPhase phase() const { return phase_; }
    // The gate and job scope of the moment; a cancelled close replaces both.
    const MutationGatePtr& gate() const { return gate_; }
    const ProjectJobScopePtr& jobs() const { return jobs_; }
    const AutosaveControllerPtr& autosave() const { return autosave_; }
    const ProjectLockClaimPtr& lockClaim() const { return lockClaim_; }

    // The timeline session, or null until the first gated commit made it.
    const std::shared_ptr<TimelineSession>& timeline() const { return timeline_; }

    // The timeline session, made once from load() (under the caller's lease). A load that
    // fails makes nothing and rethrows; the next call loads again. Calls while a load runs
    // share it.
    QCoro::Task<std::shared_ptr<TimelineSession>> timelineSession(TimelineLoad load);

    void registerComposite(std::string tag, CompositeCompanion companion);
    // Run the companion of `tag` (nothing for an unknown tag); false when there was none.
    QCoro::Task<bool> runCompositeUndo(std::string tag, MutationContextPtr ctx);
    QCoro::Task<bool> runCompositeRedo(std::string tag, MutationContextPtr ctx);

    // Loads the children; only in "opening" (else throws std::logic_error "open() called on
    // a <phase> document"). Gives Open or Failed; a failed open has disposed its children.
    QCoro::Task<ProjectPhase> open();

    // Closes: begin-close hook, drain of the gate and the jobs, final save, teardown. While
    // an attempt runs every call shares it; a later call (from "close-failed") retries.
    QCoro::Task<CloseOutcome> close();
    QCoro::Task<CloseOutcome> retryClose() { return close(); }

    // Closes without saving: drains, tears the children down (a failure is reported) and
    // ends "closed" in every case. Nothing for a closed document.
    QCoro::Task<void> discardClose();

    // Back to editing after a failed close, with a fresh gate and job scope; false (and
    // nothing done) unless the document is in "close-failed".
    bool cancelClose();

    // MutationAuthority
    std::string documentSessionId() const override { return sessionId_.value; }
    QCoro::Task<void> runMutation(MutationRequest request,
                                  MutationGate::Operation operation) override;

    ProjectDocument(const ProjectDocument&) = delete;
    ProjectDocument& operator=(const ProjectDocument&) = delete;

private:
    ProjectDocument(ProjectId id, ProjectChildrenPtr children, ProjectDocumentOpts opts);
    ProjectChildArgs childArgs() const;
    QCoro::Task<void> runClose(Deferred<CloseOutcome> outcome);
    QCoro::Task<bool> finalSave();
    QCoro::Task<void> disposeChildren(bool reportFailure);
    QCoro::Task<bool> runCompanion(std::string tag, bool undo, MutationContextPtr ctx);
    QCoro::Task<void> loadTimeline(TimelineLoad load,
                                   Deferred<std::shared_ptr<TimelineSession>> loaded);
    void callHook(const std::function<void(const ProjectId&)>& hook) const;
    void reportDisposeFailure(std::exception_ptr error) const;

    ProjectId id_;
    SessionId sessionId_;
    ProjectChildrenPtr children_;
    ProjectDocumentOpts opts_;
    ProjectPhase phase_ = ProjectPhase::Opening;
    MutationGatePtr gate_;
    ProjectJobScopePtr jobs_;
    AutosaveControllerPtr autosave_;
    ProjectLockClaimPtr lockClaim_;
    std::shared_ptr<TimelineSession> timeline_;
    std::optional<Deferred<std::shared_ptr<TimelineSession>>> timelineLoading_;
    std::map<std::string, CompositeCompanion, std::less<>> composites_;
    std::optional<Deferred<CloseOutcome>> closeAttempt_;
    bool disposed_ = false;
};

// The document behind a mutation authority, or null (a bare gate is an authority too).
inline ProjectDocumentPtr asProjectDocument(const MutationAuthorityPtr& authority) {
    return std::dynamic_pointer_cast<ProjectDocument>(authority);
}

}  // namespace reelmint
