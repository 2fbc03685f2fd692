/*
 * Holds one replaceable header source and one list of failure subscribers, both created on first
 * use, so neither depends on the initialisation order of other files.
 */
#include "api/auth_hooks.h"

#include <utility>

#include "lib/listeners.h"

namespace reelmint {
namespace {

AuthHeadersSource& sourceSlot() {
    static AuthHeadersSource source;
    return source;
}

Listeners<>& authFailureListeners() {
    static Listeners<> listeners;
    return listeners;
}

}  // namespace

AuthHeadersSource setAuthHeadersSource(AuthHeadersSource source) {
    return std::exchange(sourceSlot(), std::move(source));
}

QCoro::Task<HeaderList> requestAuthHeaders() {
    // A copy, because the source may be replaced while the coroutine waits, and its closure must
    // outlive the call.
    const AuthHeadersSource source = sourceSlot();
    if (!source) co_return HeaderList{};
    QCoro::Task<HeaderList> pending = source();
    HeaderList headers = co_await std::move(pending);
    co_return headers;
}

Subscription onAuthFailure(std::function<void()> fn) {
    return authFailureListeners().add(std::move(fn));
}

void notifyAuthFailure() {
    authFailureListeners().notify();
}

}  // namespace reelmint
