#include "api/access_secret.h"

#include <utility>

#include "api/api_base.h"
#include "lib/async.h"
#include "lib/local_storage.h"
#include "lib/subscription.h"
#include "lib/text.h"
#include "observability/error_reporting.h"
#include "platform/credential_store.h"

namespace reelmint {

struct AccessSecretKeeper::State {
    std::optional<std::string> token;
    // The address in use as last seen: the one the token belongs to.
    std::string base;
    std::uint64_t generation = 0;  // server address changes
    std::uint64_t revision = 0;    // every change of the held token
    std::optional<Deferred<void>> loading;
    // Store operations run one after another, in the order they were asked for, so a
    // delete never overtakes the write it follows.
    Deferred<bool> lastStoreOp;
    Subscription baseChange;
};

namespace {

using State = AccessSecretKeeper::State;

std::shared_ptr<State>& currentKeeper() {
    static std::shared_ptr<State> current;
    return current;
}

std::optional<std::string> trimmedOrNull(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = jsTrim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

QCoro::Task<void> runStoreOp(Deferred<bool> previous, Deferred<bool> done, std::string account,
                             std::optional<std::string> secret) {
    co_await previous;
    bool ok = true;
    try {
        QCoro::Task<void> op = secret ? writeCredential(std::move(account), std::move(*secret))
                                      : removeCredential(std::move(account));
        co_await std::move(op);
    } catch (...) {
        // The store is unavailable: memory still holds the token for this session.
        ok = false;
    }
    done.resolve(ok);
}

// Writes the account's item (deletes it for nullopt) after every operation asked for before;
// resolves to whether it succeeded.
Deferred<bool> queueStoreOp(State& state, std::string account, std::optional<std::string> secret) {
    Deferred<bool> done;
    Deferred<bool> previous = std::exchange(state.lastStoreOp, done);
    fireAndForget(runStoreOp(previous, done, std::move(account), std::move(secret)));
    return done;
}

void hold(State& state, std::optional<std::string> token) {
    ++state.revision;
    state.token = std::move(token);
    identifyUser(state.token);
}

void onServerChange(const std::shared_ptr<State>& state, std::string base) {
    if (base == state->base) return;
    const std::string previous = std::exchange(state->base, std::move(base));
    ++state->generation;
    hold(*state, std::nullopt);
    queueStoreOp(*state, previous, std::nullopt);
    notifyAuthFailure();
}

Deferred<bool> settledDeferred() {
    Deferred<bool> d;
    d.resolve(true);
    return d;
}

}  // namespace

AccessSecretKeeper::AccessSecretKeeper() : state_(std::make_shared<State>()) {
    state_->base = apiBase();
    state_->lastStoreOp = settledDeferred();
    std::weak_ptr<State> weak = state_;
    state_->baseChange = onApiBaseChange([weak](std::string base) {
        if (auto state = weak.lock()) onServerChange(state, std::move(base));
    });
    previousSource_ = setAuthHeadersSource([]() -> QCoro::Task<HeaderList> {
        co_await accessSecretLoaded();
        co_return authHeaders();
    });
    previous_ = std::exchange(currentKeeper(), state_);
}

AccessSecretKeeper::~AccessSecretKeeper() {
    currentKeeper() = std::move(previous_);
    setAuthHeadersSource(std::move(previousSource_));
    state_->baseChange.reset();
}

QCoro::Task<void> loadAccessSecret() {
    const std::shared_ptr<State> state = currentKeeper();
    if (!state) co_return;
    if (state->loading) {
        const Deferred<void> loading = *state->loading;
        co_await loading;
        co_return;
    }
    state->loading.emplace();
    Deferred<void> loading = *state->loading;
    const std::string base = state->base;
    const std::uint64_t revision = state->revision;

    std::optional<std::string> token;
    try {
        QCoro::Task<std::optional<std::string>> reading = readCredential(base);
        std::optional<std::string> stored = co_await std::move(reading);
        token = trimmedOrNull(stored);
    } catch (...) {
        // An unreadable store counts as holding no token.
    }
    // A sign-in or a server change while the store was read has the newer word.
    if (!token && state->revision == revision) {
        LocalStorage& storage = LocalStorage::shared();
        token = trimmedOrNull(storage.getItem(LEGACY_ACCESS_SECRET_KEY));
        if (token) {
            const Deferred<bool> written = queueStoreOp(*state, base, *token);
            const bool ok = co_await written;
            // Removed only once the store has it, so a failed write loses nothing.
            if (ok) storage.removeItem(LEGACY_ACCESS_SECRET_KEY);
        }
    }
    if (state->revision == revision) hold(*state, std::move(token));
    loading.resolve();
}

QCoro::Task<void> accessSecretLoaded() {
    const std::shared_ptr<State> state = currentKeeper();
    if (!state || !state->loading) co_return;
    const Deferred<void> loading = *state->loading;
    co_await loading;
}

std::optional<std::string> getAccessSecret() {
    const std::shared_ptr<State>& state = currentKeeper();
    return state ? state->token : std::nullopt;
}

void setAccessSecret(std::optional<std::string> token) {
    const std::shared_ptr<State>& state = currentKeeper();
    if (!state) return;
    hold(*state, trimmedOrNull(token));
    queueStoreOp(*state, state->base, state->token);
}

HeaderList authHeaders() {
    const std::shared_ptr<State>& state = currentKeeper();
    // The token goes only to the server that issued it, and never in clear over the network.
    if (!state || !state->token || state->base != apiBase() || !carriesCredentials(state->base))
        return {};
    return {{"Authorization", "Bearer " + *state->token}};
}

std::uint64_t serverGeneration() {
    const std::shared_ptr<State>& state = currentKeeper();
    return state ? state->generation : 0;
}

QCoro::Task<void> credentialWritesSettled() {
    const std::shared_ptr<State> state = currentKeeper();
    if (!state) co_return;
    const Deferred<bool> last = state->lastStoreOp;
    co_await last;
}

}  // namespace reelmint
