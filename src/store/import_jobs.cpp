/*
 * Keeps the running imports in start order, one entry per normalized path, from begin through
 * progress reports to finish. Each step normalizes the path the same way, so callers may mix
 * slashes and backslashes, and changed is emitted only when the list or an entry really differs.
 */
#include "store/import_jobs.h"

#include <algorithm>

#include "lib/paths.h"

namespace reelmint {

std::string importJobName(const std::string& path) {
    const std::string_view last = lastPathSegment(path);
    return last.empty() ? path : std::string(last);
}

ImportJobsStore::ImportJobsStore(QObject* parent) : QObject(parent) {}

void ImportJobsStore::begin(const std::string& path, std::optional<std::string> name) {
    std::string key = normalizeSeparators(path);
    if (std::any_of(jobs_.begin(), jobs_.end(), [&](const ImportJob& j) { return j.path == key; }))
        return;
    ImportJob job;
    job.name = name ? std::move(*name) : importJobName(path);
    job.path = std::move(key);
    jobs_.push_back(std::move(job));
    Q_EMIT changed();
}

void ImportJobsStore::progress(const std::string& path, std::uint64_t read, std::uint64_t total) {
    const std::string key = normalizeSeparators(path);
    const auto it =
        std::find_if(jobs_.begin(), jobs_.end(), [&](const ImportJob& j) { return j.path == key; });
    if (it == jobs_.end()) return;
    std::optional<double> fraction;
    // 50 of 200 bytes gives 0.25, and 1200 of 1000 is capped at 1. With a total of 0 the fraction
    // stays empty, which never equals 1.0, so the phase remains "reading".
    if (total > 0) fraction = std::min(1.0, double(read) / double(total));
    const std::string phase = fraction == 1.0 ? IMPORT_PHASE_ANALYSING : IMPORT_PHASE_READING;
    // Repeated reports with the same outcome are dropped here, sparing listeners a needless
    // refresh.
    if (it->fraction == fraction && it->phase == phase) return;
    it->fraction = fraction;
    it->phase = phase;
    Q_EMIT changed();
}

void ImportJobsStore::finish(const std::string& path) {
    const std::string key = normalizeSeparators(path);
    const auto removed = std::erase_if(jobs_, [&](const ImportJob& j) { return j.path == key; });
    if (removed > 0) Q_EMIT changed();
}

ImportJobsStore& useImportJobs() {
    static ImportJobsStore* store = new ImportJobsStore();  // lives until exit, like the app
    return *store;
}

ImportProgressSink importJobsProgressSink() {
    return [](const std::string& path, std::uint64_t read, std::uint64_t total) {
        useImportJobs().progress(path, read, total);
    };
}

}  // namespace reelmint
