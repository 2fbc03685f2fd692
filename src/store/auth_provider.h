// Keeps the authentication state current while the window lives: verifies at start, locks on
// every live authentication failure (a 401 from any route disables the AI, never the
// editor), verifies again when the network comes back while not unlocked, and after every
// server address change (a server without access control then unlocks at once).
#pragma once

#include <QObject>

#include "lib/subscription.h"

namespace reelmint {

class AuthStore;

class AuthProvider : public QObject {
    Q_OBJECT
public:
    // Starts the first verification now.
    explicit AuthProvider(AuthStore& store, QObject* parent = nullptr);
    ~AuthProvider() override;

private:
    AuthStore& store_;
    Subscription authFailure_;
    Subscription online_;
    Subscription serverChange_;
};

}  // namespace reelmint
