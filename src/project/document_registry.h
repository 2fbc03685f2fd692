// Which projects are open: one live document per project id. Opening is single-flight, an
// open waits for a close of the same id in flight, a close cancels an open still loading,
// and a document whose final save failed stays open (in "close-failed") until the user
// retries, discards or goes back to editing.
//
// Every step re-checks the maps after each await: other opens and closes of the same id may
// have run meanwhile. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/async.h"
#include "project/project_document.h"

namespace reelmint {

class ProjectDocumentRegistry : public std::enable_shared_from_this<ProjectDocumentRegistry> {
public:
    using MakeChildren = std::function<ProjectChildrenPtr(const ProjectId&)>;
    using MakeDocumentOpts = std::function<ProjectDocumentOpts(const ProjectId&)>;

    static std::shared_ptr<ProjectDocumentRegistry> create(MakeChildren makeChildren,
                                                           MakeDocumentOpts makeOpts = {});

    // The open document ("open" or "close-failed"), or null: what the user may see as open.
    ProjectDocumentPtr get(const std::string& id) const;
    // The open document, else the one being closed: the owner of the project's runtime
    // state, so a commit during a close meets the closing gate.
    ProjectDocumentPtr getAuthority(const std::string& id) const;
    std::vector<ProjectDocumentPtr> listOpen() const;
    // The first open document in "close-failed", or null.
    ProjectDocumentPtr firstCloseFailed() const;

    // The open document of `id`, opening it when needed. Throws "could not open project
    // <id>" when its children fail to load, and "open of <id> was cancelled by a close" when
    // a close came first.
    QCoro::Task<ProjectDocumentPtr> open(std::string id);
    // Closes the open document (or the open still loading) of `id`; with neither, gives the
    // close in flight or {ok: true}.
    QCoro::Task<CloseOutcome> close(std::string id) { return closeOrDiscard(std::move(id), false); }
    QCoro::Task<CloseOutcome> retryClose(std::string id) { return close(std::move(id)); }
    // Closes the open document of `id` without saving, as a close in flight: it leaves the
    // open documents at once and stays the authority until its teardown ends. Without an
    // open document, gives the close in flight or {ok: true}.
    QCoro::Task<CloseOutcome> discardClose(std::string id) {
        return closeOrDiscard(std::move(id), true);
    }
    // Back to editing after a failed close; false when `id` has no document in
    // "close-failed".
    bool cancelClose(const std::string& id);
    // Settles once no close is in flight; {ok: false} when any awaited close failed.
    QCoro::Task<CloseOutcome> whenIdle();

    ProjectDocumentRegistry(const ProjectDocumentRegistry&) = delete;
    ProjectDocumentRegistry& operator=(const ProjectDocumentRegistry&) = delete;

private:
    struct PendingOpen;
    using PendingOpenPtr = std::shared_ptr<PendingOpen>;
    // One close in flight; its identity tells a newer close of the same id from it.
    struct CloseInFlight {
        Deferred<CloseOutcome> outcome;
    };
    using CloseInFlightPtr = std::shared_ptr<CloseInFlight>;

    ProjectDocumentRegistry(MakeChildren makeChildren, MakeDocumentOpts makeOpts);
    QCoro::Task<void> runOpen(std::string id, PendingOpenPtr pending);
    QCoro::Task<ProjectDocumentPtr> openDocument(std::string id, PendingOpenPtr pending);
    QCoro::Task<void> runClose(std::string id, QCoro::Task<CloseOutcome> work,
                               CloseInFlightPtr close);
    // Records `work` (already started) as the close in flight of `id` until it settles.
    Deferred<CloseOutcome> recordClose(const std::string& id, QCoro::Task<CloseOutcome> work);
    ProjectDocumentPtr findOpen(std::string_view id) const;
    void removeOpen(std::string_view id, const ProjectDocumentPtr& doc);
    QCoro::Task<CloseOutcome> closeOrDiscard(std::string id, bool discard);
    // Closes (or discards) `doc` as the closing document of `id`; a failed close puts it back.
    QCoro::Task<CloseOutcome> settle(std::string id, ProjectDocumentPtr doc, bool discard);
    QCoro::Task<CloseOutcome> closeDoomedOpen(std::string id, PendingOpenPtr pending);

    MakeChildren makeChildren_;
    MakeDocumentOpts makeOpts_;
    // In the order they became open (a document put back after a failed close goes last).
    std::vector<std::pair<std::string, ProjectDocumentPtr>> open_;
    std::map<std::string, PendingOpenPtr, std::less<>> pending_;
    std::map<std::string, CloseInFlightPtr, std::less<>> closing_;
    std::map<std::string, ProjectDocumentPtr, std::less<>> closingDocs_;
};

using ProjectDocumentRegistryPtr = std::shared_ptr<ProjectDocumentRegistry>;

}  // namespace reelmint
