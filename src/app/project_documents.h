// The application's project documents: what an open project owns (its chat, its editor
// store, its tool host, its lock), in the order the open, the final save and the teardown
// need, and the one registry the rest of the editor asks. Each part is a small interface its
// own library implements; a part that is not there is skipped.
//
// Failures of a part are reported (error reporting, with a scope naming the step) and never
// stop the steps after it. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "lib/abort.h"
#include "project/document_registry.h"
#include "project/mutation.h"
#include "storage/fs_like.h"
#include "storage/project_lock_file.h"

namespace reelmint {

// Shown when another instance holds a fresh lock on the project being opened.
inline constexpr const char* FOREIGN_LOCK_NOTICE =
    "This project is already open somewhere else. Editing it in both places will overwrite "
    "one of them.";

// The chat store, for one project.
class DocumentChat {
public:
    virtual ~DocumentChat() = default;
    // Loads the project's conversation.
    virtual QCoro::Task<void> activate(std::string projectId) = 0;
    // Raises the admission fence and retires the running turn, at once.
    virtual void quiesce(std::string projectId) = 0;
    // Waits for the chat's undo, redo and restore in flight, then saves the session through
    // its ordered queue; false when the save did not reach disk.
    virtual QCoro::Task<bool> saveWhenQuiescent(std::string projectId) = 0;
    // Lets producers in again after a failed close was cancelled.
    virtual void resume(std::string projectId) = 0;
    virtual QCoro::Task<void> deactivate(std::string projectId) = 0;
    // Settles once the project's session write queue has drained.
    virtual QCoro::Task<void> flush(std::string projectId) = 0;
    // Whether an agent execution is still the project's current one.
    virtual bool isExecutionCurrent(const std::string& projectId,
                                    const MutationOrigin& origin) const = 0;
};

// The editor store.
class DocumentEditorStore {
public:
    virtual ~DocumentEditorStore() = default;
    // Loads (or seeds) the project's timeline; false when the project could not be loaded.
    virtual QCoro::Task<bool> activate(std::string projectId) = 0;
    // Ends the project's editing session: no late writer may touch the folder after it.
    virtual QCoro::Task<void> deactivate(std::string projectId) = 0;
    virtual bool holdsProject(const std::string& projectId) const = 0;
};

// The timeline engine's persistence.
class DocumentTimelineEngine {
public:
    virtual ~DocumentTimelineEngine() = default;
    // Starts a fresh timeline write with a fresh retry budget.
    virtual void rearmSave(ProjectDocumentPtr doc) = 0;
    // Stops the pending write recovery of the project.
    virtual void stopWriteRecovery(std::string projectId) = 0;
};

// The project's tool host.
class DocumentToolHost {
public:
    virtual ~DocumentToolHost() = default;
    // Opens the host; the task settles when it is ready.
    virtual QCoro::Task<void> open(std::string projectId) = 0;
    virtual QCoro::Task<void> close(std::string projectId) = 0;
};

// The project lock file.
class DocumentProjectLock {
public:
    virtual ~DocumentProjectLock() = default;
    // Whether another instance holds a fresh lock.
    virtual QCoro::Task<bool> foreignLockHeld(std::string projectId, AbortSignalPtr signal) = 0;
    // Stamps the lock and keeps it alive; starts no heartbeat once `signal` has aborted.
    virtual QCoro::Task<void> claim(std::string projectId, AbortSignalPtr signal) = 0;
    // Stops the heartbeat and removes this instance's lock.
    virtual QCoro::Task<void> release(std::string projectId) = 0;
};

// The sweeps of unreferenced owned media and cache files at close.
class DocumentGarbageCollector {
public:
    virtual ~DocumentGarbageCollector() = default;
    virtual QCoro::Task<void> collect(std::string projectId) = 0;
};

// Reports a failure with the scope of the step that failed.
using DocumentFailureReporter = std::function<void(std::exception_ptr error, std::string scope)>;

struct ProjectDocumentParts {
    std::shared_ptr<DocumentChat> chat;
    std::shared_ptr<DocumentEditorStore> editor;
    std::shared_ptr<DocumentTimelineEngine> timeline;
    std::shared_ptr<DocumentToolHost> toolHost;
    std::shared_ptr<DocumentProjectLock> lock;
    std::shared_ptr<DocumentGarbageCollector> garbage;
    // Shows the project notice line.
    std::function<void(std::string message)> showNotice;
    // Without one, failures go to captureError with {scope}; expected outcomes never do.
    DocumentFailureReporter report;
};

// The timeline engine's part: re-arms and stops the saves the engine makes through the
// editor's own store of the project (nothing when the editor holds no store of it).
std::shared_ptr<DocumentTimelineEngine> timelineEnginePart();

// The tool host's part: opens the project's cached host (awaiting its build) and drops it.
std::shared_ptr<DocumentToolHost> toolHostPart();

// The garbage collection part: at close, the sweep of unreferenced owned media and then the
// cache sweep, through the project's store (the editor's own while it holds the project).
// Each failure is reported (scopes "project.gc.sweep" and "project.gc.cache"; without
// `report`, through captureError) and never stops what follows.
std::shared_ptr<DocumentGarbageCollector> garbageCollectorPart(DocumentFailureReporter report = {});

// The lock file part over `service`: the folder of a project comes from `dirOf`, and a lost
// claim (another instance took the project over) raises FOREIGN_LOCK_NOTICE through
// `showNotice`. Installs the service's lost-claim handler.
std::shared_ptr<DocumentProjectLock> projectLockPart(
    ProjectLockService& service, FsPtr fs,
    std::function<QCoro::Task<std::string>(std::string projectId)> dirOf,
    std::function<void(std::string message)> showNotice);

// The children of one project's document over these parts.
ProjectChildrenPtr projectDocumentChildren(ProjectDocumentParts parts);
// The hooks of one project's document over these parts.
ProjectDocumentOpts projectDocumentOpts(ProjectDocumentParts parts, const ProjectId& id);

// A registry over these parts.
ProjectDocumentRegistryPtr makeProjectDocuments(ProjectDocumentParts parts);

// Makes a registry over `parts` the application's one and points the open-document lookup
// (and so the mutation executor) at it. Called once at start-up.
ProjectDocumentRegistryPtr installProjectDocuments(ProjectDocumentParts parts);

// The application's registry; null before installProjectDocuments.
ProjectDocumentRegistryPtr projectDocuments();

}  // namespace reelmint
