/*
 * Swaps the client's process-wide hooks (server address, local storage, retry sleeper,
 * authorization source, request seam) for test versions and puts the former ones back. Each object
 * saves what it replaces when it is built and restores it when it ends, so objects that replace
 * the same hook must end in reverse order of creation.
 */
#include "support/backend_client_env.h"

#include <QUrl>

#include "api/api_base.h"
#include "api/inference.h"
#include "api/usage.h"
#include "lib/async.h"
#include "lib/local_storage.h"
#include "lib/tovel_error.h"

namespace reelmint::test {

BackendClientEnv::BackendClientEnv(const std::string& base)
    : waits_(std::make_shared<std::vector<std::int64_t>>()), hook_(std::make_shared<OnWait>()) {
    forgetStreamlessServers();
    clearUsage();
    // Saved just when an override was set; otherwise the optional stays empty and the destructor
    // hands back "no override" instead of pinning the default address.
    if (isApiBaseOverridden()) previousOverride_ = apiBase();
    previousStorage_ = LocalStorage::setShared(
        std::make_shared<LocalStorage>(dir_.filePath(QStringLiteral("prefs.ini"))));
    setApiBase(base);
    // The sleeper shares `hook_`, so a hook given to onWait() later is seen by it. The wait is
    // recorded before the abort check, so an aborted one is listed too.
    previousSleeper_ =
        setRetrySleeper([waits = waits_, hook = hook_](std::chrono::milliseconds delay,
                                                       AbortSignalPtr signal) -> QCoro::Task<void> {
            waits->push_back(delay.count());
            if (signal) signal->throwIfAborted();
            if (*hook) {
                QCoro::Task<void> waiting = (*hook)(delay, std::move(signal));
                co_await std::move(waiting);
            }
        });
}

BackendClientEnv::~BackendClientEnv() {
    // Background requests the test set off (the credit refresh that follows a sign-in) end
    // against the stand-in while it still runs, instead of being cut off at exit.
    drainDetachedTasks(std::chrono::seconds(2));
    setRetrySleeper(std::move(previousSleeper_));
    setApiBase(previousOverride_);
    LocalStorage::setShared(std::move(previousStorage_));
}

ScopedAuthHeaders::ScopedAuthHeaders(HeaderList headers)
    : previous_(
          setAuthHeadersSource([headers]() -> QCoro::Task<HeaderList> { co_return headers; })) {}

ScopedAuthHeaders::~ScopedAuthHeaders() {
    setAuthHeadersSource(std::move(previous_));
}

RequestWatch::RequestWatch()
    : sent_(std::make_shared<std::vector<Sent>>()),
      override_(requestSeam().overrideForScope([sent = sent_](const std::string& url,
                                                              const FetchInit& init) {
          // The host is compared as text: "localhost" counts as another machine and is refused.
          const bool local = QUrl(QString::fromStdString(url)).host() == QLatin1String("127.0.0.1");
          std::optional<std::string> body;
          if (init.body) body = init.body->bytes();
          // Recorded before the throw below, so refused requests are listed as well.
          sent->push_back(
              Sent{url, init.method, findHeader(init.headers, "Authorization"), body, !local});
          if (!local) throw NetworkError("refused by the test: " + url);
      })) {}

// Compares the end of the whole address, so a request with a query string doesn't match its bare
// path. Shorter addresses are skipped first, which keeps the subtraction from wrapping around.
std::vector<RequestWatch::Sent> RequestWatch::sentTo(const std::string& path) const {
    std::vector<Sent> out;
    for (const Sent& s : *sent_)
        if (s.url.size() >= path.size() &&
            s.url.compare(s.url.size() - path.size(), path.size(), path) == 0)
            out.push_back(s);
    return out;
}

}  // namespace reelmint::test
