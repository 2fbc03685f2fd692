// Headless Chromium on a fresh profile, spoken to over the DevTools protocol on its pipe
// (fds 3 and 4; no port). Synchronous: every wait ends by the run's deadline.
#pragma once

#include <sys/types.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json.h"

namespace reelmint {

using Clock = std::chrono::steady_clock;

// The run's deadline passed, or its relay stopped it.
struct DriverStopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The Chromium to run: the first of chromium and chromium-browser on PATH; empty when none.
std::string findChromium();

class DevToolsSession {
public:
    // Starts Chromium with `flags` besides the session's own. Throws std::runtime_error.
    DevToolsSession(const std::string& chromium, const std::vector<std::string>& flags,
                    Clock::time_point deadline, const std::atomic<bool>* stop);
    // Closes Chromium (killed when it does not leave at once) and removes the profile.
    ~DevToolsSession();
    DevToolsSession(const DevToolsSession&) = delete;
    DevToolsSession& operator=(const DevToolsSession&) = delete;

    // Sends a command and waits for its answer's result; an error answer throws.
    Json call(const std::string& method, Json params = Json::object(),
              const std::string& session = {});
    // Sends a command without waiting.
    void send(const std::string& method, Json params, const std::string& session);
    // Reads until `done` is true, handing every event to `onEvent` first.
    void waitUntil(const std::function<bool()>& done, Clock::time_point until);

    std::function<void(const Json& event)> onEvent;

    // Ends Chromium now.
    void kill();

private:
    void readSome(Clock::time_point until);

    QTemporaryDir profile_;
    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    Clock::time_point deadline_;
    const std::atomic<bool>* stop_;
    long nextId_ = 1;
    std::string buffer_;
    std::map<long, Json> answers_;
};

}  // namespace reelmint
