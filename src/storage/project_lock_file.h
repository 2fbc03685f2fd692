// The lock file internals/.lock: marks a project as open in one running instance so that
// another instance (a project on a shared or synchronised drive) can warn its user. It only
// warns, never refuses: a crash leaves a stale lock behind, and being kept out of one's own
// project would be worse than being told to check. Every operation is best effort and
// silent. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/abort.h"
#include "lib/async.h"
#include "storage/fs_like.h"
#include "storage/project_registry.h"  // Clock

namespace reelmint {

// How often the holder re-stamps its lock.
inline constexpr int HEARTBEAT_MS = 20000;
// Six beats: the timers of a window in the background may slow to one a minute.
inline constexpr std::int64_t PROJECT_LOCK_STALE_MS = 120000;

struct ProjectLockStamp {
    std::string instance;
    std::int64_t at = 0;  // epoch ms of the last stamp
    bool operator==(const ProjectLockStamp&) const = default;
};

// <projectDir>/internals/.lock
std::string projectLockPath(std::string_view projectDir);

// One instance's view of the lock files: its id, its clock and one heartbeat per folder.
class ProjectLockService {
public:
    explicit ProjectLockService(std::string instanceId, Clock clock = {});
    ~ProjectLockService();
    ProjectLockService(const ProjectLockService&) = delete;
    ProjectLockService& operator=(const ProjectLockService&) = delete;

    const std::string& instanceId() const { return instanceId_; }
    std::int64_t nowMs() const;

    // Another instance's lock ({instance, at}; an `at` that is not a number reads 0), or
    // nullopt when there is none, it cannot be read or parsed, or it is this instance's.
    QCoro::Task<std::optional<ProjectLockStamp>> read(FsPtr fs, std::string projectDir) const;
    // Another instance's lock stamped less than PROJECT_LOCK_STALE_MS before `now` (the
    // clock's time when absent).
    QCoro::Task<std::optional<ProjectLockStamp>> foreign(
        FsPtr fs, std::string projectDir, std::optional<std::int64_t> now = std::nullopt) const;
    // Stamps the lock and keeps it alive with one heartbeat per folder (any spelling of
    // it). No heartbeat starts once `signal` has aborted.
    QCoro::Task<void> claim(FsPtr fs, std::string projectDir, AbortSignalPtr signal = nullptr);
    // Stops the heartbeat, waits for a beat in flight, then removes the lock only when it is
    // this instance's.
    QCoro::Task<void> release(FsPtr fs, std::string projectDir);

    // Called with the folder when a beat finds that another instance took the lock over;
    // its heartbeat has stopped by then.
    void setClaimLostHandler(std::function<void(std::string projectDir)> handler) {
        onLost_ = std::move(handler);
    }

    bool hasHeartbeat(std::string_view projectDir) const;
    std::size_t heartbeatCount() const { return heartbeats_.size(); }
    // Runs the folder's beat now, as its timer would; settles when the beat has ended.
    QCoro::Task<void> beatNow(std::string projectDir);

private:
    struct Heartbeat {
        FsPtr fs;
        std::string dir;
        std::uint64_t generation = 0;
        std::unique_ptr<QTimer> timer;
        std::optional<Deferred<void>> inFlight;
    };

    // Compact {instance, at: now}.
    std::string stampText() const;
    QCoro::Task<void> stamp(FsPtr fs, std::string projectDir) const;
    void startHeartbeat(FsPtr fs, const std::string& projectDir);
    // Stops the folder's heartbeat; gives the beat still in flight, if any.
    std::optional<Deferred<void>> stopHeartbeat(const std::string& key);
    bool isCurrent(const std::string& key, std::uint64_t generation) const;
    QCoro::Task<void> beat(std::string key, std::uint64_t generation);

    std::string instanceId_;
    Clock clock_;
    std::uint64_t nextGeneration_ = 0;
    std::unordered_map<std::string, Heartbeat> heartbeats_;
    std::function<void(std::string)> onLost_;
    // Awaits that resume after the service is gone see it expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// This run's lock service: an instance id of 8 random base-36 characters drawn once.
ProjectLockService& projectLockService();

QCoro::Task<std::optional<ProjectLockStamp>> readProjectLock(FsPtr fs, std::string projectDir);
QCoro::Task<std::optional<ProjectLockStamp>> foreignProjectLock(
    FsPtr fs, std::string projectDir, std::optional<std::int64_t> now = std::nullopt);
QCoro::Task<void> claimProjectLock(FsPtr fs, std::string projectDir,
                                   AbortSignalPtr signal = nullptr);
QCoro::Task<void> releaseProjectLock(FsPtr fs, std::string projectDir);

}  // namespace reelmint
