// The Secret Service store against a real gnome-keyring daemon on a private session bus in
// a temporary home (ctest runs this program through with_secret_service).
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "support/file_search.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"

namespace reelmint {
namespace {

using test::runUntilDone;

class SecretServiceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Never against the user's own keyring.
        ASSERT_EQ(qgetenv("REELMINT_PRIVATE_SECRET_SERVICE"), "1")
            << "run through tests/platform/with_secret_service, as ctest does";
    }

    // Every operation fails, and the secret lands in no file (no plaintext fallback).
    void expectRefusedWithoutATrace();

    std::optional<std::string> read(const CredentialStore& store, const std::string& account) {
        return runUntilDone(store.read(account));
    }

    const CredentialStore store = secretServiceCredentialStore("com.reelmint.test");
};

TEST_F(SecretServiceStoreTest, KeepsOneItemPerAccountAndNeverInClear) {
    const std::string a = "https://api.example.com";
    const std::string b = "http://127.0.0.1:8000";
    EXPECT_EQ(read(store, a), std::nullopt);

    runUntilDone(store.write(a, "secret-of-a"));
    runUntilDone(store.write(b, "secret-of-b"));
    EXPECT_EQ(read(store, a), "secret-of-a");
    EXPECT_EQ(read(store, b), "secret-of-b");

    runUntilDone(store.write(a, "secret-of-a-2"));  // replaces
    EXPECT_EQ(read(store, a), "secret-of-a-2");

    runUntilDone(store.remove(a));
    EXPECT_EQ(read(store, a), std::nullopt);
    EXPECT_EQ(read(store, b), "secret-of-b");
    runUntilDone(store.remove(a));  // already gone: still a success

    // Items belong to their service name.
    EXPECT_EQ(read(secretServiceCredentialStore("com.reelmint.other"), b), std::nullopt);
    // The keyring keeps them encrypted; no file of the home holds the text.
    EXPECT_EQ(test::filesContaining(QDir::homePath(), "secret-of-b"), std::vector<std::string>{});
}

// Each case runs as its own process (see CMakeLists.txt), so each sees the desktop it sets before
// the store's first use picks a backend.
TEST_F(SecretServiceStoreTest, WithoutASecretServiceEveryOperationFailsAndNothingIsWritten) {
    QTemporaryDir dir;
    const test::ScopedEnv noBus(
        "DBUS_SESSION_BUS_ADDRESS",
        "unix:path=" + dir.filePath(QStringLiteral("no-bus")).toStdString());
    expectRefusedWithoutATrace();
}

TEST_F(SecretServiceStoreTest, AnAbsentDesktopWalletFailsAndNothingIsWritten) {
    // On this desktop the store asks a wallet service that is not on the bus.
    const test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    const test::ScopedEnv session("KDE_SESSION_VERSION", "4");
    expectRefusedWithoutATrace();
}

void SecretServiceStoreTest::expectRefusedWithoutATrace() {
    EXPECT_THROW(runUntilDone(store.write("https://api.example.com", "secret-nowhere")),
                 CredentialStoreError);
    EXPECT_THROW(read(store, "https://api.example.com"), CredentialStoreError);
    EXPECT_THROW(runUntilDone(store.remove("https://api.example.com")), CredentialStoreError);
    EXPECT_EQ(test::filesContaining(QDir::homePath(), "secret-nowhere"),
              std::vector<std::string>{});
}

}  // namespace
}  // namespace reelmint
