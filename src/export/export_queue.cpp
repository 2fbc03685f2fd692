/*
 * Accepts exports from every project into one shared list and encodes them one after another. A
 * submission reserves its path, writes a ledger entry, appends a job and starts the drain loop if
 * none is running. The loop takes the front job until the list is empty, and it advances only
 * because each encode erases its own job. Cancelling merely signals a job, so its removal still
 * goes through encode.
 */
#include "export/export_queue.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "lib/async.h"
#include "lib/text.h"
#include "tools/generate/generation_jobs.h"

namespace reelmint {

namespace {

// Folds separators, trailing slashes and case so that spellings of one path collide:
// "C:\Out\A.mp4" and "c:/out/a.MP4/" both give "c:/out/a.mp4". A lone "/" is kept. Reserve,
// release and lookup must share this key, or a release would miss its entry.
std::string destinationKey(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    for (const char c : path) key.push_back(c == '\\' ? '/' : c);
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return toLower(key);
}

std::string exportLabel(std::string_view filename) {
    return "the export " + std::string(filename);
}

}  // namespace

ExportQueueDeps defaultExportQueueDeps() {
    return {openProjectJobs,
            [](std::string_view dir, SettledJob job) { notifyJobSettled(dir, std::move(job)); }};
}

// For "a.mp4" with warnings x and y this gives "saved as a.mp4 (2 warnings: x; y)".
std::string savedDetail(std::string_view filename, const std::vector<std::string>& warnings) {
    std::string detail = "saved as " + std::string(filename);
    if (warnings.empty()) return detail;
    detail += " (" + std::to_string(warnings.size()) +
              (warnings.size() == 1 ? " warning: " : " warnings: ");
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        if (i > 0) detail += "; ";
        detail += warnings[i];
    }
    return detail + ")";
}

ExportQueue::ExportQueue(ExportQueueDeps deps) : deps_(std::move(deps)) {}

bool ExportQueue::reserveDestination(std::string_view path) {
    return reserved_.insert(destinationKey(path)).second;
}

void ExportQueue::releaseDestination(std::string_view path) {
    reserved_.erase(destinationKey(path));
}

bool ExportQueue::isDestinationReserved(std::string_view path) const {
    return reserved_.contains(destinationKey(path));
}

QCoro::Task<ExportSubmission> ExportQueue::submitExport(ExportSpec request) {
    // False here means the destination is already held, normally by the caller, so the result is
    // not checked.
    reserveDestination(request.destPath);
    JobLedgerPtr ledger;
    std::string jobId;
    std::exception_ptr failure;
    try {
        QCoro::Task<JobLedgerPtr> open = deps_.openLedger(request.store);
        ledger = co_await std::move(open);
        QCoro::Task<std::string> begin =
            ledger->begin(NewJob{JobKind::Export, "export", exportLabel(request.filename), {}});
        jobId = co_await std::move(begin);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        releaseDestination(request.destPath);
        std::rethrow_exception(failure);
    }
    auto job = std::make_shared<Job>();
    job->id = jobId;
    job->request = std::move(request);
    job->ledger = std::move(ledger);
    // Taken before the push and counting the running job: 0 for an empty queue, 2 with one
    // encoding and one waiting.
    const int position = int(jobs_.size());
    jobs_.push_back(job);
    if (!draining_) {
        // Set before drain is called, because a QCoro task starts running at once: drain could
        // finish and clear the flag first, and setting it afterwards would leave it true with no
        // loop running.
        draining_ = true;
        fireAndForget(drain());
    }
    co_return ExportSubmission{jobId, position};
}

QCoro::Task<void> ExportQueue::drain() {
    while (!jobs_.empty()) {
        QCoro::Task<void> next = encode(jobs_.front());
        co_await std::move(next);
    }
    draining_ = false;
}

QCoro::Task<void> ExportQueue::encode(JobPtr job) {
    const ExportSpec& request = job->request;
    const AbortSignalPtr signal = job->controller.signal();
    const bool staged = request.stagePath != request.destPath;
    std::optional<std::string> error;
    ExportRunOutcome outcome;
    bool started = false;

    // A job cancelled while waiting still comes through here, so its ledger entry and note are
    // settled without starting an encode.
    if (signal->aborted()) {
        error = std::string(EXPORT_CANCELLED);
    } else {
        started = true;
        try {
            const std::string id = job->id;
            ExportProgressFn onProgress = [this, id](const RenderProgress& record) {
                progress_.notify(id, record);
            };
            QCoro::Task<ExportRunOutcome> run = request.run(signal, std::move(onProgress));
            outcome = co_await std::move(run);
            // Checked again because run may return normally after an abort; without this a
            // cancelled export would still be renamed onto the destination.
            if (signal->aborted()) {
                error = std::string(EXPORT_CANCELLED);
            } else if (staged) {
                QCoro::Task<void> rename =
                    request.store->rename(request.stagePath, request.destPath);
                co_await std::move(rename);
            }
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "export failed";
        }
        // A killed ffmpeg's own message is not what the user asked about.
        if (error && signal->aborted()) error = std::string(EXPORT_CANCELLED);
    }
    // C++ forbids co_await inside a catch handler, so the cleanup follows the try block. Without
    // separate staging, stagePath is the destination itself and is left alone.
    if (error && staged && started) {
        try {
            QCoro::Task<void> remove = request.store->remove(request.stagePath);
            co_await std::move(remove);
        } catch (...) {
            // The destination is untouched either way.
        }
    }

    // Precedes the settle await, so during it the job is no longer listed or cancellable and its
    // path can be reserved again. `request` stays valid because the `job` parameter still owns it.
    releaseDestination(request.destPath);
    std::erase(jobs_, job);

    JobPatch patch{error ? JobStatus::Failed : JobStatus::Done, error, std::nullopt};
    try {
        QCoro::Task<bool> settle = job->ledger->settle(job->id, patch);
        co_await std::move(settle);
    } catch (...) {
        // The note below still reports the end.
    }

    SettledJob note;
    note.id = job->id;
    note.tool = "export";
    note.label = exportLabel(request.filename);
    note.status = error ? JobStatus::Failed : JobStatus::Done;
    if (error)
        note.error = error;
    else
        note.detail = savedDetail(request.filename, outcome.warnings);
    try {
        deps_.notify(request.store->projectDir(), note);
    } catch (...) {
        // One project's notes failing never stops the queue.
    }
    settled_.notify(job->id, note);
}

std::vector<QueuedExport> ExportQueue::listExports() const {
    std::vector<QueuedExport> list;
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        const bool running = i == 0 && !jobs_[i]->controller.signal()->aborted();
        list.push_back({jobs_[i]->id, jobs_[i]->request.filename, running ? "running" : "queued"});
    }
    return list;
}

// Only raises the signal; the job keeps its place in jobs_ until encode is done with it.
bool ExportQueue::cancelExport(std::string_view jobId) {
    const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                                 [&](const JobPtr& job) { return job->id == jobId; });
    if (it == jobs_.end()) return false;
    (*it)->controller.abort(std::string(EXPORT_CANCELLED));
    return true;
}

ExportQueue& exportQueue() {
    static ExportQueue* queue = new ExportQueue();  // lives until the process ends
    return *queue;
}

QCoro::Task<ExportSubmission> submitExport(ExportSpec request) {
    return exportQueue().submitExport(std::move(request));
}

std::vector<QueuedExport> listExports() {
    return exportQueue().listExports();
}

bool cancelExport(std::string_view jobId) {
    return exportQueue().cancelExport(jobId);
}

bool isDestinationReserved(std::string_view path) {
    return exportQueue().isDestinationReserved(path);
}

}  // namespace reelmint
