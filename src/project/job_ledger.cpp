/*
 * Keeps a project's jobs as raw JSON objects in memory and rewrites the whole jobs file after a
 * change. Opening reads the file, ends the running records of other launches and sorts; begin()
 * and settle() then change the records, call arrange() and await persist(), in that order, so
 * memory is already right when the first suspension comes. Typed JobRecord values are built only
 * for the listing calls, so a field that does not parse is still stored as it was. Writes queue
 * through tail_, each waiting for the one before it.
 */
#include "project/job_ledger.h"

#include <QDateTime>
#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "lib/paths.h"
#include "lib/random.h"

namespace reelmint {

const std::string APP_SESSION = randomUuid();

namespace {

constexpr int LEDGER_VERSION = 1;

// The stored key order of a record; keys this code does not know follow in their own order.
constexpr std::array<const char*, 10> RECORD_KEYS = {
    "id",         "kind",  "tool",       "label",    "status",
    "media_refs", "error", "started_at", "ended_at", "session"};

// Points into the record, so the result holds only while that field is neither changed nor moved.
// Null stands for a missing key and for a value that is not a string.
const std::string* textAt(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string textOr(const Json& record, const char* key) {
    const std::string* text = textAt(record, key);
    return text ? *text : std::string();
}

std::optional<std::int64_t> epochAt(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return std::nullopt;
    // Must come before is_number_integer(), which is also true for unsigned values:
    // 9223372036854775808 would otherwise turn negative in the cast.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    // The test below is negated so that NaN, which fails both comparisons, is refused too. A
    // fraction that passes is cut toward zero: 1500.9 reads as 1500.
    const double v = it->get<double>();
    // A time out of range reads as absent rather than as an undefined conversion.
    if (!(v >= -9.0e18 && v <= 9.0e18)) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// Entries that are not strings are skipped, so an array without any gives an empty list, not
// nullopt.
std::optional<std::vector<std::string>> refsAt(const Json& record) {
    auto it = record.find("media_refs");
    if (it == record.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> refs;
    for (const Json& ref : *it)
        if (ref.is_string()) refs.push_back(ref.get<std::string>());
    return refs;
}

std::optional<JobStatus> statusAt(const Json& record) {
    const std::string* text = textAt(record, "status");
    if (!text) return std::nullopt;
    // Reads through the same texts that are written, so changing a word in jobStatusText() makes
    // stored records unreadable. A new status must be added to this list as well.
    for (JobStatus s :
         {JobStatus::Running, JobStatus::Done, JobStatus::Failed, JobStatus::Interrupted})
        if (*text == jobStatusText(s)) return s;
    return std::nullopt;
}

std::optional<JobKind> kindAt(const Json& record) {
    const std::string* text = textAt(record, "kind");
    if (!text) return std::nullopt;
    for (JobKind k : {JobKind::Generation, JobKind::Export})
        if (*text == jobKindText(k)) return k;
    return std::nullopt;
}

// A missing or unknown status counts as not running, so arrange() sorts such a record among the
// ended ones and may cut it.
bool isRunning(const Json& record) {
    return statusAt(record) == JobStatus::Running;
}

// When a record ended, or began where it has no end; a record with neither sorts oldest.
double endedKey(const Json& record) {
    for (const char* key : {"ended_at", "started_at"}) {
        auto it = record.find(key);
        if (it != record.end() && it->is_number()) return it->get<double>();
    }
    return -std::numeric_limits<double>::infinity();
}

JobRecord toRecord(const Json& raw) {
    JobRecord r;
    r.id = textOr(raw, "id");
    r.kind = kindAt(raw);
    r.tool = textOr(raw, "tool");
    r.label = textOr(raw, "label");
    r.status = statusAt(raw);
    r.mediaRefs = refsAt(raw);
    if (const std::string* error = textAt(raw, "error")) r.error = *error;
    r.startedAt = epochAt(raw, "started_at");
    r.endedAt = epochAt(raw, "ended_at");
    r.session = textOr(raw, "session");
    return r;
}

// Known keys go first and the rest are appended, so a record holding note and id comes out as id,
// note, with nothing dropped.
Json canonicalRecord(const Json& raw) {
    Json out = Json::object();
    for (const char* key : RECORD_KEYS)
        if (auto it = raw.find(key); it != raw.end()) out[key] = *it;
    for (auto it = raw.begin(); it != raw.end(); ++it)
        if (!out.contains(it.key())) out[it.key()] = it.value();
    return out;
}

Json refsJson(const std::vector<std::string>& refs) {
    Json out = Json::array();
    for (const std::string& ref : refs) out.push_back(ref);
    return out;
}

// An empty `status` means no filter. A record whose status does not parse matches no filter and
// shows up only in list().
std::vector<JobRecord> recordsWhere(const std::vector<Json>& records,
                                    std::optional<JobStatus> status) {
    std::vector<JobRecord> out;
    for (const Json& raw : records)
        if (!status || statusAt(raw) == status) out.push_back(toRecord(raw));
    return out;
}

}  // namespace

const char* jobKindText(JobKind kind) {
    switch (kind) {
        case JobKind::Generation:
            return "generation";
        case JobKind::Export:
            return "export";
    }
    return "";
}

const char* jobStatusText(JobStatus status) {
    switch (status) {
        case JobStatus::Running:
            return "running";
        case JobStatus::Done:
            return "done";
        case JobStatus::Failed:
            return "failed";
        case JobStatus::Interrupted:
            return "interrupted";
    }
    return "";
}

std::int64_t systemEpochMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::string jobsPath(std::string_view projectDir) {
    return joinPath(projectDir, INTERNAL_DIR, "jobs.json");
}

JobLedger::JobLedger(ProjectStorePtr store, EpochClock clock, Json file, std::vector<Json> records)
    : store_(std::move(store)),
      clock_(std::move(clock)),
      path_(jobsPath(store_->projectDir())),
      file_(std::move(file)),
      records_(std::move(records)) {
    // Starts settled, or the first persist() would wait forever.
    tail_.resolve();
}

QCoro::Task<std::shared_ptr<JobLedger>> JobLedger::open(ProjectStorePtr store, EpochClock clock) {
    // A fresh fallback on every call: the read hands back the very object it was given.
    Json fallback = {{"version", LEDGER_VERSION}, {"jobs", Json::array()}};
    const std::string path = jobsPath(store->projectDir());
    Json file = co_await store->readJsonForRewrite(path, std::move(fallback));
    // A root of another type would make the erase of "jobs" below throw.
    if (!file.is_object()) file = Json::object();
    std::vector<Json> records;
    if (auto jobs = file.find("jobs"); jobs != file.end() && jobs->is_array())
        for (Json& record : *jobs)
            if (record.is_object()) records.push_back(std::move(record));
    // From here the jobs live only in records_, and the remaining root keys are kept for
    // fileJson() to write back.
    file.erase("jobs");

    std::shared_ptr<JobLedger> ledger(
        new JobLedger(std::move(store), std::move(clock), std::move(file), std::move(records)));
    // Running records of another launch (or of none) died with it.
    std::vector<std::size_t> stale;
    for (std::size_t i = 0; i < ledger->records_.size(); ++i) {
        const Json& record = ledger->records_[i];
        const std::string* session = textAt(record, "session");
        if (isRunning(record) && (!session || *session != APP_SESSION)) stale.push_back(i);
    }
    // end() moves a record to the front, which shifts only the records before it: walking
    // forward keeps the later indices valid.
    for (std::size_t i : stale) {
        // With records a, b, c and stale indices 1 and 2, end(1) gives b, a, c and index 2 still
        // finds c.
        JobPatch patch{JobStatus::Interrupted, std::nullopt, std::nullopt};
        // An error text already stored is kept; one that is not a string is replaced.
        if (!textAt(ledger->records_[i], "error")) patch.error = INTERRUPTED_ERROR;
        ledger->end(i, patch);
    }
    // Runs even when nothing was stale, since the file may be out of order or too long; that
    // tidying alone reaches the disk only with the next write.
    ledger->arrange();
    if (!stale.empty()) co_await ledger->persist();
    co_return ledger;
}

QCoro::Task<std::string> JobLedger::begin(NewJob job) {
    auto self = shared_from_this();
    const std::string id = randomUuid();
    Json record = {{"id", id},
                   {"kind", jobKindText(job.kind)},
                   {"tool", std::move(job.tool)},
                   {"label", std::move(job.label)},
                   {"status", jobStatusText(JobStatus::Running)}};
    if (job.mediaRefs) record["media_refs"] = refsJson(*job.mediaRefs);
    record["started_at"] = clock_();
    record["session"] = APP_SESSION;
    records_.push_back(std::move(record));
    arrange();
    co_await persist();
    co_return id;
}

QCoro::Task<bool> JobLedger::settle(std::string id, JobPatch patch) {
    auto self = shared_from_this();
    // Running is not an end: accepting it would put an end time on a job still listed as running.
    if (patch.status == JobStatus::Running) co_return false;
    auto it = std::find_if(records_.begin(), records_.end(), [&](const Json& record) {
        const std::string* recordId = textAt(record, "id");
        return recordId && *recordId == id;
    });
    // The status changes before the write is awaited, so a second settle() of the same id during
    // that write already gets false.
    if (it == records_.end() || !isRunning(*it)) co_return false;
    end(static_cast<std::size_t>(it - records_.begin()), patch);
    arrange();
    co_await persist();
    co_return true;
}

void JobLedger::end(std::size_t index, const JobPatch& patch) {
    Json record = std::move(records_[index]);
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
    record["status"] = jobStatusText(patch.status);
    record["ended_at"] = clock_();
    // A patch field left empty keeps what the record already had.
    if (patch.error) record["error"] = *patch.error;
    if (patch.mediaRefs) record["media_refs"] = refsJson(*patch.mediaRefs);
    // At the front, so that among records ended in the same millisecond the later one
    // stays first through the stable sort of arrange().
    records_.insert(records_.begin(), std::move(record));
}

void JobLedger::arrange() {
    // Stable, so running records keep the order in which begin() appended them.
    auto firstEnded = std::stable_partition(records_.begin(), records_.end(), isRunning);
    std::stable_sort(firstEnded, records_.end(),
                     [](const Json& a, const Json& b) { return endedKey(a) > endedKey(b); });
    // Counts only the ended records: with 3 running and 52 ended, the 2 oldest ended ones go and
    // 53 records remain. The next write drops them from the file too.
    const auto ended = static_cast<std::size_t>(records_.end() - firstEnded);
    if (ended > KEEP_TERMINAL)
        records_.erase(firstEnded + static_cast<std::ptrdiff_t>(KEEP_TERMINAL), records_.end());
}

std::vector<JobRecord> JobLedger::list() const {
    return recordsWhere(records_, std::nullopt);
}

std::vector<JobRecord> JobLedger::running() const {
    return recordsWhere(records_, JobStatus::Running);
}

std::vector<JobRecord> JobLedger::interrupted() const {
    return recordsWhere(records_, JobStatus::Interrupted);
}

Json JobLedger::fileJson() const {
    Json out = {{"version", LEDGER_VERSION}, {"jobs", Json::array()}};
    for (const Json& record : records_) out["jobs"].push_back(canonicalRecord(record));
    // "version" and "jobs" are already set, so a version kept in file_ never replaces
    // LEDGER_VERSION.
    for (auto it = file_.begin(); it != file_.end(); ++it)
        if (!out.contains(it.key())) out[it.key()] = it.value();
    return out;
}

QCoro::Task<void> JobLedger::persist() {
    auto self = shared_from_this();
    // No await may come between reading tail_ and replacing it, or two calls could wait for the
    // same write and then run together. If calls A and B arrive during a write, A waits for that
    // write and B for A.
    Deferred<void> previous = tail_;
    Deferred<void> mine;
    tail_ = mine;
    co_await previous;
    try {
        // The state at the time of writing, so a write after a failed one carries it all.
        // No session guard: jobs settle after their project closed or switched; only a
        // deleted folder drops the write.
        std::string text = toJsonText(fileJson());
        co_await store_->writeProjectText(path_, std::move(text));
    } catch (...) {
        // The records in memory stay right and the next write carries them.
    }
    // Reached after a failed write as well, because the catch swallows the error; without it every
    // later persist() would hang.
    mine.resolve();
}

}  // namespace reelmint
