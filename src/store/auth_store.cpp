/*
 * Moves the authentication state between its four values and runs the usage hooks along with it. A
 * verification is a detached coroutine that holds only a QPointer to the store, and its answer
 * counts only if the server generation is still the one it started under. The setters signal real
 * changes only, while the hooks run on every unlock and lock, even when the status stays the same.
 */
#include "store/auth_store.h"

#include <cstdint>

#include "api/access_secret.h"
#include "api/auth_routes.h"
#include "api/usage.h"
#include "lib/async.h"

namespace reelmint {
namespace {

void callUsageHook(std::function<void()> UsageHooks::*which) {
    const UsageHooks hooks = usageHooksSeam().get();
    if (const auto& hook = hooks.*which) hook();
}

}  // namespace

std::string_view authStatusName(AuthStatus status) {
    switch (status) {
        case AuthStatus::Checking:
            return "checking";
        case AuthStatus::Unlocked:
            return "unlocked";
        case AuthStatus::Locked:
            return "locked";
        case AuthStatus::Offline:
            return "offline";
    }
    return "checking";
}

Seam<UsageHooks>& usageHooksSeam() {
    static Seam<UsageHooks> seam;
    // Installed once, on the first call; later calls do not put the defaults back over hooks
    // installed since.
    static const bool connected = [] {
        seam.install(UsageHooks{[] { fireAndForget(refreshUsage()); }, [] { clearUsage(); }});
        return true;
    }();
    (void)connected;
    return seam;
}

AuthStore::AuthStore(QObject* parent) : QObject(parent) {}

void AuthStore::verify() {
    ++running_;
    fireAndForget(runVerification(QPointer<AuthStore>(this)));
}

QCoro::Task<void> AuthStore::runVerification(QPointer<AuthStore> store) {
    const std::uint64_t generation = serverGeneration();
    std::optional<bool> valid;
    try {
        QCoro::Task<bool> verifying = verifyAccess();
        valid = co_await std::move(verifying);
    } catch (...) {
        // Unreachable or failing: local editing goes on; the balance stays.
    }
    // The store may have been destroyed during the await.
    if (!store) co_return;
    --store->running_;
    // The answer of a server no longer in use says nothing about the one in use now.
    if (generation == serverGeneration()) {
        // Empty means the check threw, which is kept apart from a server that answered false.
        if (!valid)
            store->setStatus(AuthStatus::Offline);
        else if (*valid)
            store->unlock();
        else
            store->markLocked();
    }
    // Emitted for a dropped answer too, so whoever waits for the count to fall is told.
    Q_EMIT store->verificationEnded();
}

void AuthStore::openSignIn() {
    setDialogOpen(true);
}

void AuthStore::closeSignIn() {
    setDialogOpen(false);
}

void AuthStore::markUnlocked() {
    setDialogOpen(false);
    unlock();
}

void AuthStore::markLocked() {
    setStatus(AuthStatus::Locked);
    callUsageHook(&UsageHooks::clear);
}

void AuthStore::unlock() {
    setStatus(AuthStatus::Unlocked);
    callUsageHook(&UsageHooks::refresh);
}

void AuthStore::setStatus(AuthStatus status) {
    if (status == status_) return;
    status_ = status;
    Q_EMIT statusChanged(status);
}

void AuthStore::setDialogOpen(bool open) {
    if (open == dialogOpen_) return;
    dialogOpen_ = open;
    Q_EMIT dialogOpenChanged(open);
}

AuthStore& useAuth() {
    static AuthStore* store = new AuthStore();
    return *store;
}

}  // namespace reelmint
