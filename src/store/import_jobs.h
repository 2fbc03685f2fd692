// The imports in flight, with how far each has read its file: hashing a large file takes
// about a minute, and without progress that looks like a hang. Jobs are keyed by the file's
// path with "/" separators; byte reports arrive from the media probe through
// importProgressSeam() and change only a job that was begun (probes also run for imports
// nobody watches). Main thread only; every change is signalled.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/async.h"
#include "platform/import_progress.h"

namespace reelmint {

inline constexpr const char* IMPORT_PHASE_READING = "reading";
inline constexpr const char* IMPORT_PHASE_ANALYSING = "analysing";

struct ImportJob {
    std::string path;                // the key: backslashes turned into "/"
    std::string name;                // shown to the user
    std::optional<double> fraction;  // 0..1; none until the first report with a size
    std::string phase = IMPORT_PHASE_READING;

    bool operator==(const ImportJob&) const = default;
};

// The displayed name of an import: the last segment split on either slash, or the path
// itself when that is empty.
std::string importJobName(const std::string& path);

class ImportJobsStore : public QObject {
    Q_OBJECT
public:
    explicit ImportJobsStore(QObject* parent = nullptr);

    // In start order.
    const std::vector<ImportJob>& jobs() const { return jobs_; }

    // Adds the job unless one with that path exists; without a name, importJobName.
    void begin(const std::string& path, std::optional<std::string> name = std::nullopt);
    // Only a begun job changes: the fraction is read / total capped at 1 (none for a total
    // of 0), and the phase "analysing" once everything is read.
    void progress(const std::string& path, std::uint64_t read, std::uint64_t total);
    void finish(const std::string& path);

Q_SIGNALS:
    void changed();

private:
    std::vector<ImportJob> jobs_;
};

// The process-wide list.
ImportJobsStore& useImportJobs();

// Feeds the media probe's byte reports to useImportJobs(); installed at start-up.
ImportProgressSink importJobsProgressSink();

namespace detail {
// Shows an import for its own life: a coroutine frame ends it however the work ends, a
// throw or a destroyed (cancelled) frame included.
class ImportJobScope {
public:
    explicit ImportJobScope(std::string path) : path_(std::move(path)) {
        useImportJobs().begin(path_);
    }
    ~ImportJobScope() { useImportJobs().finish(path_); }
    ImportJobScope(const ImportJobScope&) = delete;
    ImportJobScope& operator=(const ImportJobScope&) = delete;

private:
    std::string path_;
};
}  // namespace detail

// Runs `work()` (a task) while `path` shows as an import job; the job goes however the
// work ends.
template <class F>
auto withImportJob(std::string path, F work) -> QCoro::Task<TaskValue<std::invoke_result_t<F&>>> {
    using T = TaskValue<std::invoke_result_t<F&>>;
    const detail::ImportJobScope shown(std::move(path));
    auto running = work();
    if constexpr (std::is_void_v<T>) {
        co_await std::move(running);
    } else {
        T value = co_await std::move(running);
        co_return value;
    }
}

}  // namespace reelmint
