#include "project/job_notes.h"

#include <QMetaObject>
#include <QTimer>
#include <exception>
#include <utility>

#include "lib/async.h"
#include "storage/project_key.h"

namespace reelmint {

void qtSingleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire) {
    QTimer::singleShot(delay, context, std::move(fire));
}

JobNotes::JobNotes(SingleShotTimer timer)
    : timer_(std::move(timer)), context_(std::make_unique<QObject>()) {}

void JobNotes::notifyJobSettled(std::string_view projectDir, SettledJob job) {
    const std::string key = projectDirKey(projectDir);
    Folder& folder = folders_[key];
    folder.queue.push_back(std::move(job));
    if (folder.gathering) return;
    folder.gathering = true;
    // Measured from the first completion and never extended.
    timer_(std::chrono::milliseconds(SETTLE_WINDOW_MS), context_.get(), [this, key] {
        if (auto it = folders_.find(key); it != folders_.end()) it->second.gathering = false;
        flushNow(key);
    });
}

void JobNotes::registerJobSink(std::string_view projectDir, JobSinkPtr sink) {
    folders_[projectDirKey(projectDir)].sink = std::move(sink);
    flushJobNotes(projectDir);
}

void JobNotes::unregisterJobSink(std::string_view projectDir) {
    const std::string key = projectDirKey(projectDir);
    if (auto it = folders_.find(key); it != folders_.end()) it->second.sink.reset();
    forgetIfEmpty(key);
}

void JobNotes::flushJobNotes(std::string_view projectDir) {
    // Queued, so that the chat's deliver (which starts a turn) never runs inside the code
    // that registered it or reported a completion.
    QMetaObject::invokeMethod(
        context_.get(), [this, key = projectDirKey(projectDir)] { flushNow(key); },
        Qt::QueuedConnection);
}

std::vector<SettledJob> JobNotes::pendingJobNotes(std::string_view projectDir) const {
    auto it = folders_.find(projectDirKey(projectDir));
    return it == folders_.end() ? std::vector<SettledJob>{} : it->second.queue;
}

void JobNotes::flushNow(const std::string& key) {
    try {
        auto it = folders_.find(key);
        if (it == folders_.end()) return;
        Folder& folder = it->second;
        if (folder.gathering || !folder.sink || folder.queue.empty()) return;
        const JobSinkPtr sink = folder.sink;
        if (!sink->isIdle()) return;
        // The queue is emptied before the delivery: a completion arriving during the turn
        // that deliver starts queues for the next wake instead of being lost or replayed.
        std::vector<SettledJob> jobs = std::exchange(folder.queue, {});
        forgetIfEmpty(key);
        sink->deliver(std::move(jobs));
    } catch (...) {
        // Runs from the event loop, where nothing may escape.
        reportUnhandledException(std::current_exception());
    }
}

void JobNotes::forgetIfEmpty(const std::string& key) {
    auto it = folders_.find(key);
    if (it != folders_.end() && it->second.queue.empty() && !it->second.gathering &&
        !it->second.sink)
        folders_.erase(it);
}

JobNotes& processJobNotes() {
    // Never destroyed: producers may still report after the last window closes.
    static JobNotes* notes = new JobNotes();
    return *notes;
}

void notifyJobSettled(std::string_view projectDir, SettledJob job) {
    processJobNotes().notifyJobSettled(projectDir, std::move(job));
}

void registerJobSink(std::string_view projectDir, JobSinkPtr sink) {
    processJobNotes().registerJobSink(projectDir, std::move(sink));
}

void unregisterJobSink(std::string_view projectDir) {
    processJobNotes().unregisterJobSink(projectDir);
}

void flushJobNotes(std::string_view projectDir) {
    processJobNotes().flushJobNotes(projectDir);
}

std::vector<SettledJob> pendingJobNotes(std::string_view projectDir) {
    return processJobNotes().pendingJobNotes(projectDir);
}

}  // namespace reelmint
