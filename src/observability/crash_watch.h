// Crash watch: failures that kill the process (out of memory, a native abort, a forced
// quit, a power cut) cannot report themselves, so a marker in local storage says "a session
// is running" and a clean shutdown removes it. A marker found at the next start is reported
// then, with how long the dead session ran and which project and release it was in.
//
// The marker also names the process that wrote it. A marker written by another live
// instance of this program is that instance's: it is neither reported nor touched, and a
// second instance keeps no marker of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/subscription.h"

namespace reelmint {

class LocalStorage;

inline constexpr std::string_view SESSION_MARKER_KEY = "tovel.session";
// A previous session shorter than this was a failed launch, not a crash.
inline constexpr double MIN_PLAUSIBLE_MS = 1500;
inline constexpr std::chrono::milliseconds HEARTBEAT_PERIOD{5000};
inline constexpr const char* UNCLEAN_EXIT_MESSAGE = "Previous session ended without shutting down";
inline constexpr const char* UNCLEAN_EXIT_CAUSE =
    "process died (out of memory, native abort, or force-quit)";

struct CrashWatchOptions {
    // The release the marker records.
    std::optional<std::string> release;
    // Epoch milliseconds; the system clock when empty.
    std::function<std::int64_t()> now;
    // LocalStorage::shared() when null; must outlive the watch.
    LocalStorage* storage = nullptr;
    std::chrono::milliseconds heartbeat = HEARTBEAT_PERIOD;
};

struct CrashCheck {
    bool reportedCrash = false;
    // How long the previous session ran, when it left a marker of its own.
    std::optional<double> ranForMs;
};

// Reports a previous session that left its marker, then marks this session running.
// Main thread.
CrashCheck startCrashWatch(const CrashWatchOptions& options = {});

// startCrashWatch, then a heartbeat that keeps the marker's `aliveAt` fresh, and removal of
// the marker when the application is about to quit. Ending the handle stops the heartbeat
// and removes the marker too, so a start-up that returns early does not look like a crash.
[[nodiscard]] Subscription installCrashWatch(const CrashWatchOptions& options = {});

// Records the open project (nullopt or empty: none) in the installed watch's marker.
void noteSessionProject(const std::optional<std::string>& projectId);

}  // namespace reelmint
