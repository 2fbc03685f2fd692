/*
 * Coordinates overlapping opens and closes of a project id so that callers share one document and
 * one result. A loaded document moves from pending_ to open_, then to closingDocs_ while it
 * settles, and back to open_ if the close fails. Closes are also recorded in closing_, which a new
 * open waits on and whenIdle empties. The coroutines here hold a shared pointer to the registry,
 * so it outlives the work they have started.
 */
#include "project/document_registry.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace reelmint {

// Shared by the callers waiting on one open, the coroutine that loads it and a close that dooms
// it. Its address tells this attempt from a later one under the same id.
struct ProjectDocumentRegistry::PendingOpen {
    Deferred<ProjectDocumentPtr> result;
    // A close came while this open was waiting or loading: it is never published.
    bool doomed = false;
};

std::shared_ptr<ProjectDocumentRegistry> ProjectDocumentRegistry::create(
    MakeChildren makeChildren, MakeDocumentOpts makeOpts) {
    return std::shared_ptr<ProjectDocumentRegistry>(
        new ProjectDocumentRegistry(std::move(makeChildren), std::move(makeOpts)));
}

ProjectDocumentRegistry::ProjectDocumentRegistry(MakeChildren makeChildren,
                                                 MakeDocumentOpts makeOpts)
    : makeChildren_(std::move(makeChildren)), makeOpts_(std::move(makeOpts)) {}

ProjectDocumentPtr ProjectDocumentRegistry::findOpen(std::string_view id) const {
    const auto it = std::find_if(open_.begin(), open_.end(),
                                 [&](const auto& entry) { return entry.first == id; });
    return it == open_.end() ? nullptr : it->second;
}

void ProjectDocumentRegistry::removeOpen(std::string_view id, const ProjectDocumentPtr& doc) {
    // Matches the document as well as the id, so a different document under that id stays.
    std::erase_if(open_,
                  [&](const auto& entry) { return entry.first == id && entry.second == doc; });
}

ProjectDocumentPtr ProjectDocumentRegistry::get(const std::string& id) const {
    return findOpen(id);
}

ProjectDocumentPtr ProjectDocumentRegistry::getAuthority(const std::string& id) const {
    // Falls back to the closing documents, which get() does not see.
    if (auto doc = findOpen(id)) return doc;
    const auto it = closingDocs_.find(id);
    return it == closingDocs_.end() ? nullptr : it->second;
}

std::vector<ProjectDocumentPtr> ProjectDocumentRegistry::listOpen() const {
    std::vector<ProjectDocumentPtr> docs;
    for (const auto& [id, doc] : open_) docs.push_back(doc);
    return docs;
}

ProjectDocumentPtr ProjectDocumentRegistry::firstCloseFailed() const {
    for (const auto& [id, doc] : open_)
        if (doc->phase() == ProjectPhase::CloseFailed) return doc;
    return nullptr;
}

QCoro::Task<ProjectDocumentPtr> ProjectDocumentRegistry::open(std::string id) {
    auto self = shared_from_this();
    if (auto doc = findOpen(id)) co_return doc;
    PendingOpenPtr pending;
    // A doomed open is not joined, since its document is about to be closed. A fresh attempt takes
    // over the map entry and waits in openDocument for that close.
    if (const auto it = pending_.find(id); it != pending_.end() && !it->second->doomed) {
        pending = it->second;
    } else {
        pending = std::make_shared<PendingOpen>();
        // Entered before runOpen starts: the coroutine runs at once and may finish without
        // suspending, and its erase has to find this entry.
        pending_.insert_or_assign(id, pending);
        fireAndForget(runOpen(id, pending));
    }
    const Deferred<ProjectDocumentPtr> result = pending->result;
    auto doc = co_await result;
    co_return doc;
}

QCoro::Task<void> ProjectDocumentRegistry::runOpen(std::string id, PendingOpenPtr pending) {
    auto self = shared_from_this();
    try {
        auto opening = openDocument(id, pending);
        auto doc = co_await std::move(opening);
        pending->result.resolve(std::move(doc));
    } catch (...) {
        // The exception goes to the waiters through the shared result, as nobody awaits this
        // coroutine.
        pending->result.reject(std::current_exception());
    }
    // A newer attempt may have replaced a doomed one under this id, so only this attempt's own
    // entry is removed.
    if (const auto it = pending_.find(id); it != pending_.end() && it->second == pending)
        pending_.erase(it);
}

QCoro::Task<ProjectDocumentPtr> ProjectDocumentRegistry::openDocument(std::string id,
                                                                      PendingOpenPtr pending) {
    auto self = shared_from_this();
    // Wait until no close of the id is in flight: a retry may begin while an earlier close
    // settles, and building a document beside the one it closes would make two.
    while (!pending->doomed && !findOpen(id)) {
        const auto it = closing_.find(id);
        if (it == closing_.end()) break;
        const Deferred<CloseOutcome> closed = it->second->outcome;
        co_await closed;
    }
    if (pending->doomed) throw std::runtime_error("open of " + id + " was cancelled by a close");
    // A close that failed kept its document: never a second live one for the id.
    if (auto retained = findOpen(id)) co_return retained;

    const ProjectId projectId = asProjectId(id);
    auto doc = ProjectDocument::create(projectId, makeChildren_(projectId),
                                       makeOpts_ ? makeOpts_(projectId) : ProjectDocumentOpts{});
    const ProjectPhase phase = co_await doc->open();
    if (phase != ProjectPhase::Open) throw std::runtime_error("could not open project " + id);
    // Doomed while loading: the close that doomed it tears it down.
    if (!pending->doomed) open_.emplace_back(id, doc);
    // Returned even when doomed, because closeDoomedOpen awaits this same result to get the
    // document it must close.
    co_return doc;
}

Deferred<CloseOutcome> ProjectDocumentRegistry::recordClose(const std::string& id,
                                                            QCoro::Task<CloseOutcome> work) {
    auto close = std::make_shared<CloseInFlight>();
    // The work passed in has already run up to its first suspension. The entry goes in before
    // runClose starts, since that may finish at once and must find it to erase.
    closing_.insert_or_assign(id, close);
    fireAndForget(runClose(id, std::move(work), close));
    return close->outcome;
}

QCoro::Task<void> ProjectDocumentRegistry::runClose(std::string id, QCoro::Task<CloseOutcome> work,
                                                    CloseInFlightPtr close) {
    auto self = shared_from_this();
    CloseOutcome outcome{false};
    try {
        outcome = co_await std::move(work);
    } catch (...) {
        outcome = CloseOutcome{false};
    }
    // Erased before the outcome resolves, so openDocument and whenIdle do not find this finished
    // close when they look at the map again. The pointer test spares the entry of a later close.
    if (const auto it = closing_.find(id); it != closing_.end() && it->second == close)
        closing_.erase(it);
    close->outcome.resolve(outcome);
}

QCoro::Task<CloseOutcome> ProjectDocumentRegistry::settle(std::string id, ProjectDocumentPtr doc,
                                                          bool discard) {
    auto self = shared_from_this();
    // No longer open the instant its close starts, but still the authority: a commit during
    // the close meets its closing gate, never the folder lock.
    removeOpen(id, doc);
    closingDocs_.insert_or_assign(id, doc);
    CloseOutcome outcome{false};
    try {
        if (discard) {
            auto discarding = doc->discardClose();
            co_await std::move(discarding);
        } else {
            auto closing = doc->close();
            outcome = co_await std::move(closing);
        }
    } catch (...) {
        outcome = CloseOutcome{false};
    }
    // A discarded document ends closed whatever its teardown did.
    if (discard) outcome = CloseOutcome{true};
    // A failed close puts the document back so the close can be tried again; the lookup prevents a
    // second entry under the id.
    if (!outcome.ok && !findOpen(id)) open_.emplace_back(id, doc);
    if (const auto it = closingDocs_.find(id); it != closingDocs_.end() && it->second == doc)
        closingDocs_.erase(it);
    co_return outcome;
}

// Lets the load run to its end instead of interrupting it, then closes what it produced. With no
// document from the load and none kept from before, there is nothing to close and the result is
// ok.
QCoro::Task<CloseOutcome> ProjectDocumentRegistry::closeDoomedOpen(std::string id,
                                                                   PendingOpenPtr pending) {
    auto self = shared_from_this();
    ProjectDocumentPtr doc;
    try {
        const Deferred<ProjectDocumentPtr> opened = pending->result;
        doc = co_await opened;
    } catch (...) {
        doc = nullptr;
    }
    // The open failed or was cancelled: a document an earlier failed close kept is the one
    // to close now.
    if (!doc) doc = findOpen(id);
    if (!doc) co_return CloseOutcome{true};
    auto settling = settle(id, doc, false);
    const CloseOutcome outcome = co_await std::move(settling);
    co_return outcome;
}

QCoro::Task<CloseOutcome> ProjectDocumentRegistry::closeOrDiscard(std::string id, bool discard) {
    auto self = shared_from_this();
    Deferred<CloseOutcome> closed;
    if (auto doc = findOpen(id)) {
        // Calling settle takes the document out of open_ before this coroutine first waits, so a
        // second close of the id joins the recorded one below.
        closed = recordClose(id, settle(id, doc, discard));
    } else if (const auto it = pending_.find(id);
               !discard && it != pending_.end() && !it->second->doomed) {
        // Set before the close starts, because openDocument reads the flag after its waits to
        // decide whether to stop or publish. Another close arriving now sees the flag and shares
        // the close in flight.
        it->second->doomed = true;
        closed = recordClose(id, closeDoomedOpen(id, it->second));
    } else if (const auto inFlight = closing_.find(id); inFlight != closing_.end()) {
        closed = inFlight->second->outcome;
    } else {
        // An id with nothing to close counts as closed, so repeating a finished close succeeds.
        co_return CloseOutcome{true};
    }
    const CloseOutcome outcome = co_await closed;
    co_return outcome;
}

bool ProjectDocumentRegistry::cancelClose(const std::string& id) {
    // Looks only among open documents, which include one put back by a failed close; while a
    // document is still settling the answer is false.
    const auto doc = findOpen(id);
    return doc && doc->cancelClose();
}

QCoro::Task<CloseOutcome> ProjectDocumentRegistry::whenIdle() {
    auto self = shared_from_this();
    bool ok = true;
    // A repeated close replaces the entry under its id, so look again after each round.
    while (!closing_.empty()) {
        // Copied out first, because closes erase their map entries while this coroutine waits,
        // which would break iteration over the map.
        std::vector<Deferred<CloseOutcome>> inFlight;
        for (const auto& [id, close] : closing_) inFlight.push_back(close->outcome);
        for (const auto& close : inFlight) {
            const CloseOutcome outcome = co_await close;
            // The wait comes before the test, so an early failure does not skip the remaining
            // closes. One failure keeps the answer false even if a retry succeeds in a later
            // round.
            ok = ok && outcome.ok;
        }
    }
    co_return CloseOutcome{ok};
}

}  // namespace reelmint
