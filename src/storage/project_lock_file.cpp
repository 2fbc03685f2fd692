/*
 * Marks a project as open by writing a small JSON stamp into its folder, refreshing it on a timer,
 * and reading the stamps that other instances leave. A claim writes the first stamp and starts a
 * heartbeat; each beat rereads the file before writing, so another instance's stamp ends the
 * heartbeat instead of being overwritten. A release stops the heartbeat, waits for a running beat,
 * and only then looks at the file to remove it. The heartbeat map, keyed by folder key, is the
 * shared state; generation numbers and the alive token tell a coroutine that resumes after an
 * await whether its heartbeat still counts.
 */
#include "storage/project_lock_file.h"

#include <QDateTime>
#include <utility>

#include "lib/json.h"
#include "lib/paths.h"
#include "lib/random.h"
#include "storage/project_key.h"

namespace reelmint {

namespace {

// The lock's text when the file is there and readable, else nullopt.
QCoro::Task<std::optional<std::string>> readLockText(FsPtr fs, std::string projectDir) {
    try {
        std::string text = co_await fs->readTextFile(projectLockPath(projectDir));
        co_return std::optional<std::string>(std::move(text));
    } catch (...) {
        co_return std::nullopt;
    }
}

// The parsed lock when it is a JSON object; the instance is "" when it names none.
std::optional<ProjectLockStamp> parseLock(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::optional<Json> parsed = parseJson(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // Wrong or missing fields do not reject the lock. An object without a text instance keeps "",
    // which differs from any non-empty own id, so beat yields to it; a missing time stays 0, which
    // foreign counts as stale under a normal clock.
    ProjectLockStamp stamp;
    const auto instance = parsed->find("instance");
    if (instance != parsed->end() && instance->is_string()) stamp.instance = *instance;
    const auto at = parsed->find("at");
    if (at != parsed->end() && at->is_number())
        stamp.at = static_cast<std::int64_t>(at->get<double>());
    return stamp;
}

}  // namespace

std::string projectLockPath(std::string_view projectDir) {
    return joinPath(joinPath(projectDir, "internals"), ".lock");
}

ProjectLockService::ProjectLockService(std::string instanceId, Clock clock)
    : instanceId_(std::move(instanceId)), clock_(std::move(clock)) {}

// Destroying the map deletes the timers, and dropping the alive token tells claims and beats still
// waiting on file work not to touch members.
ProjectLockService::~ProjectLockService() = default;

std::int64_t ProjectLockService::nowMs() const {
    return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<std::optional<ProjectLockStamp>> ProjectLockService::read(
    FsPtr fs, std::string projectDir) const {
    // Copied before the await, so the comparison after it needs no member of the service.
    const std::string own = instanceId_;
    const std::optional<std::string> text = co_await readLockText(fs, std::move(projectDir));
    std::optional<ProjectLockStamp> stamp = parseLock(text);
    if (stamp && stamp->instance == own) stamp.reset();
    co_return stamp;
}

QCoro::Task<std::optional<ProjectLockStamp>> ProjectLockService::foreign(
    FsPtr fs, std::string projectDir, std::optional<std::int64_t> now) const {
    const std::int64_t at = now ? *now : nowMs();
    std::optional<ProjectLockStamp> stamp = co_await read(std::move(fs), std::move(projectDir));
    // With a stamp made at 1000000, a check at 1119999 still reports it and one at 1120000 does
    // not. A stamp from a clock running ahead gives a negative age and counts as live.
    if (stamp && at - stamp->at >= PROJECT_LOCK_STALE_MS) stamp.reset();
    co_return stamp;
}

std::string ProjectLockService::stampText() const {
    return toJsonText(Json{{"instance", instanceId_}, {"at", nowMs()}}, 0);
}

QCoro::Task<void> ProjectLockService::stamp(FsPtr fs, std::string projectDir) const {
    // Taken before the first await: the file says when the stamp was made.
    const std::string text = stampText();
    try {
        co_await fs->mkdir(joinPath(projectDir, "internals"));
        co_await fs->writeTextFile(projectLockPath(projectDir), text);
    } catch (...) {
        // A read-only volume or a full disk must not stop anyone opening their project.
    }
}

QCoro::Task<void> ProjectLockService::claim(FsPtr fs, std::string projectDir,
                                            AbortSignalPtr signal) {
    const std::weak_ptr<int> alive = alive_;
    // This writes over whatever lock is there, another instance's too, so a caller that wants to
    // warn must ask foreign first. A failed write is swallowed in stamp, and the heartbeat still
    // starts and tries again at its first beat.
    co_await stamp(fs, projectDir);
    if (alive.expired() || (signal && signal->aborted())) co_return;
    // A repeated claim replaces the earlier heartbeat; a beat still running for the old one finds
    // itself no longer current.
    stopHeartbeat(projectDirKey(projectDir));
    startHeartbeat(std::move(fs), projectDir);
}

QCoro::Task<void> ProjectLockService::release(FsPtr fs, std::string projectDir) {
    const std::string own = instanceId_;
    // First, so that no beat can write the file again after it was removed.
    if (std::optional<Deferred<void>> beating = stopHeartbeat(projectDirKey(projectDir)))
        co_await *beating;
    // Read only after the awaited beat has ended, since that beat may just have rewritten the
    // file. From here on only locals are used.
    const std::optional<std::string> text = co_await readLockText(fs, projectDir);
    const std::optional<ProjectLockStamp> lock = parseLock(text);
    // Never another instance's claim: that would give it a false all-clear.
    if (!lock || lock->instance != own || !fs->has(FsCapability::Remove)) co_return;
    try {
        co_await fs->remove(projectLockPath(projectDir));
    } catch (...) {
    }
}

bool ProjectLockService::hasHeartbeat(std::string_view projectDir) const {
    return heartbeats_.count(projectDirKey(projectDir)) != 0;
}

QCoro::Task<void> ProjectLockService::beatNow(std::string projectDir) {
    const auto it = heartbeats_.find(projectDirKey(projectDir));
    if (it == heartbeats_.end()) co_return;
    // Key and generation are copied into the beat's own frame, so the map entry may vanish while
    // it runs.
    co_await beat(it->first, it->second.generation);
}

void ProjectLockService::startHeartbeat(FsPtr fs, const std::string& projectDir) {
    const std::string key = projectDirKey(projectDir);
    Heartbeat& heartbeat = heartbeats_[key];
    heartbeat.fs = std::move(fs);
    heartbeat.dir = projectDir;
    // Numbers are never reused within a service: a folder claimed first gets 1 and on its next
    // claim 2, so a leftover beat of 1 cannot pass for the new heartbeat.
    heartbeat.generation = ++nextGeneration_;
    heartbeat.timer = std::make_unique<QTimer>();
    heartbeat.timer->setInterval(HEARTBEAT_MS);
    QObject::connect(
        heartbeat.timer.get(), &QTimer::timeout,
        [this, key, generation = heartbeat.generation] { fireAndForget(beat(key, generation)); });
    heartbeat.timer->start();
}

std::optional<Deferred<void>> ProjectLockService::stopHeartbeat(const std::string& key) {
    const auto it = heartbeats_.find(key);
    if (it == heartbeats_.end()) return std::nullopt;
    std::optional<Deferred<void>> inFlight;
    // Copied out before the erase destroys the entry; both copies settle together, so release can
    // wait on this one.
    if (it->second.inFlight) inFlight.emplace(*it->second.inFlight);
    heartbeats_.erase(it);
    return inFlight;
}

bool ProjectLockService::isCurrent(const std::string& key, std::uint64_t generation) const {
    const auto it = heartbeats_.find(key);
    return it != heartbeats_.end() && it->second.generation == generation;
}

QCoro::Task<void> ProjectLockService::beat(std::string key, std::uint64_t generation) {
    const auto it = heartbeats_.find(key);
    // One beat at a time per heartbeat.
    if (it == heartbeats_.end() || it->second.generation != generation || it->second.inFlight)
        co_return;
    // Everything needed after an await is held in locals, because the map entry, or the whole
    // service, can be gone by then.
    Deferred<void> done;
    it->second.inFlight = done;
    const FsPtr fs = it->second.fs;
    const std::string dir = it->second.dir;
    const std::string own = instanceId_;
    const std::weak_ptr<int> alive = alive_;
    // After every await: a release or a newer claim may have ended this heartbeat.
    const auto current = [&] { return !alive.expired() && isCurrent(key, generation); };

    const std::optional<std::string> text = co_await readLockText(fs, dir);
    if (current()) {
        const std::optional<ProjectLockStamp> lock = parseLock(text);
        if (lock && lock->instance != own) {
            // Another instance took the project over: its claim must not be overwritten.
            stopHeartbeat(key);
            if (onLost_) onLost_(dir);
        } else {
            // Ours, gone or unreadable: the project is still open here.
            const std::string text = stampText();
            try {
                co_await fs->mkdir(joinPath(dir, "internals"));
                // Checked again because mkdir is another await, during which the heartbeat may
                // have been stopped.
                if (current()) co_await fs->writeTextFile(projectLockPath(dir), text);
            } catch (...) {
            }
        }
    }
    // Only a heartbeat that is still this one gets its mark cleared; a newer one under the same
    // key keeps its own.
    if (current()) heartbeats_.at(key).inFlight.reset();
    // Resolved even when the heartbeat has ended: release may be waiting on it and would otherwise
    // never go on.
    done.resolve();
}

ProjectLockService& projectLockService() {
    // Never destroyed: its timers must not outlive the application object at exit.
    static ProjectLockService* service = new ProjectLockService(randomBase36(8));
    return *service;
}

// Like the three functions below, this is no coroutine itself: it hands its arguments to the
// shared service and returns that task.
QCoro::Task<std::optional<ProjectLockStamp>> readProjectLock(FsPtr fs, std::string projectDir) {
    return projectLockService().read(std::move(fs), std::move(projectDir));
}

QCoro::Task<std::optional<ProjectLockStamp>> foreignProjectLock(FsPtr fs, std::string projectDir,
                                                                std::optional<std::int64_t> now) {
    return projectLockService().foreign(std::move(fs), std::move(projectDir), now);
}

QCoro::Task<void> claimProjectLock(FsPtr fs, std::string projectDir, AbortSignalPtr signal) {
    return projectLockService().claim(std::move(fs), std::move(projectDir), std::move(signal));
}

QCoro::Task<void> releaseProjectLock(FsPtr fs, std::string projectDir) {
    return projectLockService().release(std::move(fs), std::move(projectDir));
}

}  // namespace reelmint
