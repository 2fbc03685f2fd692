#include "store/auth_provider.h"

#include <QTimer>

#include "api/api_base.h"
#include "api/auth_hooks.h"
#include "lib/events.h"
#include "platform/network_online.h"
#include "store/auth_store.h"

namespace reelmint {

AuthProvider::AuthProvider(AuthStore& store, QObject* parent) : QObject(parent), store_(store) {
    store_.verify();
    authFailure_ = onAuthFailure([this] { store_.markLocked(); });
    online_ = EventHub::instance().on(EVENT_ONLINE, [this](const Json&) {
        if (store_.status() != AuthStatus::Unlocked) store_.verify();
    });
    serverChange_ = onApiBaseChange([this](std::string) {
        // Queued: the token of the old server is dropped by its own listener of this change,
        // whichever of the two hears it first.
        QTimer::singleShot(0, this, [this] { store_.verify(); });
    });
}

AuthProvider::~AuthProvider() = default;

}  // namespace reelmint
