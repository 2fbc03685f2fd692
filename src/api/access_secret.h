// The signed-in user's bearer token: held in memory for the process and kept across restarts
// in the OS credential store. A token means something only to the server that issued it,
// so the store keeps one item per server address (the normalised address is the item's
// account), only the item of the address in use is ever read, and the token is dropped,
// in memory and in the store, when the address changes. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/auth_hooks.h"
#include "api/fetch.h"

namespace reelmint {

// Where earlier versions kept the token in local storage; moved to the credential store once.
inline constexpr const char* LEGACY_ACCESS_SECRET_KEY = "tovel.access_secret";

// Owns the token for as long as it lives; the functions below act on the newest keeper
// alive (the application makes one at start-up, each test its own). While it lives it is
// req's source of authorization headers and it follows server address changes: on every
// change to another address it drops the token and calls notifyAuthFailure, so the user is
// asked to sign in against the new server instead of seeming signed in.
class AccessSecretKeeper {
public:
    AccessSecretKeeper();
    ~AccessSecretKeeper();
    AccessSecretKeeper(const AccessSecretKeeper&) = delete;
    AccessSecretKeeper& operator=(const AccessSecretKeeper&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<State> previous_;
    AuthHeadersSource previousSource_;
};

// The start-up read: the token of the address in use from the credential store; when none
// is stored (or the store cannot be read) and the legacy key holds a non-blank value, that
// value, written to the store and the key removed once the write succeeded. The result is
// held and identifies the user to error reporting. Runs once per keeper; later calls wait
// for the first. Never throws.
QCoro::Task<void> loadAccessSecret();

// Resolves once the start-up read has ended, at once when none is running. Requests wait
// for it before taking their headers, and so does the first verification.
QCoro::Task<void> accessSecretLoaded();

// The token held, or nullopt.
std::optional<std::string> getAccessSecret();

// Holds the trimmed token (nullopt when blank), identifies the user to error reporting, and
// writes the store item of the address in use (deletes it for nullopt). A store failure is
// ignored: the token still works from memory for this session.
void setAccessSecret(std::optional<std::string> token);

// {Authorization: Bearer <token>} while a token is held for the address in use and that
// address may carry credentials (carriesCredentials); else nothing.
HeaderList authHeaders();

// Counts changes of the server address. An answer that started under another count came
// from a server no longer in use and is dropped.
std::uint64_t serverGeneration();

// Resolves once every store write and delete asked for so far has ended.
QCoro::Task<void> credentialWritesSettled();

}  // namespace reelmint
