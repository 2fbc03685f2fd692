// Finished jobs carried back into a project's conversation. Completions gather for
// SETTLE_WINDOW_MS from the first one (later ones do not extend the window, so a steady
// stream still lands) and are then handed, all in one call, to the sink the project's chat
// registered, once it is idle. A completion that arrives while the chat is busy, switched
// away or closed waits until the chat registers again.
//
// Notes are keyed by the project folder (projectDirKey), so "/p/x/" from a producer and
// "/p/x" from the chat meet. They live in memory only: notes still waiting when the
// application quits are lost, while the job ledger keeps the jobs' ends. Main thread only.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/job_ledger.h"

namespace reelmint {

inline constexpr int SETTLE_WINDOW_MS = 1500;

struct SettledJob {
    std::string id;
    std::string tool;
    std::string label;
    JobStatus status = JobStatus::Done;  // Done or Failed
    std::optional<std::vector<std::string>> mediaRefs;
    // What to tell the model about work that produced no library media ("saved as a.mp4").
    std::optional<std::string> detail;
    std::optional<std::string> error;

    bool operator==(const SettledJob&) const = default;
};

// What a project's chat registers to receive its notes.
class JobSink {
public:
    virtual ~JobSink() = default;
    // False while a turn runs, a delivery is under way or an approval is pending.
    virtual bool isIdle() const = 0;
    // Starts the turn that tells the agent; a note that settles meanwhile waits for the
    // next delivery.
    virtual void deliver(std::vector<SettledJob> jobs) = 0;
};

using JobSinkPtr = std::shared_ptr<JobSink>;

// Calls `fire` once after `delay`, unless `context` is destroyed first.
using SingleShotTimer = std::function<void(std::chrono::milliseconds delay, QObject* context,
                                           std::function<void()> fire)>;

// QTimer::singleShot on the calling (main) thread.
void qtSingleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire);

// The note state of every project folder. The process has one (processJobNotes()); tests
// build their own with a timer they drive.
class JobNotes {
public:
    explicit JobNotes(SingleShotTimer timer = qtSingleShot);

    // Queues the note and starts the gathering window when none runs. Never delivers itself.
    void notifyJobSettled(std::string_view projectDir, SettledJob job);
    // Attaches the project's chat (replacing any earlier sink) and delivers what waited.
    void registerJobSink(std::string_view projectDir, JobSinkPtr sink);
    // Detaches; later completions wait in the queue.
    void unregisterJobSink(std::string_view projectDir);
    // Delivers what waits, unless the window still runs, no sink is registered or the sink
    // is busy. The delivery itself runs from a queued call, never inside the caller.
    void flushJobNotes(std::string_view projectDir);
    // The notes still waiting (diagnostics).
    std::vector<SettledJob> pendingJobNotes(std::string_view projectDir) const;

private:
    struct Folder {
        std::vector<SettledJob> queue;
        bool gathering = false;
        JobSinkPtr sink;
    };

    void flushNow(const std::string& key);
    void forgetIfEmpty(const std::string& key);

    SingleShotTimer timer_;
    // Queued flushes and window timers are bound to it, so none outlives the instance.
    std::unique_ptr<QObject> context_;
    std::map<std::string, Folder> folders_;
};

JobNotes& processJobNotes();

// The process's note state (processJobNotes()).
void notifyJobSettled(std::string_view projectDir, SettledJob job);
void registerJobSink(std::string_view projectDir, JobSinkPtr sink);
void unregisterJobSink(std::string_view projectDir);
void flushJobNotes(std::string_view projectDir);
std::vector<SettledJob> pendingJobNotes(std::string_view projectDir);

}  // namespace reelmint
