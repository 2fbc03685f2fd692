// The bearer token and the sign-in routes against the stand-in backend, with the credential
// store in memory.
#include "api/access_secret.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string>

#include "api/api_base.h"
#include "api/api_errors.h"
#include "api/auth_routes.h"
#include "api/req.h"
#include "lib/local_storage.h"
#include "lib/tovel_error.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/file_search.h"
#include "support/memory_credential_store.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"

namespace reelmint::test {
namespace {

const char* const UNREACHABLE = "Can't reach the Reelmint server.";

// The members are built in the order they stand, so the server has its address before env takes
// it, and they are torn down in reverse. The constructor body runs after them, which is why it can
// already add the account. Each test gets a fixture of its own, so no account or recorded request
// carries over.
class AccessSecretTest : public ::testing::Test {
protected:
    AccessSecretTest() { server.addAccount("ada", "lovelace"); }

    // What the next request to the server carries.
    std::optional<std::string> authorizationOfNextRequest() {
        // The watch records the request whatever the server answers, so the refusal can be
        // swallowed here. The last record belongs to this call only as long as nothing else sends
        // in the meantime. An empty result means that the request went out without the header.
        try {
            runUntilDone(req("/contract/tools"));
        } catch (const ApiError&) {
            // A gated route without a valid token; the header is what matters.
        }
        return watch.sent().back().authorization;
    }

    BackendServer server{{.gated = true}};
    BackendClientEnv env{server.base()};
    ScopedCredentialStore store;
    RequestWatch watch;
};

TEST_F(AccessSecretTest, StartUpReadsTheItemOfTheAddressInUseOrMovesTheLegacyKey) {
    const std::string here = server.base();
    // The .invalid ending is reserved and never resolves, so this address can only serve as a key
    // in the store.
    const std::string elsewhere = "https://other.invalid";
    // The rows fill the fields by position, so a new field has to be added to each row as well. In
    // "legacy key moved", " tok-legacy " is trimmed to "tok-legacy", stored under the server's
    // address and removed from local storage. If that write fails, the token is still used, but
    // the legacy key stays where it was. A blank key gives no token and is left untouched.
    const struct {
        const char* name;
        std::map<std::string, std::string> items;
        std::optional<std::string> legacy;
        bool failReads = false;
        bool failWrites = false;
        std::optional<std::string> token;
        std::map<std::string, std::string> itemsAfter;
        std::optional<std::string> legacyAfter;
    } cases[] = {
        {"stored item",
         {{here, "tok-here"}, {elsewhere, "tok-else"}},
         "tok-legacy",
         false,
         false,
         "tok-here",
         {{here, "tok-here"}, {elsewhere, "tok-else"}},
         "tok-legacy"},
        {"only another server's item",
         {{elsewhere, "tok-else"}},
         {},
         false,
         false,
         {},
         {{elsewhere, "tok-else"}},
         {}},
        {"legacy key moved",
         {},
         " tok-legacy ",
         false,
         false,
         "tok-legacy",
         {{here, "tok-legacy"}},
         {}},
        {"legacy key kept when the write fails",
         {},
         "tok-legacy",
         false,
         true,
         "tok-legacy",
         {},
         "tok-legacy"},
        {"unreadable store", {{here, "tok-here"}}, {}, true, false, {}, {{here, "tok-here"}}, {}},
        {"unreadable store, legacy key",
         {},
         "tok-legacy",
         true,
         false,
         "tok-legacy",
         {{here, "tok-legacy"}},
         {}},
        {"blank legacy key", {}, " \t ", false, false, {}, {}, " \t "},
    };
    for (const auto& c : cases) {
        // A new store for each row keeps operations() down to the calls of that row.
        MemoryCredentialStore memory;
        const auto installed = credentialStoreSeam().overrideForScope(memory.hooks());
        // Seeding leaves no entry in operations(); the check below that the first entry is a read
        // depends on it.
        for (const auto& [account, secret] : c.items) memory.put(account, secret);
        memory.failReads(c.failReads);
        memory.failWrites(c.failWrites);
        LocalStorage& storage = LocalStorage::shared();
        // Local storage outlives a row, so a row without a legacy key has to remove it. Otherwise
        // the "tok-legacy" that stays behind after the failed write would give the next row,
        // "unreadable store", a token where it expects none.
        if (c.legacy)
            storage.setItem(LEGACY_ACCESS_SECRET_KEY, *c.legacy);
        else
            storage.removeItem(LEGACY_ACCESS_SECRET_KEY);

        AccessSecretKeeper keeper;
        runUntilDone(loadAccessSecret());
        // The load can finish before its write to the store does. Without this wait the moved key
        // might not be in items() yet.
        runUntilDone(credentialWritesSettled());
        EXPECT_EQ(getAccessSecret(), c.token) << c.name;
        EXPECT_EQ(memory.items(), c.itemsAfter) << c.name;
        EXPECT_EQ(storage.getItem(LEGACY_ACCESS_SECRET_KEY), c.legacyAfter) << c.name;
        // Only the item of the address in use was ever read.
        const std::vector<std::string> operations = memory.operations();
        // A read that fails is recorded too, so this holds for the unreadable rows as well.
        // Together with the count of one below, it shows that the item of the other address was
        // not touched.
        EXPECT_EQ(operations.front(), "read " + here) << c.name;
        EXPECT_EQ(std::count_if(operations.begin(), operations.end(),
                                [](const std::string& op) { return op.starts_with("read"); }),
                  1)
            << c.name;
    }
}

TEST_F(AccessSecretTest, LoginKeepsTheTokenAndTheNextRequestCarriesIt) {
    AccessSecretKeeper keeper;
    runUntilDone(loadAccessSecret());
    // A token is already held before the login, so the inequality below holds only if the login
    // replaced it.
    const std::string stale = server.issueToken("ada");
    setAccessSecret(stale);

    const AuthResult result = runUntilDone(login("ada", "lovelace"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.error, std::nullopt);
    ASSERT_TRUE(getAccessSecret());
    EXPECT_NE(*getAccessSecret(), stale);

    // Sign-in requests never carry a token, even while one is held.
    const RequestWatch::Sent sent = watch.sentTo("/auth/login").at(0);
    EXPECT_EQ(sent.authorization, std::nullopt);
    EXPECT_EQ(parseJson(sent.body.value_or("")),
              Json({{"username", "ada"}, {"password", "lovelace"}}));
    // An accepted signup brings no token, so the one held from here on is still the token from the
    // login.
    EXPECT_TRUE(runUntilDone(signup("grace", "hopper")).ok);
    EXPECT_EQ(watch.sentTo("/auth/signup").at(0).authorization, std::nullopt);

    // The header is checked at both ends: first as the client sent it, then as the server received
    // it.
    EXPECT_EQ(authorizationOfNextRequest(), "Bearer " + *getAccessSecret());
    EXPECT_EQ(server.requestsTo("/contract/tools").back().header("Authorization"),
              "Bearer " + *getAccessSecret());
    runUntilDone(credentialWritesSettled());
    EXPECT_EQ(store.item(server.base()), getAccessSecret());
}

TEST_F(AccessSecretTest, LoginAndSignupShowTheServersSentenceOrTheirOwn) {
    // The account exists but is not approved. Its password is the one the loop sends, so the 403
    // comes from the missing approval. For ada, whose password is "lovelace", the same loop gives
    // the 401.
    server.addAccount("pending", "password", false);
    using Route = QCoro::Task<AuthResult> (*)(std::string, std::string);
    const Route logIn = &login;
    const Route signUp = &signup;
    // A detail that is a string is shown as it is. A list, or an answer without a detail, falls
    // back to the sentence of the route. The code is the HTTP status even when that is 200 but no
    // token came, and it stays empty when there was no answer or the signup succeeded.
    const struct {
        const char* name;
        Route route;
        std::optional<Fault> fault;
        std::string username;
        AuthResult expected;
    } cases[] = {
        {"wrong password", logIn, {}, "ada", {false, "Wrong username or password.", 401}},
        {"awaiting approval",
         logIn,
         {},
         "pending",
         {false, "Your account is awaiting approval.", 403}},
        {"no detail", logIn, Fault::status(500, "Traceback"), "ada", {false, "Login failed.", 500}},
        {"detail that is no sentence",
         logIn,
         Fault::respond(Answer::json(Json{{"detail", Json::array({"field required"})}}, 422)),
         "ada",
         {false, "Login failed.", 422}},
        {"success without a token",
         logIn,
         Fault::respond(Answer::json(Json{{"ok", true}})),
         "ada",
         {false, "Login failed.", 200}},
        {"no answer", logIn, Fault::closeUnanswered(), "ada", {false, UNREACHABLE, {}}},
        {"name taken", signUp, {}, "ada", {false, "That username is taken.", 409}},
        {"signup without detail",
         signUp,
         Fault::status(503),
         "new",
         {false, "Signup failed.", 503}},
        {"signup without answer",
         signUp,
         Fault::closeUnanswered(),
         "new",
         {false, UNREACHABLE, {}}},
        {"signup accepted", signUp, {}, "grace", {true, {}, {}}},
    };
    AccessSecretKeeper keeper;
    for (const auto& c : cases) {
        // The fault waits for the next request to one path, so the path has to match the route
        // under test. Comparing the function pointers picks it.
        if (c.fault) server.failNext(c.route == logIn ? "/auth/login" : "/auth/signup", *c.fault);
        const AuthResult result = runUntilDone(c.route(c.username, "password"));
        EXPECT_EQ(result.ok, c.expected.ok) << c.name;
        EXPECT_EQ(result.error, c.expected.error) << c.name;
        EXPECT_EQ(result.code, c.expected.code) << c.name;
        // No row ends in a successful login, so the token stays empty throughout and the rows do
        // not depend on their order.
        EXPECT_EQ(getAccessSecret(), std::nullopt) << c.name;
    }
}

TEST_F(AccessSecretTest, AServerChangeDropsTheTokenFromMemoryAndStore) {
    AccessSecretKeeper keeper;
    int failures = 0;
    const Subscription counting = onAuthFailure([&] { ++failures; });
    ASSERT_TRUE(runUntilDone(login("ada", "lovelace")).ok);
    // This is a copy, since the held token is gone after the change of server.
    const std::string token = *getAccessSecret();
    runUntilDone(credentialWritesSettled());
    ASSERT_EQ(store.item(server.base()), token);

    // The same address, however written, changes nothing.
    setApiBase(" " + server.base() + "/ ");
    runUntilDone(credentialWritesSettled());
    EXPECT_EQ(getAccessSecret(), token);
    EXPECT_EQ(store.item(server.base()), token);
    EXPECT_EQ(failures, 0);

    BackendServer other({.gated = true});
    setApiBase(other.base());
    // The token leaves memory within setApiBase itself, so this needs no wait. The item in the
    // store goes later, hence the wait before items() is checked.
    EXPECT_EQ(getAccessSecret(), std::nullopt);
    EXPECT_EQ(failures, 1);  // the sign-in state locks
    runUntilDone(credentialWritesSettled());
    EXPECT_EQ(store.items(), (std::map<std::string, std::string>{}));
    EXPECT_EQ(authorizationOfNextRequest(), std::nullopt);
    EXPECT_EQ(other.requestsTo("/contract/tools").at(0).header("Authorization"), std::nullopt);

    // Coming back does not bring the token back.
    failures = 0;
    // Going back is a change of address like the first one. It signals a failure again although no
    // token is held by then.
    setApiBase(server.base());
    EXPECT_EQ(getAccessSecret(), std::nullopt);
    EXPECT_EQ(failures, 1);
}

TEST_F(AccessSecretTest, ALoginAnswerFromTheServerNoLongerInUseIsDropped) {
    AccessSecretKeeper keeper;
    // The server keeps its answer back until release(), which leaves room to change the address
    // while the login is under way.
    server.failNext("/auth/login", Fault::hold());
    auto pending = std::make_shared<Pending<AuthResult>>();
    auto collecting = collect(login("ada", "lovelace"), pending);
    // The request must have reached the first server before the address changes. Otherwise the
    // login might go to the new address and the test would show nothing.
    ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; }));

    setApiBase("https://other.invalid");
    server.release();
    ASSERT_TRUE(spinUntil([&] { return pending->result.has_value(); }));
    EXPECT_FALSE(pending->result->ok);
    // An answer did arrive, so the error is the login's own sentence and not the one for an
    // unreachable server.
    EXPECT_EQ(pending->result->error, "Login failed.");
    EXPECT_EQ(getAccessSecret(), std::nullopt);
    runUntilDone(credentialWritesSettled());
    EXPECT_EQ(store.items(), (std::map<std::string, std::string>{}));
}

TEST_F(AccessSecretTest, TheTokenTravelsOnlyToASecureAddress) {
    const struct {
        const char* base;
        bool secure;
    } cases[] = {
        {"http://backend.invalid", false},
        {"http://backend.invalid:8000", false},
        {"https://backend.invalid", true},
    };
    for (const auto& c : cases) {
        // The item is stored under the address that the load below will look up, so it has to be
        // there before loadAccessSecret runs.
        store.put(c.base, "tok-stored");
        setApiBase(c.base);
        AccessSecretKeeper keeper;
        runUntilDone(loadAccessSecret());
        // An http address does not stop the token from being loaded; it is only held back when
        // headers are made.
        ASSERT_EQ(getAccessSecret(), "tok-stored") << c.base;
        // The watch keeps the requests of earlier rows, so the loop below starts at this index.
        const std::size_t before = watch.sent().size();
        const std::optional<std::string> bearer =
            c.secure ? std::optional<std::string>("Bearer tok-stored") : std::nullopt;

        EXPECT_EQ(findHeader(authHeaders(), "Authorization"), bearer) << c.base;
        // On plain http these two calls still go out, only without the token. Login and signup are
        // turned down before any request is made, because they would send a password.
        EXPECT_THROW(runUntilDone(req("/contract/tools")), NetworkError) << c.base;
        EXPECT_THROW(runUntilDone(verifyAccess()), NetworkError) << c.base;
        const AuthResult logIn = runUntilDone(login("ada", "lovelace"));
        const AuthResult signUp = runUntilDone(signup("ada", "lovelace"));
        const char* const refusal =
            c.secure ? UNREACHABLE : "Sign-in needs a secure (https://) server address.";
        EXPECT_EQ(logIn.error, refusal) << c.base;
        EXPECT_EQ(signUp.error, refusal) << c.base;

        // What reached the request seam, where every one of them was stopped.
        std::vector<std::string> paths;
        for (std::size_t i = before; i < watch.sent().size(); ++i) {
            const RequestWatch::Sent& sent = watch.sent()[i];
            EXPECT_TRUE(sent.refused) << sent.url;
            const std::string path = sent.url.substr(std::string(c.base).size());
            paths.push_back(path);
            const bool carriesToken = path == "/contract/tools" || path == "/auth/verify";
            EXPECT_EQ(sent.authorization, carriesToken ? bearer : std::nullopt) << sent.url;
        }
        const std::vector<std::string> expected =
            c.secure ? std::vector<std::string>{"/contract/tools", "/auth/verify", "/auth/login",
                                                "/auth/signup"}
                     : std::vector<std::string>{"/contract/tools", "/auth/verify"};
        EXPECT_EQ(paths, expected) << c.base;
    }
}

TEST_F(AccessSecretTest, AFailingStoreLeavesTheTokenWorkingAndInNoFile) {
    QTemporaryDir home;
    // Home, config and data all point into the temporary directory, so a token written to a file
    // in one of them would be found by the search below.
    const ScopedEnv homeEnv("HOME", home.path().toStdString());
    const ScopedEnv config("XDG_CONFIG_HOME",
                           home.filePath(QStringLiteral("config")).toStdString());
    const ScopedEnv data("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toStdString());
    const auto previous = LocalStorage::setShared(std::make_shared<LocalStorage>(
        home.filePath(QStringLiteral("config/Reelmint/Reelmint.ini"))));
    LocalStorage::shared().setItem("tovel.api_base", server.base());  // the settings file exists
    store.failReads(true);
    store.failWrites(true);

    {
        // The inner block ends the keeper's life before the shared storage is put back.
        AccessSecretKeeper keeper;
        runUntilDone(loadAccessSecret());
        EXPECT_EQ(getAccessSecret(), std::nullopt);  // as if none were stored: sign in
        ASSERT_TRUE(runUntilDone(login("ada", "lovelace")).ok);
        const std::string token = *getAccessSecret();
        EXPECT_EQ(authorizationOfNextRequest(), "Bearer " + token);
        EXPECT_EQ(server.requestsTo("/contract/tools").back().header("Authorization"),
                  "Bearer " + token);
        // The failed write has to be over before the search, so that a file written in its place
        // would already be there.
        runUntilDone(credentialWritesSettled());
        EXPECT_EQ(filesContaining(home.path(), token), std::vector<std::string>{});
        // The last entry is the attempted write, which shows that the store was tried and the
        // token lives on in memory alone.
        EXPECT_EQ(store.operations().back(), "write " + server.base());
    }
    LocalStorage::setShared(previous);
}

}  // namespace
}  // namespace reelmint::test
