// Points the backend client at a stand-in server for one test: a temporary local storage
// (so no test touches a real settings file), the stand-in's address as the server override,
// and a retry sleeper that records each wait and returns at once (still failing at once
// for an aborted signal). Everything is restored when the object ends, once the background
// tasks still running have ended (2 s at the most). The process-wide
// client state a test may leave behind (the credit mirror, the servers remembered as lacking
// the streaming route) starts clean.
#pragma once

#include <qcoro/qcorotask.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/auth_hooks.h"
#include "api/fetch.h"
#include "api/fetch_with_retry.h"
#include "lib/abort.h"
#include "lib/seam.h"

namespace reelmint {
class LocalStorage;
}

namespace reelmint::test {

class BackendClientEnv {
public:
    explicit BackendClientEnv(const std::string& base);
    ~BackendClientEnv();
    BackendClientEnv(const BackendClientEnv&) = delete;
    BackendClientEnv& operator=(const BackendClientEnv&) = delete;

    // The waits fetchWithRetry asked for, in order, in milliseconds.
    const std::vector<std::int64_t>& waits() const { return *waits_; }

    // Runs after a wait is recorded and instead of returning at once; e.g. to abort the
    // caller's controller and then really wait.
    using OnWait = std::function<QCoro::Task<void>(std::chrono::milliseconds, AbortSignalPtr)>;
    void onWait(OnWait hook) { *hook_ = std::move(hook); }

private:
    QTemporaryDir dir_;
    std::shared_ptr<LocalStorage> previousStorage_;
    std::optional<std::string> previousOverride_;
    std::shared_ptr<std::vector<std::int64_t>> waits_;
    std::shared_ptr<OnWait> hook_;
    RetrySleeper previousSleeper_;
};

// Installs an authorization header source for one test.
class ScopedAuthHeaders {
public:
    explicit ScopedAuthHeaders(HeaderList headers);
    ~ScopedAuthHeaders();
    ScopedAuthHeaders(const ScopedAuthHeaders&) = delete;
    ScopedAuthHeaders& operator=(const ScopedAuthHeaders&) = delete;

private:
    AuthHeadersSource previous_;
};

// Watches the request seam for one test: records every request the client starts, and
// refuses (with NetworkError, before any name lookup) every one to a host other than
// 127.0.0.1, so a test may use made-up addresses (".invalid" hosts) and nothing leaves the
// machine.
class RequestWatch {
public:
    struct Sent {
        std::string url;
        std::string method;
        std::optional<std::string> authorization;
        std::optional<std::string> body;
        bool refused = false;
    };

    RequestWatch();

    const std::vector<Sent>& sent() const { return *sent_; }
    // The requests whose address ends with `path`.
    std::vector<Sent> sentTo(const std::string& path) const;

private:
    std::shared_ptr<std::vector<Sent>> sent_;
    Seam<RequestHook>::Override override_;
};

}  // namespace reelmint::test
