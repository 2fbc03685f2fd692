#include "observability/crash_watch.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "lib/json.h"
#include "lib/local_storage.h"
#include "observability/error_reporting.h"

namespace reelmint {
namespace {

struct ActiveWatch {
    LocalStorage* storage = nullptr;
    std::function<std::int64_t()> now;
};

ActiveWatch watchFor(const CrashWatchOptions& options) {
    return {options.storage ? options.storage : &LocalStorage::shared(),
            options.now ? options.now : [] { return QDateTime::currentMSecsSinceEpoch(); }};
}

// The installed watch, if any. Main thread only.
std::optional<ActiveWatch>& activeWatch() {
    static std::optional<ActiveWatch> watch;
    return watch;
}

std::int64_t ownPid() {
    return static_cast<std::int64_t>(::getpid());
}

// The program a process runs; an upgraded program that is still running reads as the
// path it was started from.
std::optional<std::string> programOf(const std::string& procExe) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(procExe, error).string();
    if (error || target.empty()) return std::nullopt;
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return target;
}

// True when `pid` is a live process, other than this one, running this program. A process
// that has exited (a zombie included) has no program to read.
bool isOtherInstance(std::int64_t pid) {
    if (pid <= 0 || pid == ownPid()) return false;
    const auto theirs = programOf("/proc/" + std::to_string(pid) + "/exe");
    const auto ours = programOf("/proc/self/exe");
    return theirs && ours && *theirs == *ours;
}

// A stored value without numeric startedAt and aliveAt, or that does not parse, is no marker.
std::optional<Json> readMarker(const LocalStorage& storage) {
    const auto text = storage.getItem(SESSION_MARKER_KEY);
    if (!text) return std::nullopt;
    auto marker = parseJson(*text);
    if (!marker || !marker->is_object()) return std::nullopt;
    const auto started = marker->find("startedAt");
    const auto alive = marker->find("aliveAt");
    if (started == marker->end() || !started->is_number() || alive == marker->end() ||
        !alive->is_number())
        return std::nullopt;
    return marker;
}

std::optional<std::int64_t> markerPid(const Json& marker) {
    const auto pid = marker.find("pid");
    if (pid == marker.end() || !pid->is_number_integer()) return std::nullopt;
    return pid->get<std::int64_t>();
}

std::optional<std::string> markerText(const Json& marker, const char* key) {
    const auto value = marker.find(key);
    if (value == marker.end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Storage failures are ignored throughout: crash detection is best effort, never fatal.
void writeMarker(LocalStorage& storage, const Json& marker) {
    storage.setItem(SESSION_MARKER_KEY, toJsonText(marker, 0));
}

// Applies `change` to the marker, with a fresh aliveAt, while it is this process's own.
template <class Change>
void touchOwnMarker(Change change) {
    auto& watch = activeWatch();
    if (!watch) return;
    auto marker = readMarker(*watch->storage);
    if (!marker || markerPid(*marker) != ownPid()) return;
    (*marker)["aliveAt"] = watch->now();
    change(*marker);
    writeMarker(*watch->storage, *marker);
}

void removeOwnMarker() {
    auto& watch = activeWatch();
    if (!watch) return;
    const auto marker = readMarker(*watch->storage);
    if (marker && markerPid(*marker) == ownPid()) watch->storage->removeItem(SESSION_MARKER_KEY);
}

void reportUncleanExit(const Json& marker, double ranForMs) {
    Json context{{"ran_for_ms", jsonNumber(ranForMs)}};
    if (auto project = markerText(marker, "projectId")) context["project_id"] = *project;
    if (auto release = markerText(marker, "release")) context["previous_release"] = *release;
    context["likely_cause"] = UNCLEAN_EXIT_CAUSE;
    captureErrorMessage(UNCLEAN_EXIT_MESSAGE, context);
}

}  // namespace

CrashCheck startCrashWatch(const CrashWatchOptions& options) {
    const ActiveWatch watch = watchFor(options);
    LocalStorage& storage = *watch.storage;

    CrashCheck check;
    if (const auto marker = readMarker(storage)) {
        // Another instance is running: the marker is its own, alive and well.
        if (const auto pid = markerPid(*marker); pid && isOtherInstance(*pid)) return check;
        const double ranForMs = std::max(
            0.0, marker->at("aliveAt").get<double>() - marker->at("startedAt").get<double>());
        check.ranForMs = ranForMs;
        if (ranForMs >= MIN_PLAUSIBLE_MS) {
            reportUncleanExit(*marker, ranForMs);
            check.reportedCrash = true;
        }
    }

    const std::int64_t startedAt = watch.now();
    Json fresh{{"startedAt", startedAt}, {"aliveAt", startedAt}};
    if (options.release) fresh["release"] = *options.release;
    fresh["pid"] = ownPid();
    writeMarker(storage, fresh);
    return check;
}

Subscription installCrashWatch(const CrashWatchOptions& options) {
    startCrashWatch(options);
    activeWatch() = watchFor(options);

    auto heartbeat = std::make_shared<QTimer>();
    QObject::connect(heartbeat.get(), &QTimer::timeout, [] { touchOwnMarker([](Json&) {}); });
    heartbeat->start(options.heartbeat);
    QMetaObject::Connection onQuit;
    if (auto* app = QCoreApplication::instance())
        onQuit = QObject::connect(app, &QCoreApplication::aboutToQuit, [] { removeOwnMarker(); });

    return Subscription([heartbeat, onQuit]() mutable {
        heartbeat->stop();
        QObject::disconnect(onQuit);
        removeOwnMarker();
        activeWatch().reset();
    });
}

void noteSessionProject(const std::optional<std::string>& projectId) {
    touchOwnMarker([&](Json& marker) {
        if (projectId && !projectId->empty())
            marker["projectId"] = *projectId;
        else
            marker.erase("projectId");
    });
}

}  // namespace reelmint
