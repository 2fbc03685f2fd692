/*
 * Answers the read, write and remove hooks of a credential store from a map held in a shared
 * State. The hooks and each running coroutine keep their own reference to that State, so an
 * operation can finish after the object is gone. The test-side setters change the same State
 * directly and record no operation. Reads can be parked on a gate; writes and removes do not wait
 * on it.
 */
#include "support/memory_credential_store.h"

#include "lib/async.h"

namespace reelmint::test {

struct MemoryCredentialStore::State {
    std::map<std::string, std::string> items;
    std::vector<std::string> operations;
    bool failReads = false;
    bool failWrites = false;
    std::optional<Deferred<void>> gate;
    std::size_t waiting = 0;
};

namespace {

using State = MemoryCredentialStore::State;

// Gives reads and changes the same error, worded as D-Bus reports a missing service; a read of an
// account without an item yields nullopt instead.
[[noreturn]] void unreachable() {
    throw CredentialStoreError(
        "The name org.freedesktop.secrets was not provided by any .service files");
}

QCoro::Task<std::optional<std::string>> readItem(std::shared_ptr<State> state,
                                                 std::string account) {
    state->operations.push_back("read " + account);
    if (state->gate) {
        // Copies of a Deferred settle together, so this one stays awaitable after releaseReads()
        // has emptied state->gate.
        const Deferred<void> gate = *state->gate;
        ++state->waiting;
        co_await gate;
        --state->waiting;
    }
    // Checked after the wait, like the lookup below: a failReads() or put() made while the read is
    // held decides its outcome.
    if (state->failReads) unreachable();
    const auto it = state->items.find(account);
    if (it == state->items.end()) co_return std::nullopt;
    // Built here: QCoro moves from an lvalue of another type handed to co_return.
    co_return std::optional<std::string>(it->second);
}

QCoro::Task<void> changeItem(std::shared_ptr<State> state, std::string account,
                             std::optional<std::string> secret) {
    state->operations.push_back((secret ? "write " : "remove ") + account);
    if (state->failWrites) unreachable();
    if (secret)
        state->items[account] = std::move(*secret);
    else
        state->items.erase(account);
    co_return;
}

}  // namespace

MemoryCredentialStore::MemoryCredentialStore() : state_(std::make_shared<State>()) {}

MemoryCredentialStore::~MemoryCredentialStore() {
    // A read still held here would otherwise wait for ever, as only this object resolves the gate.
    releaseReads();
}

CredentialStore MemoryCredentialStore::hooks() const {
    CredentialStore store;
    store.read = [state = state_](std::string account) {
        return readItem(state, std::move(account));
    };
    store.write = [state = state_](std::string account, std::string secret) {
        return changeItem(state, std::move(account), std::move(secret));
    };
    store.remove = [state = state_](std::string account) {
        return changeItem(state, std::move(account), std::nullopt);
    };
    return store;
}

void MemoryCredentialStore::put(const std::string& account, const std::string& secret) {
    state_->items[account] = secret;
}

std::optional<std::string> MemoryCredentialStore::item(const std::string& account) const {
    const auto it = state_->items.find(account);
    if (it == state_->items.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, std::string> MemoryCredentialStore::items() const {
    return state_->items;
}

void MemoryCredentialStore::failReads(bool fail) {
    state_->failReads = fail;
}

void MemoryCredentialStore::failWrites(bool fail) {
    state_->failWrites = fail;
}

void MemoryCredentialStore::holdReads() {
    if (!state_->gate) state_->gate.emplace();
}

void MemoryCredentialStore::releaseReads() {
    if (!state_->gate) return;
    // Resolve before reset, which drops the handle that wakes the readers. With the gate empty,
    // new reads pass straight through.
    state_->gate->resolve();
    state_->gate.reset();
}

std::size_t MemoryCredentialStore::readsWaiting() const {
    return state_->waiting;
}

std::vector<std::string> MemoryCredentialStore::operations() const {
    return state_->operations;
}

}  // namespace reelmint::test
