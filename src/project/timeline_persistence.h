// The timeline's file, internals/timeline.json: reading it (with quick retries for a file
// caught mid-replace), writing it atomically for a live session only, and the saves of an
// open document's timeline session, which run off the commit path on the document's
// autosave: a failed save is retried after 20, 40 and 60 ms, and after that a recovery loop
// tries again every five seconds, with a project notice, until a save lands or the project
// closes. The edits stay in memory meanwhile. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/async.h"
#include "lib/seam.h"
#include "project/job_notes.h"
#include "project/project_document.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// Read attempts of the timeline file; the waits between them are 15 × the attempt number.
inline constexpr int LOAD_RETRIES = 4;
inline constexpr int LOAD_RETRY_STEP_MS = 15;
// Retries after a failed save; the waits before them are 20 × the retry number.
inline constexpr int MAX_PERSIST_RETRIES = 3;
inline constexpr int PERSIST_RETRY_STEP_MS = 20;
// The pause of the recovery loop once the quick retries are spent.
inline constexpr int RECOVERY_MS = 5000;

inline constexpr const char* WRITE_RECOVERY_NOTICE =
    "Can't reach this project's folder, so your changes are unsaved. They are safe in the app "
    "— reconnect the drive and they will save themselves.";

// <project folder>/internals/timeline.json
std::string timelinePath(std::string_view projectDir);

// The file holds JSON that is not an object: nothing a retry would change.
class TimelineNotObjectError : public std::runtime_error {
public:
    TimelineNotObjectError() : std::runtime_error("timeline.json is not a timeline object") {}
};

// The waits of the engine: the retry pauses of loads and saves, and the recovery timer.
// Tests install their own.
struct TimelineTimers {
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;
    SingleShotTimer singleShot;
};
Seam<TimelineTimers>& timelineTimersSeam();

// The project's timeline: the open document's live snapshot when its session exists (it is
// immutable, so nobody can change it through what they are given), else the file, read,
// parsed and canonicalised, with the file's read retried. Throws the last read or parse
// error, or TimelineNotObjectError at once.
QCoro::Task<TimelinePtr> loadTimeline(ProjectStorePtr store);

// The file alone, as loadTimeline reads it.
QCoro::Task<TimelinePtr> readTimelineFile(ProjectStorePtr store);

// Canonicalises and writes the timeline through the store's atomic write, guarded by the
// store's session: false (and nothing written) once that session has ended. The text is
// made on the pool.
QCoro::Task<bool> writeTimelineToDisk(ProjectStorePtr store, TimelinePtr timeline);

// writeTimelineToDisk, then, only if written, an "engine" change for the folder. For writes
// without a session: seeding, ensureTimeline, overwriteTimeline.
QCoro::Task<bool> saveTimeline(ProjectStorePtr store, TimelinePtr timeline);

// Queues a save of the document's session on its autosave. `attempt` counts the retries
// already spent.
void scheduleTimelinePersist(ProjectStorePtr store, ProjectDocumentPtr doc, int attempt = 0);

// A fresh save with the full retry budget, when the session is dirty (the close's Retry
// save, the recovery loop).
void rearmTimelinePersist(ProjectStorePtr store, ProjectDocumentPtr doc);

// Drops the project's recovery timer (the document closes).
void cancelWriteRecovery(std::string_view projectDir);
// Whether the project's recovery timer runs.
bool hasWriteRecovery(std::string_view projectDir);

// Ends the project's editing session (its stores' pending writes are abandoned) and gives
// the drain of its folder lock.
Deferred<void> closeProjectSession(std::string projectDir);

}  // namespace reelmint
