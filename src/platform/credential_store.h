// The OS credential store: small secrets (the backend's bearer token) kept by the desktop's
// Secret Service instead of a file of ours. The logic reads and writes through the seam;
// the application installs the Secret Service store at start-up and tests an in-memory
// one, so no test ever touches a real keyring. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/seam.h"

namespace reelmint {

// The store could not be reached or refused the operation. The message names what failed,
// never the secret.
class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One item per account under the store's service name.
struct CredentialStore {
    // The secret kept for the account, or nullopt when there is none.
    std::function<QCoro::Task<std::optional<std::string>>(std::string account)> read;
    // Replaces the account's secret.
    std::function<QCoro::Task<void>(std::string account, std::string secret)> write;
    // Removes the account's item; removing a missing item succeeds.
    std::function<QCoro::Task<void>(std::string account)> remove;
};

// Where the application installs its store. Nothing installed means no store: reads find
// nothing and writes throw CredentialStoreError.
Seam<CredentialStore>& credentialStoreSeam();

// Through the installed store; a failure of the store propagates.
QCoro::Task<std::optional<std::string>> readCredential(std::string account);
QCoro::Task<void> writeCredential(std::string account, std::string secret);
QCoro::Task<void> removeCredential(std::string account);

// The desktop's Secret Service (through QtKeychain, which loads libsecret at run time), items
// under `service`. Its plaintext fallback stays off: when no Secret Service answers, an
// operation fails instead of writing the secret to a settings file.
CredentialStore secretServiceCredentialStore(std::string service);

}  // namespace reelmint
