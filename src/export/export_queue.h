// The application's export queue: one encode at a time across every project, each written
// to a staging sibling renamed onto its destination only when complete, recorded in the
// project's job ledger and reported through the job notes. A destination stays reserved
// from the moment an export checks it until its job settles, so two exports never write one
// file. It outlives projects and turns; each job's own controller is the only signal its
// encode sees. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/abort.h"
#include "lib/listeners.h"
#include "project/job_ledger.h"
#include "project/job_notes.h"
#include "storage/project_store_access.h"
#include "timeline/render/ffmpeg_progress.h"

namespace reelmint {

inline constexpr std::string_view EXPORT_CANCELLED = "export cancelled";

struct ExportRunOutcome {
    std::vector<std::string> warnings;
};

using ExportProgressFn = std::function<void(const RenderProgress&)>;

struct ExportSpec {
    ProjectStorePtr store;
    std::string destPath;   // reserved until the job settles
    std::string stagePath;  // where the encode writes; destPath when the store cannot rename
    std::string filename;   // shown to the user and the model
    // The encode; throws with the message on failure.
    std::function<QCoro::Task<ExportRunOutcome>(AbortSignalPtr, ExportProgressFn)> run;
};

struct ExportSubmission {
    std::string jobId;
    int queuePosition = 0;  // exports ahead of this one
};

struct QueuedExport {
    std::string jobId;
    std::string filename;
    std::string state;  // "running" or "queued"
};

struct ExportQueueDeps {
    std::function<QCoro::Task<JobLedgerPtr>(ProjectStorePtr)> openLedger;
    std::function<void(std::string_view projectDir, SettledJob job)> notify;
};

// The project's ledger through the per-folder cache, and the process's job notes.
ExportQueueDeps defaultExportQueueDeps();

// "saved as <filename>", with the warnings counted and listed.
std::string savedDetail(std::string_view filename, const std::vector<std::string>& warnings);

class ExportQueue {
public:
    explicit ExportQueue(ExportQueueDeps deps = defaultExportQueueDeps());
    ExportQueue(const ExportQueue&) = delete;
    ExportQueue& operator=(const ExportQueue&) = delete;

    // Checks and reserves in one step: false when the destination is already reserved.
    bool reserveDestination(std::string_view path);
    void releaseDestination(std::string_view path);
    bool isDestinationReserved(std::string_view path) const;

    // Records the job and queues its encode behind every earlier one; the destination is
    // reserved here unless the caller already holds it. A ledger that cannot be opened
    // releases the destination and throws.
    QCoro::Task<ExportSubmission> submitExport(ExportSpec request);
    // The unfinished jobs in submission order.
    std::vector<QueuedExport> listExports() const;
    // Aborts the job; false when it is unknown or already settled.
    bool cancelExport(std::string_view jobId);
    // True while an encode chain runs.
    bool busy() const { return draining_; }

    // Each progress record and each settlement, by job id.
    Listeners<std::string, RenderProgress>& progress() { return progress_; }
    Listeners<std::string, SettledJob>& settled() { return settled_; }

private:
    struct Job {
        std::string id;
        ExportSpec request;
        JobLedgerPtr ledger;
        AbortController controller;
    };
    using JobPtr = std::shared_ptr<Job>;

    QCoro::Task<void> drain();
    QCoro::Task<void> encode(JobPtr job);

    ExportQueueDeps deps_;
    std::set<std::string> reserved_;
    std::vector<JobPtr> jobs_;
    bool draining_ = false;
    Listeners<std::string, RenderProgress> progress_;
    Listeners<std::string, SettledJob> settled_;
};

// The application's queue.
ExportQueue& exportQueue();

QCoro::Task<ExportSubmission> submitExport(ExportSpec request);
std::vector<QueuedExport> listExports();
bool cancelExport(std::string_view jobId);
bool isDestinationReserved(std::string_view path);

}  // namespace reelmint
