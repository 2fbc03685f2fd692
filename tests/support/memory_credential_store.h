// An in-memory OS credential store for tests: items by account, every operation recorded
// (never the secret), operations that fail on demand as an unreachable Secret Service does,
// and reads held until the test releases them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.h"

namespace reelmint::test {

class MemoryCredentialStore {
public:
    MemoryCredentialStore();
    ~MemoryCredentialStore();
    MemoryCredentialStore(const MemoryCredentialStore&) = delete;
    MemoryCredentialStore& operator=(const MemoryCredentialStore&) = delete;

    // The store as the seam takes it; the store lives on while an operation holds it.
    CredentialStore hooks() const;

    void put(const std::string& account, const std::string& secret);
    std::optional<std::string> item(const std::string& account) const;
    std::map<std::string, std::string> items() const;

    void failReads(bool fail);
    void failWrites(bool fail);  // writes and deletes

    // Reads wait until releaseReads().
    void holdReads();
    void releaseReads();
    std::size_t readsWaiting() const;

    // "read <account>", "write <account>", "remove <account>", in order, failed ones too.
    std::vector<std::string> operations() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Installs a fresh store for the scope of the object.
class ScopedCredentialStore : public MemoryCredentialStore {
public:
    ScopedCredentialStore() : override_(credentialStoreSeam().overrideForScope(hooks())) {}

private:
    Seam<CredentialStore>::Override override_;
};

}  // namespace reelmint::test
