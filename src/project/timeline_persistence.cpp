/*
 * Moves timelines between memory and their JSON file, doing the parsing and serialising on the
 * pool. Loads answer from an open document's session when there is one, and otherwise read the
 * file with retries. Saves of a session form a loop: scheduleTimelinePersist queues persistOnce on
 * the autosave, and a failed write either queues it again with a higher attempt or hands over to a
 * recovery timer, whose shot starts again from attempt 0. The timers sit in one map keyed by
 * folder, where an entry means that a shot is still pending.
 */
#include "project/timeline_persistence.h"

#include <QObject>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "lib/json.h"
#include "lib/paths.h"
#include "project/project_notice_hook.h"
#include "storage/project_key.h"
#include "storage/project_session.h"
#include "timeline/commit/canonical.h"
#include "timeline/commit/timeline_change.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {

namespace {

// Works on a copy of the seam's value, so the defaults filled in here never reach the seam, and a
// test may install just one of the two.
TimelineTimers timers() {
    TimelineTimers t = timelineTimersSeam().get();
    if (!t.sleep) t.sleep = [](std::chrono::milliseconds delay) { return sleepFor(delay); };
    if (!t.singleShot) t.singleShot = qtSingleShot;
    return t;
}

QCoro::Task<void> pause(int ms) {
    auto sleeping = timers().sleep(std::chrono::milliseconds(ms));
    co_await std::move(sleeping);
}

// Runs on the pool: parse and fill what an older or hand-written file may lack.
TimelinePtr parseCanonical(const std::string& text) {
    // Bad JSON throws a plain runtime_error, which readTimelineFile retries; valid JSON of the
    // wrong shape throws the type it passes straight on.
    std::optional<Json> parsed = parseJson(text);
    if (!parsed) throw std::runtime_error("timeline.json is not valid JSON");
    TimelinePtr timeline = Timeline::fromJson(std::move(*parsed));
    if (!timeline) throw TimelineNotObjectError();
    canonicalizeTimeline(timeline);
    return timeline;
}

// One recovery timer per project folder. The context object is the timer: destroying it
// cancels the shot.
std::map<std::string, std::unique_ptr<QObject>>& recoveryTimers() {
    static std::map<std::string, std::unique_ptr<QObject>> timers;
    return timers;
}

void startWriteRecovery(const ProjectStorePtr& store, const ProjectDocumentPtr& doc) {
    const std::string key = projectDirKey(store->projectDir());
    auto& all = recoveryTimers();
    if (all.contains(key)) return;
    notifyProjectNotice(WRITE_RECOVERY_NOTICE);
    QObject* context = all.emplace(key, std::make_unique<QObject>()).first->second.get();
    // Weak, so a waiting timer does not keep a closed document alive.
    std::weak_ptr<ProjectDocument> weak = doc;
    timers().singleShot(std::chrono::milliseconds(RECOVERY_MS), context,
                        [key, context, store, weak] {
                            // The key alone is not enough: after a cancel and a new start, the
                            // same key holds another timer's context, which this shot must not
                            // consume.
                            auto& live = recoveryTimers();
                            const auto it = live.find(key);
                            if (it == live.end() || it->second.get() != context) return;
                            // Not deleted inside its own shot.
                            it->second.release()->deleteLater();
                            // Erased before the save is queued again, because startWriteRecovery
                            // returns early while the key is present and the next failure could
                            // not start a new wait.
                            live.erase(it);
                            const auto doc = weak.lock();
                            if (!doc || !store->sessionLive()) return;
                            rearmTimelinePersist(store, doc);
                        });
}

// With three retries, attempts 0, 1 and 2 each queue another save when they fail, and a failing
// attempt 3 goes to recovery: four writes in all.
QCoro::Task<void> persistOnce(ProjectStorePtr store, std::weak_ptr<ProjectDocument> weak,
                              int attempt) {
    const ProjectDocumentPtr doc = weak.lock();
    if (!doc) co_return;
    const std::shared_ptr<TimelineSession> session = doc->timeline();
    if (!session) co_return;
    // Taken together, before any await: the revision marked clean must be the one written.
    const std::uint64_t revision = session->revision();
    TimelinePtr snapshot = session->current();
    bool written = false;
    try {
        written = co_await writeTimelineToDisk(store, std::move(snapshot));
    } catch (...) {
        // A throw counts the same as a refused write, so both reach the retry decision below.
        written = false;
    }
    if (written) session->markSaved(revision);
    // Sends the session's current timeline, not the one written, and asks for the dirty flag only
    // after markSaved: an edit may have arrived during the write.
    emitTimelineChange(session->current(),
                       written ? TIMELINE_CHANGE_SAVED : TIMELINE_CHANGE_SAVE_FAILED,
                       store->projectDir(), session->isDirty());
    if (written) {
        // Once the changes are on disk the recovery notice is no longer true.
        withdrawProjectNotice(WRITE_RECOVERY_NOTICE);
        co_return;
    }
    if (!store->sessionLive() || !session->isDirty()) co_return;
    if (attempt < MAX_PERSIST_RETRIES) {
        // Waited inside the save job, so a close's flush waits for the retry too.
        co_await pause(PERSIST_RETRY_STEP_MS * (attempt + 1));
        // Asked again because the project may have closed, or the session become clean, during the
        // pause.
        if (session->isDirty() && store->sessionLive())
            scheduleTimelinePersist(store, doc, attempt + 1);
        co_return;
    }
    startWriteRecovery(store, doc);
}

}  // namespace

std::string timelinePath(std::string_view projectDir) {
    return joinPath(projectDir, INTERNAL_DIR, "timeline.json");
}

Seam<TimelineTimers>& timelineTimersSeam() {
    static Seam<TimelineTimers> seam;
    return seam;
}

// Four attempts with waits of 15, 30 and 45 ms between them, so a lasting failure is reported
// after at least 90 ms.
QCoro::Task<TimelinePtr> readTimelineFile(ProjectStorePtr store) {
    const std::string path = timelinePath(store->projectDir());
    std::exception_ptr last;
    for (int attempt = 0; attempt < LOAD_RETRIES; ++attempt) {
        if (attempt > 0) co_await pause(LOAD_RETRY_STEP_MS * attempt);
        try {
            std::string text = co_await store->readText(path);
            auto parse = [text = std::move(text)] { return parseCanonical(text); };
            TimelinePtr timeline = co_await runInPool(std::move(parse));
            co_return timeline;
        } catch (const TimelineNotObjectError&) {
            throw;
        } catch (...) {
            last = std::current_exception();
        }
    }
    // Reached only when every attempt has thrown, so `last` is set as long as LOAD_RETRIES is at
    // least 1; rethrowing a null exception_ptr is undefined.
    std::rethrow_exception(last);
}

QCoro::Task<TimelinePtr> loadTimeline(ProjectStorePtr store) {
    if (const ProjectDocumentPtr doc =
            asProjectDocument(findMutationAuthority(store->projectDir())))
        if (const std::shared_ptr<TimelineSession>& session = doc->timeline())
            co_return TimelinePtr(session->current());
    TimelinePtr timeline = co_await readTimelineFile(std::move(store));
    co_return timeline;
}

QCoro::Task<bool> writeTimelineToDisk(ProjectStorePtr store, TimelinePtr timeline) {
    auto serialize = [timeline = std::move(timeline)]() mutable {
        canonicalizeTimeline(timeline);
        return serializeTimeline(*timeline);
    };
    std::string text = co_await runInPool(std::move(serialize));
    std::string path = timelinePath(store->projectDir());
    // Nothing lands in a project the user has left.
    WriteGuard live = [store] { return store->sessionLive(); };
    auto writing = store->writeProjectText(std::move(path), std::move(text), std::move(live));
    const bool written = co_await std::move(writing);
    co_return written;
}

QCoro::Task<bool> saveTimeline(ProjectStorePtr store, TimelinePtr timeline) {
    const bool written = co_await writeTimelineToDisk(store, timeline);
    if (written) {
        // The write canonicalised through its own pointer on the pool; doing it here too makes the
        // announced timeline match the file.
        canonicalizeTimeline(timeline);
        emitTimelineChange(timeline, TIMELINE_CHANGE_ENGINE, store->projectDir());
    }
    co_return written;
}

void scheduleTimelinePersist(ProjectStorePtr store, ProjectDocumentPtr doc, int attempt) {
    if (!doc->timeline()) return;
    // The job is held by the document's own autosave, where a strong pointer could keep the
    // document alive through itself.
    std::weak_ptr<ProjectDocument> weak = doc;
    AutosaveController::Save save = [store = std::move(store), weak, attempt] {
        return persistOnce(store, weak, attempt);
    };
    doc->autosave()->schedule(std::move(save));
}

void rearmTimelinePersist(ProjectStorePtr store, ProjectDocumentPtr doc) {
    const std::shared_ptr<TimelineSession>& session = doc->timeline();
    // A clean session queues nothing, which also ends the recovery loop when its shot finds no
    // unsaved edits.
    if (session && session->isDirty()) scheduleTimelinePersist(std::move(store), std::move(doc));
}

// Does nothing when no timer is waiting, so it may be called on any close.
void cancelWriteRecovery(std::string_view projectDir) {
    recoveryTimers().erase(projectDirKey(projectDir));
}

// False also while the save started by a shot is running, since the entry is gone by then; it does
// not mean that the changes are on disk.
bool hasWriteRecovery(std::string_view projectDir) {
    return recoveryTimers().contains(projectDirKey(projectDir));
}

Deferred<void> closeProjectSession(std::string projectDir) {
    return beginProjectClose(std::move(projectDir));
}

}  // namespace reelmint
