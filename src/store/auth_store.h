// The application-wide authentication state the AI surface reads: whether the AI is
// available ("unlocked"), needs a sign-in ("locked"), cannot reach the server ("offline"),
// or is not known yet ("checking"), and whether the sign-in dialog is shown. The editor
// itself never depends on it. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <string_view>

#include "lib/seam.h"

namespace reelmint {

enum class AuthStatus { Checking, Unlocked, Locked, Offline };

// "checking", "unlocked", "locked" or "offline".
std::string_view authStatusName(AuthStatus status);

// The credit balance belongs to the identity: it is refreshed on every unlock and cleared on
// every lock. The seam starts with the credit mirror's refreshUsage and clearUsage in place;
// tests put their own in for a scope.
struct UsageHooks {
    std::function<void()> refresh;
    std::function<void()> clear;
};
Seam<UsageHooks>& usageHooksSeam();

class AuthStore : public QObject {
    Q_OBJECT
public:
    explicit AuthStore(QObject* parent = nullptr);

    AuthStatus status() const { return status_; }
    bool dialogOpen() const { return dialogOpen_; }

    // Checks the held token against the server in the background: valid (or a server
    // without access control) unlocks, invalid locks, a failure makes the state "offline".
    // An answer that started before a server address change is dropped.
    void verify();
    // Verifications started and not ended yet.
    int verificationsRunning() const { return running_; }

    void openSignIn();
    void closeSignIn();
    // Unlocked, the dialog closed, the credits refreshed.
    void markUnlocked();
    // Locked, the credits cleared.
    void markLocked();

Q_SIGNALS:
    void statusChanged(reelmint::AuthStatus status);
    void dialogOpenChanged(bool open);
    void verificationEnded();

private:
    static QCoro::Task<void> runVerification(QPointer<AuthStore> store);
    void setStatus(AuthStatus status);
    void setDialogOpen(bool open);
    void unlock();

    AuthStatus status_ = AuthStatus::Checking;
    bool dialogOpen_ = false;
    int running_ = 0;
};

// The process-wide store.
AuthStore& useAuth();

}  // namespace reelmint
