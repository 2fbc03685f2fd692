/*
 * Carries out timeline edits, undo, redo, restore and seeding as commits given to
 * runProjectMutation. Each public call wraps a coroutine that runs under the lease; for edits it
 * finds the document's session, changes it in memory and ends in committed(), which announces,
 * schedules the save and marks the context. Seeding writes the file directly instead. Edits and
 * history answer with Json records, also when the gate refuses, while seeding and restore throw on
 * bad data. The two InGate functions and overwriteTimeline take no lease themselves.
 */
#include "project/timeline_engine.h"

#include <exception>
#include <memory>
#include <regex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/paths.h"
#include "lib/tovel_error.h"
#include "project/errors.h"
#include "project/run_project_mutation.h"
#include "project/timeline_persistence.h"
#include "timeline/commit/canonical.h"
#include "timeline/commit/timeline_change.h"
#include "timeline/commit/timeline_diff.h"
#include "timeline/model/starter_timeline.h"
#include "timeline/model/validation.h"

namespace reelmint {

namespace {

Json failure(std::string error) {
    return Json{{"ok", false}, {"error", std::move(error)}};
}

std::string notWritten(const std::string& label) {
    return label + ": not written — the project was closed";
}

void announce(const ProjectStorePtr& store, const TimelineSession& session) {
    emitTimelineChange(session.current(), TIMELINE_CHANGE_ENGINE, store->projectDir(),
                       session.isDirty());
}

// Announce, save, and advance the document's revision: a commit that changed the timeline.
void committed(const ProjectStorePtr& store, const ProjectDocumentPtr& doc,
               const MutationContextPtr& ctx) {
    announce(store, *doc->timeline());
    scheduleTimelinePersist(store, doc);
    ctx->markCommitted();
}

// Gives the live session, or has the document make one from timeline.json on first use. Callers
// are already inside a lease, and they must ask the context again afterwards because this may
// suspend.
QCoro::Task<std::shared_ptr<TimelineSession>> sessionOf(ProjectStorePtr store,
                                                        ProjectDocumentPtr doc) {
    // No session yet, so this is the file.
    ProjectDocument::TimelineLoad load = [store] { return loadTimeline(store); };
    auto session = co_await doc->timelineSession(std::move(load));
    co_return session;
}

// The session of the document the lease belongs to, or the failure record of `label`.
struct LeasedSession {
    ProjectDocumentPtr doc;
    std::shared_ptr<TimelineSession> session;
    std::optional<Json> failure;
};

// On return either failure is set or session is usable, so callers test failure before they touch
// session. A commit that may no longer go ahead leaves as an exception instead, for
// mutateOrNotWritten to turn into a record.
QCoro::Task<LeasedSession> leasedSession(ProjectStorePtr store, std::string label,
                                         MutationAuthorityPtr authority, MutationContextPtr ctx,
                                         std::string noDocument) {
    LeasedSession out;
    out.doc = asProjectDocument(authority);
    // Both are null when the commit ran on the folder-lock route; the document alone is null when
    // the authority is of another kind.
    if (!out.doc || !ctx) {
        out.failure = failure(std::move(noDocument));
        co_return out;
    }
    // Whatever the load throws becomes a record, so an unreadable file answers the caller with
    // text and the session stays unchanged.
    std::exception_ptr loadError;
    try {
        out.session = co_await sessionOf(store, out.doc);
    } catch (...) {
        loadError = std::current_exception();
    }
    if (loadError) {
        out.failure = failure(label + ": could not read timeline.json: " + errorText(loadError));
        co_return out;
    }
    // The load awaited: a supersede or stop that landed meanwhile still refuses.
    ctx->assertCanCommit();
    co_return out;
}

// runProjectMutation whose gate refusals become the "not written" record of `label`.
template <class Commit>
QCoro::Task<Json> mutateOrNotWritten(ProjectStorePtr store, std::string label, Commit commit,
                                     MutationOptions opts, std::string refusedLabel) {
    try {
        auto running =
            runProjectMutation(store->projectDir(), label, std::move(commit), std::move(opts));
        Json result = co_await std::move(running);
        co_return result;
    } catch (const std::exception& e) {
        // The test looks at the exception alone, so a rejection thrown inside the commit is
        // treated like one from before it began. Other errors go on to the caller.
        if (!isMutationRejected(e)) throw;
    }
    co_return failure(notWritten(refusedLabel));
}

QCoro::Task<Json> applyInLease(ProjectStorePtr store, std::string label, Mutate mutate,
                               MutationAuthorityPtr authority, MutationContextPtr ctx) {
    LeasedSession leased = co_await leasedSession(store, label, authority, ctx,
                                                  label + ": no open project for this store");
    if (leased.failure) co_return std::move(*leased.failure);
    TimelineTransitionResult result = leased.session->apply(label, mutate);
    // A refused edit returns its own record ahead of committed(), so nothing is announced, saved
    // or marked.
    if (!result.ok) co_return result.toJson();
    committed(store, leased.doc, ctx);
    co_return std::move(result.receipt);
}

// Thrown through the gesture's transaction by a refused step. Not a std::exception, so gesture
// work that catches those does not swallow it.
struct GestureStepRefused {
    // The refused step's own record, which becomes the answer of the whole gesture.
    Json failure;
};

// Runs all steps of a gesture inside one session transaction. The work is a plain function without
// awaits, so no other coroutine of this thread gets between its steps; it receives apply, which
// gives each step's receipt back for the next step to use.
QCoro::Task<Json> gestureInLease(ProjectStorePtr store, std::string label, GestureWork work,
                                 MutationAuthorityPtr authority, MutationContextPtr ctx) {
    LeasedSession leased = co_await leasedSession(store, label, authority, ctx,
                                                  label + ": no open project for this store");
    if (leased.failure) co_return std::move(*leased.failure);
    TimelineSession& session = *leased.session;
    // Kept to tell afterwards whether the work changed anything.
    const std::uint64_t revision = session.revision();
    const GestureApply apply = [&session](const std::string& stepLabel, const Mutate& mutate) {
        TimelineTransitionResult step = session.apply(stepLabel, mutate);
        // Leaves both the work and transaction() at once, so no later step runs on top of a
        // refused one.
        if (!step.ok) throw GestureStepRefused{step.toJson()};
        return std::move(step.receipt);
    };
    Json answer;
    try {
        answer = session.transaction(label, [&] { return work(apply); });
    } catch (GestureStepRefused& refused) {
        // The editor drops the steps it may have shown.
        announce(store, session);
        co_return std::move(refused.failure);
    }
    // With revision 7 before and 7 after, as when the work applied no step, the answer goes back
    // without a save or a mark; with 8 after, the change is committed once for the whole gesture.
    if (session.revision() != revision) committed(store, leased.doc, ctx);
    co_return answer;
}

// Moves the session one step, lets the library companion follow, commits, and then describes the
// difference in the receipt. The timeline goes first, and its move stands even when the companion
// fails.
QCoro::Task<Json> historyInLease(ProjectStorePtr store, bool undo, MutationAuthorityPtr authority,
                                 MutationContextPtr ctx) {
    const std::string label = undo ? "undo" : "redo";
    // Without an open document there is no history, so the answer reads the same as for an empty
    // one.
    LeasedSession leased = co_await leasedSession(store, label, authority, ctx,
                                                  undo ? "nothing to undo" : "nothing to redo");
    if (leased.failure) co_return std::move(*leased.failure);
    TimelineSession& session = *leased.session;
    // Taken before the move, because the diff at the end needs the timeline from both sides of it.
    const TimelinePtr before = session.current();
    const TimelineHistoryResult moved = undo ? session.undo() : session.redo();
    // A move that did not happen ends here, before any companion, save or mark.
    if (!moved.ok) co_return failure(moved.error);

    std::optional<std::string> warning;
    // Only a step that carries a tag has a library side to move; applyTaggedInGate is where a tag
    // is handed to the session.
    if (moved.tag) {
        std::exception_ptr companionError;
        try {
            auto companion = undo ? leased.doc->runCompositeUndo(*moved.tag, ctx)
                                  : leased.doc->runCompositeRedo(*moved.tag, ctx);
            // The bool is dropped on purpose: having no companion for the tag does not count as a
            // failure.
            co_await std::move(companion);
        } catch (...) {
            companionError = std::current_exception();
        }
        // The timeline has already moved, so a failed companion becomes a warning on an ok
        // receipt. An error record would tell the caller that nothing was undone or redone.
        if (companionError)
            warning = undo ? "undo: timeline reverted but the coupled library restore failed (" +
                                 errorText(companionError) + ") — retry or save to reconcile"
                           : "redo: timeline re-applied but the coupled library removal failed (" +
                                 errorText(companionError) + ") — retry or save to reconcile";
    }
    // Comes after the companion and also runs when that failed, since the timeline did change and
    // has to be saved.
    committed(store, leased.doc, ctx);

    Json receipt = Json::object();
    receipt["ok"] = true;
    if (undo) {
        receipt["undone"] = true;
        receipt["remaining_undo"] = moved.remainingUndo.value_or(0);
    } else {
        receipt["redone"] = true;
        receipt["remaining_redo"] = moved.remainingRedo.value_or(0);
    }
    // What came back, for the agent.
    Json delta = diffTimeline(before, session.current()).toJson();
    // The delta's keys go to the top level beside ok, where a key of the same name would replace
    // the value set above. The warning is added last, so it stands.
    for (auto& [key, value] : delta.items()) receipt[key] = std::move(value);
    if (warning) receipt["warning"] = *warning;
    co_return receipt;
}

QCoro::Task<Json> history(ProjectStorePtr store, bool undo) {
    const std::string label = undo ? "undo" : "redo";
    auto commit = [store, undo](MutationAuthorityPtr authority, MutationContextPtr ctx) {
        return historyInLease(store, undo, std::move(authority), std::move(ctx));
    };
    auto running = mutateOrNotWritten(store, label, std::move(commit), MutationOptions(), label);
    Json result = co_await std::move(running);
    co_return result;
}

QCoro::Task<bool> replaceInLease(ProjectStorePtr store, TimelinePtr timeline,
                                 MutationAuthorityPtr authority, MutationContextPtr ctx) {
    const ProjectDocumentPtr doc = asProjectDocument(authority);
    // Without a document there is no session to install into, so the answer is false and the file
    // is left alone.
    if (!doc || !ctx) co_return false;
    // The old timeline has to load first, as replace() works on a session. On a document without
    // one this reads timeline.json, and a file that cannot be read makes the restore throw.
    const std::shared_ptr<TimelineSession> session = co_await sessionOf(store, doc);
    ctx->assertCanCommit();
    const TimelineHistoryResult replaced = session->replace(std::move(timeline));
    if (!replaced.ok)
        throw std::runtime_error("refusing to restore an invalid timeline snapshot — " +
                                 replaced.error);
    committed(store, doc, ctx);
    co_return true;
}

// Serves both routes of runProjectMutation, which is why the context may be null here and is
// tested before the mark.
QCoro::Task<void> ensureInLease(ProjectStorePtr store, MutationContextPtr ctx) {
    const bool present = co_await store->exists(timelinePath(store->projectDir()));
    // The presence of the file is enough; what it holds is not looked at here.
    if (present) co_return;
    const bool written = co_await saveTimeline(store, emptyTimeline());
    // A save that wrote nothing answers false instead of throwing. The caller was promised a file,
    // so this turns it into an error.
    if (!written)
        throw std::runtime_error("could not create timeline.json — the project was closed");
    if (ctx) ctx->markCommitted();
}

// Saves that a kill cut short leave their temp sibling behind; nothing else would ever
// remove it.
bool isTimelineTemp(const std::string& name) {
    // The whole name must match: timeline.tmp-a1b2c3.json does, while timeline.json and
    // timeline.tmp-A1B2C3.json do not. The pattern is static, so it is built once.
    static const std::regex pattern(R"(timeline\.tmp-[0-9a-z]{6}\.json)");
    return std::regex_match(name, pattern);
}

// Callers come here only after their own seed was awaited, because the temp file of a save in
// progress would match the same pattern.
QCoro::Task<void> removeTimelineTemps(ProjectStorePtr store) {
    // A file system that cannot remove is not even listed.
    if (!store->fsForProjectRegistry()->has(FsCapability::Remove)) co_return;
    const std::string internals = joinPath(store->projectDir(), INTERNAL_DIR);
    try {
        const std::vector<DirEntry> entries = co_await store->readDir(internals);
        for (const DirEntry& entry : entries)
            if (!entry.isDirectory && isTimelineTemp(entry.name))
                co_await store->remove(joinPath(internals, entry.name));
    } catch (...) {
        // Best effort: a leftover costs space, never data.
    }
}

QCoro::Task<void> seed(ProjectStorePtr store, TimelinePtr timeline, MutationContextPtr ctx) {
    const bool written = co_await saveTimeline(store, std::move(timeline));
    if (!written)
        throw std::runtime_error("could not seed the starter timeline — the project was closed");
    if (ctx) ctx->markCommitted();
}

// Picks the first source that applies: the live session, a new starter when there is no file, or
// the file once it has been validated. An unreadable or malformed file throws before any write, so
// its content stays on disk.
QCoro::Task<TimelinePtr> ensureStarterInLease(ProjectStorePtr store, std::function<bool()> canWrite,
                                              MutationAuthorityPtr authority,
                                              MutationContextPtr ctx) {
    // A live session is the authority, already checked when it went live.
    if (const ProjectDocumentPtr doc = asProjectDocument(authority))
        if (const std::shared_ptr<TimelineSession>& session = doc->timeline())
            co_return TimelinePtr(session->current());
    // An empty canWrite counts as permission. The answer is taken once and holds for the whole
    // call; when it is no, the caller still gets the same timeline with its starter tracks, but
    // only in memory.
    const bool writable = !canWrite || canWrite();

    const bool present = co_await store->exists(timelinePath(store->projectDir()));
    if (!present) {
        TimelinePtr starter = emptyTimeline()->withTracks(starterTracks());
        if (writable) {
            co_await seed(store, starter, ctx);
            co_await removeTimelineTemps(store);
        }
        co_return starter;
    }

    // A read failure propagates: a file that could not be read now is never seeded over.
    TimelinePtr timeline;
    try {
        // Only a file that is not an object gets the message below; other load errors pass through
        // unchanged.
        timeline = co_await loadTimeline(store);
    } catch (const TimelineNotObjectError&) {
        throw std::runtime_error(
            "timeline.json is not a timeline object; refusing to overwrite it");
    }
    // The lambda holds its own pointer, so the timeline stays alive while the pool works on it.
    auto check = [timeline] { return validateTimelineShared(timeline); };
    const std::vector<std::string> messages = co_await runInPool(std::move(check));
    // Must come before the test for missing tracks, or a malformed file without tracks would be
    // overwritten by the seed below.
    if (!messages.empty())
        throw std::runtime_error("timeline.json is malformed; refusing to overwrite it — " +
                                 joinMessages(messages, QUOTED_VALIDATION_MESSAGES));
    // A valid file may still have no tracks, such as one that ensureTimeline made. The starter
    // tracks are added to the loaded timeline, not to a new empty one.
    if (timeline->tracks().empty()) {
        timeline = timeline->withTracks(starterTracks());
        if (writable) co_await seed(store, timeline, ctx);
    }
    if (writable) co_await removeTimelineTemps(store);
    co_return timeline;
}

}  // namespace

QCoro::Task<Json> applyOp(ProjectStorePtr store, std::string label, Mutate mutate,
                          std::optional<MutationOrigin> origin, AbortSignalPtr signal) {
    // Copies of the store, label and function travel with the commit, which may run only after a
    // wait for the gate. The label names both the request to the gate and the step in the session.
    auto commit = [store, label, mutate](MutationAuthorityPtr authority, MutationContextPtr ctx) {
        return applyInLease(store, label, mutate, std::move(authority), std::move(ctx));
    };
    MutationOptions opts{std::move(origin), std::move(signal)};
    auto running = mutateOrNotWritten(store, label, std::move(commit), std::move(opts), label);
    Json result = co_await std::move(running);
    co_return result;
}

// Takes the same path as applyOp, but the single lease covers the whole gesture instead of one
// edit.
QCoro::Task<Json> runGesture(ProjectStorePtr store, std::string label, GestureWork work,
                             std::optional<MutationOrigin> origin, AbortSignalPtr signal) {
    auto commit = [store, label, work](MutationAuthorityPtr authority, MutationContextPtr ctx) {
        return gestureInLease(store, label, work, std::move(authority), std::move(ctx));
    };
    MutationOptions opts{std::move(origin), std::move(signal)};
    auto running = mutateOrNotWritten(store, label, std::move(commit), std::move(opts), label);
    Json result = co_await std::move(running);
    co_return result;
}

QCoro::Task<Json> doUndo(ProjectStorePtr store) {
    return history(std::move(store), true);
}

QCoro::Task<Json> doRedo(ProjectStorePtr store) {
    return history(std::move(store), false);
}

QCoro::Task<bool> replaceTimeline(ProjectStorePtr store, TimelinePtr timeline) {
    auto commit = [store, timeline](MutationAuthorityPtr authority, MutationContextPtr ctx) {
        return replaceInLease(store, timeline, std::move(authority), std::move(ctx));
    };
    try {
        auto running = runProjectMutation(store->projectDir(), "restore", std::move(commit));
        const bool installed = co_await std::move(running);
        co_return installed;
    } catch (const std::exception& e) {
        // A refusal by the gate ends as false, the same answer as having no open document; an
        // invalid snapshot still throws.
        if (!isMutationRejected(e)) throw;
    }
    co_return false;
}

// The authority is ignored, so even with an open document it is the file on disk that counts.
// Refusals by the gate are not turned into a record here and reach the caller as exceptions.
QCoro::Task<void> ensureTimeline(ProjectStorePtr store) {
    auto commit = [store](MutationAuthorityPtr, MutationContextPtr ctx) {
        return ensureInLease(store, std::move(ctx));
    };
    auto running = runProjectMutation(store->projectDir(), "ensure_timeline", std::move(commit));
    co_await std::move(running);
}

QCoro::Task<TimelinePtr> ensureStarterTimeline(ProjectStorePtr store,
                                               std::function<bool()> canWrite) {
    // canWrite travels into the commit and is asked there, so it tells the state at the time the
    // lease is held, not at the time of the call.
    auto commit = [store, canWrite](MutationAuthorityPtr authority, MutationContextPtr ctx) {
        return ensureStarterInLease(store, canWrite, std::move(authority), std::move(ctx));
    };
    auto running = runProjectMutation(store->projectDir(), "ensure_starter", std::move(commit));
    TimelinePtr timeline = co_await std::move(running);
    co_return timeline;
}

// For a caller that already holds the lease. It takes no context, so marking the commit is left to
// that caller, unlike in committed(). The tag stays with the step, for revertTaggedInGate and for
// the companion on undo.
QCoro::Task<TimelineTransitionResult> applyTaggedInGate(ProjectStorePtr store,
                                                        ProjectDocumentPtr doc, std::string label,
                                                        Mutate mutate, std::string tag) {
    const std::shared_ptr<TimelineSession> session = co_await sessionOf(store, doc);
    TimelineTransitionResult result = session->apply(label, mutate, std::move(tag));
    if (result.ok) {
        announce(store, *session);
        scheduleTimelinePersist(store, doc);
    }
    co_return result;
}

bool revertTaggedInGate(const ProjectStorePtr& store, const ProjectDocumentPtr& doc,
                        const std::string& tag) {
    const std::shared_ptr<TimelineSession>& session = doc->timeline();
    // Reads the session without loading one, since without a session nothing was applied that
    // could be taken back. The tag must fit the last apply; otherwise the answer is false and
    // nothing is announced or saved.
    if (!session || !session->revertLastApply(tag)) return false;
    announce(store, *session);
    scheduleTimelinePersist(store, doc);
    return true;
}

// Writes the file without asking for a lease or looking at a live session, so holding off other
// writers is up to the caller. An invalid timeline throws, while a save that wrote nothing comes
// back as false.
QCoro::Task<bool> overwriteTimeline(ProjectStorePtr store, TimelinePtr timeline) {
    // An invalid timeline.json makes the project refuse to open: never write one.
    const std::vector<std::string> messages = canonicalizeAndValidate(timeline);
    if (!messages.empty())
        throw std::runtime_error("refusing to write an invalid timeline — " +
                                 joinMessages(messages, QUOTED_VALIDATION_MESSAGES));
    const bool written = co_await saveTimeline(std::move(store), std::move(timeline));
    co_return written;
}

}  // namespace reelmint
