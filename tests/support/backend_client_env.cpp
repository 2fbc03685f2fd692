#include "support/backend_client_env.h"

#include "api/api_base.h"
#include "lib/local_storage.h"

namespace reelmint::test {

BackendClientEnv::BackendClientEnv(const std::string& base)
    : waits_(std::make_shared<std::vector<std::int64_t>>()), hook_(std::make_shared<OnWait>()) {
    if (isApiBaseOverridden()) previousOverride_ = apiBase();
    previousStorage_ = LocalStorage::setShared(
        std::make_shared<LocalStorage>(dir_.filePath(QStringLiteral("prefs.ini"))));
    setApiBase(base);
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
    setRetrySleeper(std::move(previousSleeper_));
    setApiBase(previousOverride_);
    LocalStorage::setShared(std::move(previousStorage_));
}

}  // namespace reelmint::test
