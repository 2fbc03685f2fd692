// The authentication state and the provider that keeps it current, against the stand-in
// backend with the credential store in memory.
#include "store/auth_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/access_secret.h"
#include "api/api_base.h"
#include "api/api_errors.h"
#include "api/req.h"
#include "api/usage.h"
#include "lib/async.h"
#include "lib/events.h"
#include "platform/network_online.h"
#include "store/auth_provider.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/memory_credential_store.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

// Counts the credit refreshes and clears the state asks for.
struct UsageCounts {
    // The credit hooks are replaced by plain counters, so a test reads what the state asked for
    // without a usage request being part of it.
    int refreshed = 0;
    int cleared = 0;
};

// Base for tests that need the hooks counted and the credentials kept in memory. The hook override
// is declared last, so it is destroyed before the counters its lambdas write to.
class AuthStoreTest : public ::testing::Test {
protected:
    AuthStoreTest()
        : hooks_(usageHooksSeam().overrideForScope(
              UsageHooks{[this] { ++usage.refreshed; }, [this] { ++usage.cleared; }})) {}

    // A fatal assertion in a helper returns from the helper alone, so on a timeout the calling
    // test is marked failed but still runs on to its own checks.
    static void waitForVerification(const AuthStore& store) {
        ASSERT_TRUE(spinUntil([&] { return store.verificationsRunning() == 0; }));
    }
    // The answer arrives after verify() has returned, so the status is worth reading once the
    // running count is back at zero.
    static void verifyNow(AuthStore& store) {
        store.verify();
        waitForVerification(store);
    }

    UsageCounts usage;
    ScopedCredentialStore credentials;

private:
    Seam<UsageHooks>::Override hooks_;
};

// In the table the credit counts follow the status: Unlocked refreshes once, Locked clears once,
// and Offline does neither, so a server that fails or can't be reached leaves the credits as they
// were.
TEST_F(AuthStoreTest, VerificationSetsTheStatusFromTheServersAnswer) {
    enum class Token { None, Valid, Revoked };
    const struct {
        const char* name;
        bool gated;
        Token token;
        std::optional<Fault> fault;
        bool closedPort;
        AuthStatus status;
        UsageCounts usage;
    } cases[] = {
        {"open server, no token", false, Token::None, {}, false, AuthStatus::Unlocked, {1, 0}},
        {"valid token", true, Token::Valid, {}, false, AuthStatus::Unlocked, {1, 0}},
        {"revoked token", true, Token::Revoked, {}, false, AuthStatus::Locked, {0, 1}},
        {"no token", true, Token::None, {}, false, AuthStatus::Locked, {0, 1}},
        {"server error",
         true,
         Token::Valid,
         Fault::status(500),
         false,
         AuthStatus::Offline,
         {0, 0}},
        {"closed port", true, Token::Valid, {}, true, AuthStatus::Offline, {0, 0}},
    };
    for (const auto& c : cases) {
        BackendServer server({.gated = c.gated});
        // For the closed port the client points at an unreachable base while the server still runs
        // and issues the token.
        BackendClientEnv env(c.closedPort ? unreachableBase() : server.base());
        std::optional<std::string> token;
        if (c.token != Token::None) token = server.issueToken();
        if (c.token == Token::Revoked) server.revokeToken(*token);
        // Stored under apiBase(), not server.base(), so that the load finds the token in the
        // closed port case too. This needs env to have set the base first.
        if (token) credentials.put(apiBase(), *token);
        if (c.fault) server.failNext("/auth/verify", *c.fault);
        // The counters belong to the fixture and outlive a case, so without this reset the second
        // case would expect {1, 0} and find {2, 0}.
        usage = {};

        AccessSecretKeeper keeper;
        // The load is awaited before the store exists, so the verification below starts with the
        // token already in place.
        runUntilDone(loadAccessSecret());
        AuthStore store;
        EXPECT_EQ(store.status(), AuthStatus::Checking) << c.name;
        verifyNow(store);
        EXPECT_EQ(authStatusName(store.status()), authStatusName(c.status)) << c.name;
        EXPECT_EQ(usage.refreshed, c.usage.refreshed) << c.name;
        EXPECT_EQ(usage.cleared, c.usage.cleared) << c.name;
        // With the closed port the server recorded no request, and at(0) would throw.
        if (!c.closedPort && c.gated) {
            const std::optional<std::string> sent =
                server.requestsTo("/auth/verify").at(0).header("Authorization");
            // Without a token the header must be absent altogether, not an empty "Bearer " value.
            // The revoked token is still sent, since it is the server's answer that rejects it.
            EXPECT_EQ(sent, token ? std::optional<std::string>("Bearer " + *token) : std::nullopt)
                << c.name;
        }
    }
}

// Fixture for the provider against a gated server. Member order matters: env takes its base from
// server, and store is destroyed first, while the server and the environment are still there.
class AuthProviderTest : public AuthStoreTest {
protected:
    // Sets the secret directly, with no entry put in the credential store and no load to await.
    void signIn() { setAccessSecret(server.issueToken()); }

    BackendServer server{{.gated = true}};
    BackendClientEnv env{server.base()};
    AccessSecretKeeper keeper;
    AuthStore store;
};

// Walks one store through Unlocked, Locked and Offline, so each step relies on the status the step
// before it left behind.
TEST_F(AuthProviderTest, LocksOnEveryLiveFailureAndComesBackWhenTheNetworkDoes) {
    signIn();
    // Held in an optional so that the test can destroy the provider halfway and go on using the
    // store. Its construction starts the first verification.
    std::optional<AuthProvider> provider(std::in_place, store);
    waitForVerification(store);
    ASSERT_EQ(store.status(), AuthStatus::Unlocked);

    // Online while unlocked: nothing to do.
    EventHub::instance().emit(EVENT_ONLINE);
    // Read straight after the event with no wait between. The same immediate read gives 1 below
    // when the store is locked, so 0 here means that none was started.
    EXPECT_EQ(store.verificationsRunning(), 0);

    // A 401 from any route locks at once; the credits are cleared.
    store.openSignIn();
    // The failing route has nothing to do with authentication. The provider carries the 401 to the
    // store, while the caller still gets its ApiError.
    server.failNext("/contract/tools", Fault::status(401));
    EXPECT_THROW(runUntilDone(req("/contract/tools")), ApiError);
    EXPECT_EQ(store.status(), AuthStatus::Locked);
    EXPECT_EQ(usage.cleared, 1);
    EXPECT_TRUE(store.dialogOpen());  // locking never closes the dialog

    // Online while locked verifies again, and so it does while offline.
    EventHub::instance().emit(EVENT_ONLINE);
    EXPECT_EQ(store.verificationsRunning(), 1);
    waitForVerification(store);
    EXPECT_EQ(store.status(), AuthStatus::Unlocked);
    // The fault is spent on one request, so the verification that the next online event starts
    // gets the server's real answer and unlocks.
    server.failNext("/auth/verify", Fault::status(502));
    verifyNow(store);
    EXPECT_EQ(store.status(), AuthStatus::Offline);
    EventHub::instance().emit(EVENT_ONLINE);
    waitForVerification(store);
    EXPECT_EQ(store.status(), AuthStatus::Unlocked);

    // Once the provider is gone, neither reaches the state.
    provider.reset();
    server.failNext("/contract/tools", Fault::status(401));
    EXPECT_THROW(runUntilDone(req("/contract/tools")), ApiError);
    EventHub::instance().emit(EVENT_ONLINE);
    // The request still fails for its caller, but with no provider listening the store keeps its
    // last status, even though that request was refused.
    EXPECT_EQ(store.status(), AuthStatus::Unlocked);
    EXPECT_EQ(store.verificationsRunning(), 0);
}

// Both cases start unlocked on the gated server, then switch. An open server unlocks without a
// token, and a gated one stays locked because no token for it exists.
TEST_F(AuthProviderTest, AfterAServerChangeItVerifiesAgainstTheNewServer) {
    const struct {
        const char* name;
        bool gated;
        AuthStatus settles;
    } cases[] = {
        {"open server", false, AuthStatus::Unlocked},
        {"gated server", true, AuthStatus::Locked},
    };
    signIn();
    AuthProvider provider(store);
    for (const auto& c : cases) {
        // The second pass comes back from the first case's server, which is gone by now, and has
        // to sign in again because the token did not survive the change of base.
        setApiBase(server.base());
        signIn();
        verifyNow(store);
        ASSERT_EQ(store.status(), AuthStatus::Unlocked) << c.name;

        BackendServer other({.gated = c.gated});
        setApiBase(other.base());
        EXPECT_EQ(store.status(), AuthStatus::Locked) << c.name;  // at once
        // The request is awaited before the running count, because a count of zero could otherwise
        // be read before the new verification had begun.
        ASSERT_TRUE(spinUntil([&] { return other.count("/auth/verify") == 1; })) << c.name;
        waitForVerification(store);
        EXPECT_EQ(authStatusName(store.status()), authStatusName(c.settles)) << c.name;
        if (c.gated) {
            // The token issued by the first server must not travel to the second.
            EXPECT_EQ(other.requestsTo("/auth/verify").at(0).header("Authorization"), std::nullopt);
        }
    }
}

TEST_F(AuthProviderTest, AVerificationOfTheServerNoLongerInUseIsDropped) {
    const std::string revoked = server.issueToken();
    server.revokeToken(revoked);
    credentials.put(server.base(), revoked);
    runUntilDone(loadAccessSecret());
    AuthProvider provider(store);
    server.failNext("/auth/verify", Fault::hold());
    // The first verification must have reached the old server before the base changes, or there
    // would be no stale answer to drop.
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));

    BackendServer open;
    setApiBase(open.base());
    ASSERT_TRUE(spinUntil([&] { return open.count("/auth/verify") == 1; }));
    // The status is polled instead of the running count, because the first verification is still
    // held at this point.
    ASSERT_TRUE(spinUntil([&] { return store.status() == AuthStatus::Unlocked; }));
    server.release();  // its 401 is about a token and a server no longer in use
    // Lets the late answer be dealt with before the last check, which would otherwise pass without
    // having tested anything.
    waitForVerification(store);
    EXPECT_EQ(store.status(), AuthStatus::Unlocked);
}

TEST_F(AuthProviderTest, RequestsWaitForTheStartUpRead) {
    RequestWatch watch;
    credentials.put(server.base(), server.issueToken());
    // Reads are held before the load starts, so the load is caught in the middle with the token
    // stored but not yet known to the client.
    credentials.holdReads();
    auto loading = loadAccessSecret();
    AuthProvider provider(store);  // its first verification
    // The result lands in a shared Pending, so the test can start the request, look at what was
    // sent meanwhile and poll for the answer later.
    auto contract = std::make_shared<Pending<std::optional<Json>>>();
    auto fetching = collect(req("/contract/tools"), contract);
    ASSERT_TRUE(spinUntil([&] { return credentials.readsWaiting() == 1; }));
    EXPECT_TRUE(watch.sent().empty());  // nothing went out without the token

    credentials.releaseReads();
    ASSERT_TRUE(spinUntil([&] { return contract->result.has_value(); }));
    waitForVerification(store);
    EXPECT_EQ(store.status(), AuthStatus::Unlocked);
    EXPECT_EQ(usage.cleared, 0);
    // The two are the provider's verification and the contract request. Both waited for the read,
    // and both carry the token it found.
    ASSERT_EQ(watch.sent().size(), 2u);
    for (const RequestWatch::Sent& sent : watch.sent())
        EXPECT_EQ(sent.authorization, "Bearer " + *getAccessSecret()) << sent.url;
}

// Stands outside the fixture because AuthStoreTest swaps the usage hooks for counters, and here
// the real ones must run.
TEST(AuthCredits, TheCreditMirrorFollowsTheIdentity) {
    // The hooks as the program has them: the credit mirror itself.
    BackendServer server({.gated = true});
    BackendClientEnv env(server.base());
    ScopedCredentialStore credentials;
    AccessSecretKeeper keeper;
    setAccessSecret(server.issueToken());
    server.setResponder("/usage", [](const RecordedRequest&) {
        return Answer::json(Json{{"metered", true}, {"used", 12}, {"limit", 20}, {"remaining", 8}});
    });
    AuthStore store;
    // Unlocking alone triggers the credit refresh, with no verification and no provider involved.
    store.markUnlocked();
    ASSERT_TRUE(spinUntil([] { return getUsage()->metered; }));
    EXPECT_EQ(*getUsage(), (UsageState{true, 12, 20, 8, false}));

    // A live 401 locks and clears; nothing of the old account comes back.
    AuthProvider provider(store);
    // The provider's own verification has to finish first, or its success could unlock the store
    // again after the 401.
    ASSERT_TRUE(spinUntil([&] { return store.verificationsRunning() == 0; }));
    server.failNext("/contract/tools", Fault::status(401));
    EXPECT_THROW(runUntilDone(req("/contract/tools")), ApiError);
    EXPECT_EQ(store.status(), AuthStatus::Locked);
    // A credit refresh begun while unlocked may still be in flight. Its late answer must not put
    // 12 of 20 back over the cleared state.
    ASSERT_TRUE(spinUntil([] { return detachedTasksInFlight() == 0; }));
    EXPECT_EQ(*getUsage(), UsageState{});
}

}  // namespace
}  // namespace reelmint::test
