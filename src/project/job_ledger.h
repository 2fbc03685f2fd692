// The durable record of long jobs a project started (paid generations, exports) in
// internals/jobs.json, so that every job reaches exactly one visible end even across a crash
// or a quit: a job is written as running before its work starts, and a running job left by
// an earlier launch of the application is settled as interrupted when the ledger opens.
//
// One ledger per project folder per process (a second instance would race the first); the
// per-folder cache that keeps it lives with the generation jobs. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/async.h"
#include "lib/json.h"
#include "storage/project_store_access.h"

namespace reelmint {

// Terminal records kept per project; running records are never cut.
inline constexpr std::size_t KEEP_TERMINAL = 50;

// This launch of the application. A running record of any other launch cannot still be
// alive: its work died with that process.
extern const std::string APP_SESSION;

// The error given to a job that an earlier launch left running.
inline constexpr const char* INTERRUPTED_ERROR =
    "the app closed before this finished; it may still have been charged";

enum class JobKind { Generation, Export };
enum class JobStatus { Running, Done, Failed, Interrupted };

const char* jobKindText(JobKind kind);        // "generation", "export"
const char* jobStatusText(JobStatus status);  // "running", "done", "failed", "interrupted"

// One record as stored. A field of the wrong type (or an unknown kind or status) reads as
// absent; the stored record itself is kept as it stands.
struct JobRecord {
    std::string id;
    std::optional<JobKind> kind;
    std::string tool;   // the tool that started it ("generate_video", "export", ...)
    std::string label;  // a short summary for the completion note ("the export a.mp4")
    std::optional<JobStatus> status;
    std::optional<std::vector<std::string>> mediaRefs;  // placeholder media the job fills
    std::optional<std::string> error;
    std::optional<std::int64_t> startedAt;  // epoch milliseconds
    std::optional<std::int64_t> endedAt;
    std::string session;  // the launch that recorded it
};

struct NewJob {
    JobKind kind = JobKind::Generation;
    std::string tool;
    std::string label;
    std::optional<std::vector<std::string>> mediaRefs;
};

struct JobPatch {
    JobStatus status = JobStatus::Done;  // Done, Failed or Interrupted
    std::optional<std::string> error;
    std::optional<std::vector<std::string>> mediaRefs;
};

// Epoch milliseconds.
using EpochClock = std::function<std::int64_t()>;
std::int64_t systemEpochMs();

// internals/jobs.json of the folder.
std::string jobsPath(std::string_view projectDir);

class JobLedger : public std::enable_shared_from_this<JobLedger> {
public:
    // Reads the ledger and settles as interrupted what an earlier launch left running,
    // writing the file before it gives the ledger when anything changed. A missing file
    // starts empty; a corrupt one is moved aside and starts empty; a file that is there but
    // cannot be read throws the fs error and is left alone, since replacing it would erase
    // the record of jobs that may have been charged. Safe to share through a single-flight
    // wrapper: it touches no process-wide state.
    static QCoro::Task<std::shared_ptr<JobLedger>> open(ProjectStorePtr store,
                                                        EpochClock clock = systemEpochMs);

    // Records a running job and gives its id once the write was attempted, so the record is
    // on disk before the paid call or the encode starts. A failed write does not fail it.
    QCoro::Task<std::string> begin(NewJob job);

    // True when the record was running and is now settled (and its write attempted). An
    // unknown id or a record already ended gives false and writes nothing: a late
    // completion never reopens a job that was closed meanwhile.
    QCoro::Task<bool> settle(std::string id, JobPatch patch);

    // Running records first in the order they began, then the ended ones, most recently
    // ended first.
    std::vector<JobRecord> list() const;
    std::vector<JobRecord> running() const;
    std::vector<JobRecord> interrupted() const;

    JobLedger(const JobLedger&) = delete;
    JobLedger& operator=(const JobLedger&) = delete;

private:
    JobLedger(ProjectStorePtr store, EpochClock clock, Json file, std::vector<Json> records);

    // Ends the record at `index` in memory; it becomes the most recently ended one.
    void end(std::size_t index, const JobPatch& patch);
    // Running records in order, then the ended ones newest first, cut to KEEP_TERMINAL.
    void arrange();
    Json fileJson() const;
    // Queues one write of the whole ledger behind the earlier ones; never throws.
    QCoro::Task<void> persist();

    ProjectStorePtr store_;
    EpochClock clock_;
    std::string path_;
    Json file_;  // the file's root object as read, for the keys this code does not know
    std::vector<Json> records_;
    Deferred<void> tail_;  // settles when the last queued write has settled
};

using JobLedgerPtr = std::shared_ptr<JobLedger>;

}  // namespace reelmint
