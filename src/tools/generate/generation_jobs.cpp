#include "tools/generate/generation_jobs.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "lib/async.h"
#include "lib/tovel_error.h"
#include "media/catalogue_rows.h"
#include "project/errors.h"
#include "project/job_notes.h"
#include "storage/project_key.h"
#include "tools/import/library_writers.h"
#include "tools/tool_context.h"

namespace reelmint {

namespace {

// First come, first served: a freed slot goes straight to the oldest waiter, so a later job
// never overtakes the queue.
class CallSlots {
public:
    QCoro::Task<void> acquire() {
        if (free_ > 0 && waiters_.empty()) {
            --free_;
            co_return;
        }
        Deferred<void> turn;
        waiters_.push_back(turn);
        co_await turn;
    }
    void release() {
        if (waiters_.empty()) {
            ++free_;
            return;
        }
        Deferred<void> next = waiters_.front();
        waiters_.pop_front();
        next.resolve();
    }

private:
    std::size_t free_ = MAX_CONCURRENT_GENERATIONS;
    std::deque<Deferred<void>> waiters_;
};

CallSlots& callSlots() {
    static CallSlots slots;
    return slots;
}

// Frees the held slot on every way out of its scope.
struct HeldSlot {
    HeldSlot() = default;
    HeldSlot(const HeldSlot&) = delete;
    HeldSlot& operator=(const HeldSlot&) = delete;
    ~HeldSlot() { callSlots().release(); }
};

std::map<std::string, Deferred<JobLedgerPtr>>& ledgers() {
    static std::map<std::string, Deferred<JobLedgerPtr>> cache;
    return cache;
}

// The continuations and open-time completions still running: the process owns them rather
// than a tool host or a document that may go away first.
std::size_t& runningJobs() {
    static std::size_t count = 0;
    return count;
}

struct RunningJob {
    RunningJob() { ++runningJobs(); }
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;
    ~RunningJob() { --runningJobs(); }
};

// Marks the placeholder failed; a refused or failed write leaves it as it is.
QCoro::Task<void> failQuietly(ProjectStorePtr store, std::string id, std::string error) {
    try {
        co_await failPendingClip(std::move(store), std::move(id), std::move(error));
    } catch (...) {
    }
}

QCoro::Task<void> settleJob(JobLedgerPtr ledger, std::shared_ptr<const SubmitSpec> request,
                            std::string jobId, JobStatus status, std::vector<std::string> refs,
                            std::optional<std::string> error) {
    try {
        JobPatch patch{status, error, refs};
        QCoro::Task<bool> settling = ledger->settle(jobId, std::move(patch));
        co_await std::move(settling);
    } catch (...) {
        // The ledger logs its own write faults; the note still tells the agent.
    }
    SettledJob note;
    note.id = jobId;
    note.tool = request->tool;
    note.label = request->label;
    note.status = status;
    if (!refs.empty()) note.mediaRefs = std::move(refs);
    note.error = std::move(error);
    notifyJobSettled(request->store->projectDir(), std::move(note));
}

QCoro::Task<void> runJob(std::shared_ptr<const SubmitSpec> request, JobLedgerPtr ledger,
                         std::string jobId, std::vector<std::string> ids) {
    const RunningJob running;
    const ProjectStorePtr store = request->store;
    co_await callSlots().acquire();
    std::optional<std::vector<GeneratedOutput>> outputs;
    {
        const HeldSlot held;
        std::exception_ptr failure;
        try {
            QCoro::Task<std::vector<GeneratedOutput>> call = request->run(ids);
            outputs = co_await std::move(call);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!outputs) {
            const std::string error = errorText(failure);
            for (const std::string& id : ids) co_await failQuietly(store, id, error);
            co_await settleJob(ledger, request, jobId, JobStatus::Failed, ids, error);
            co_return;
        }
    }

    std::vector<std::string> kept;  // landed, or on disk and completed at the next open
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        std::optional<std::string> error;
        if (i >= outputs->size()) {
            error = "the model returned no output";
        } else if ((*outputs)[i].error) {
            error = (*outputs)[i].error;
        } else {
            GeneratedOutput& output = (*outputs)[i];
            try {
                co_await finalizePendingClip(store, id, std::move(output.bytes), output.meta);
                kept.push_back(id);
            } catch (const ProjectClosingError&) {
                kept.push_back(id);
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        if (!error) continue;
        errors.push_back(id + ": " + *error);
        co_await failQuietly(store, id, *error);
    }
    std::optional<std::string> joined;
    for (const std::string& error : errors) joined = (joined ? *joined + "; " : "") + error;
    const JobStatus status = kept.empty() ? JobStatus::Failed : JobStatus::Done;
    co_await settleJob(ledger, request, jobId, status, kept.empty() ? ids : kept, joined);
}

// The ids of the "generating" rows whose file is not there.
QCoro::Task<std::vector<std::string>> stalledPlaceholders(ProjectStorePtr store) {
    std::vector<std::string> stalled;
    const std::vector<Json> rows = co_await store->listClips();
    for (const Json& row : rows) {
        if (!row.is_object() || rowText(row, "status") != "generating") continue;
        const std::optional<std::string> file = co_await store->catalogueRowPath(row);
        bool there = false;
        if (file) there = co_await store->exists(*file);
        if (!there) stalled.push_back(rowText(row, "id"));
    }
    co_return stalled;
}

// The part of a job's joined "<id>: <error>" failures that names `id`.
std::optional<std::string> ownFailure(const std::optional<std::string>& error,
                                      const std::string& id) {
    if (!error) return std::nullopt;
    const std::string own = id + ": ";
    for (std::size_t at = 0; at < error->size();) {
        const std::size_t end = std::min(error->find("; ", at), error->size());
        if (error->compare(at, own.size(), own) == 0)
            return error->substr(at + own.size(), end - at - own.size());
        at = end + 2;
    }
    return std::nullopt;
}

// What a placeholder without its file fails with once `record` has settled, or nothing when
// the record does not concern it. A done job names its landed rows (whose file should be
// there) and words its other rows' failures one by one.
std::optional<std::string> settledFailure(const JobRecord& record, const std::string& id) {
    if (!record.status || *record.status == JobStatus::Running) return std::nullopt;
    const bool named =
        record.mediaRefs && std::find(record.mediaRefs->begin(), record.mediaRefs->end(), id) !=
                                record.mediaRefs->end();
    if (std::optional<std::string> own = ownFailure(record.error, id)) return own;
    if (!named) return std::nullopt;
    switch (*record.status) {
        case JobStatus::Interrupted:
            return record.error.value_or(INTERRUPTED_ERROR);
        case JobStatus::Done:
            return std::string(MISSING_OUTPUT_ERROR);
        default:
            return record.error.value_or("generation failed");
    }
}

QCoro::Task<void> openLedger(ProjectStorePtr store, Deferred<JobLedgerPtr> opened,
                             std::string key) {
    try {
        JobLedgerPtr ledger = co_await JobLedger::open(store);
        try {
            co_await reconcilePendingMedia(store);
        } catch (...) {
        }
        opened.resolve(std::move(ledger));
    } catch (...) {
        auto& cache = ledgers();
        if (const auto it = cache.find(key); it != cache.end()) cache.erase(it);
        opened.reject(std::current_exception());
    }
}

}  // namespace

SubmitSpec generationSpec(const ClientToolContext& ctx, std::string tool, std::string label,
                          MediaKind kind, std::string model, std::string prompt) {
    SubmitSpec request;
    request.store = ctx.store;
    request.tool = std::move(tool);
    request.label = std::move(label);
    request.mediaKind = kind;
    request.source =
        Json{{"origin", "generated"}, {"model", std::move(model)}, {"prompt", std::move(prompt)}};
    request.origin = ctx.origin;
    return request;
}

QCoro::Task<JobLedgerPtr> openProjectJobs(ProjectStorePtr store) {
    const std::string key = projectDirKey(store->projectDir());
    auto& cache = ledgers();
    if (const auto it = cache.find(key); it != cache.end()) {
        const Deferred<JobLedgerPtr> shared = it->second;
        co_return co_await shared;
    }
    const Deferred<JobLedgerPtr> opened;
    cache.emplace(key, opened);
    fireAndForget(openLedger(store, opened, key));
    co_return co_await opened;
}

QCoro::Task<SubmitResult> submitGeneration(SubmitSpec request) {
    const JobLedgerPtr ledger = co_await openProjectJobs(request.store);
    const int count = std::max(1, request.count);
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(newPendingMediaId());
    for (int i = 0; i < count; ++i) {
        PendingClip clip{ids[std::size_t(i)],
                         request.filename ? request.filename(i) : std::string(), request.mediaKind,
                         request.durationS, request.source};
        MutationOptions opts;
        opts.origin = request.origin;
        co_await registerPendingClip(request.store, std::move(clip), std::move(opts));
    }
    // Recorded before the paid call: a crash during the call still leaves a trace of money
    // spent.
    QCoro::Task<std::string> beginning =
        ledger->begin(NewJob{JobKind::Generation, request.tool, request.label, ids});
    std::string jobId = co_await std::move(beginning);
    auto shared = std::make_shared<const SubmitSpec>(std::move(request));
    fireAndForget(runJob(shared, ledger, jobId, ids));
    co_return SubmitResult{std::move(ids), std::move(jobId)};
}

QCoro::Task<void> completeGenerationsAtOpen(ProjectStorePtr store) {
    const RunningJob running;
    try {
        const std::vector<Json> rows = co_await store->listClips();
        const bool generating = std::any_of(rows.begin(), rows.end(), [](const Json& row) {
            return row.is_object() && rowText(row, "status") == "generating";
        });
        if (!generating) co_return;
        const JobLedgerPtr ledger = co_await openProjectJobs(store);
        try {
            co_await reconcilePendingMedia(store);
        } catch (...) {
        }
        // A row still waiting for a job whose record has settled takes that record's
        // outcome: the job may have settled while the project was closed, when the row
        // itself could not be written. A row no settled record names may still be filled
        // by a job of this launch.
        const std::vector<std::string> stalled = co_await stalledPlaceholders(store);
        const std::vector<JobRecord> records = ledger->list();
        for (const std::string& id : stalled)
            for (const JobRecord& record : records)
                if (std::optional<std::string> error = settledFailure(record, id)) {
                    co_await failQuietly(store, id, std::move(*error));
                    break;
                }
    } catch (...) {
        // The next open tries again.
    }
}

std::size_t runningGenerationCount() {
    return runningJobs();
}

}  // namespace reelmint
