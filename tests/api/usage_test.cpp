// The credit mirror against the stand-in's /usage.
#include "api/usage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/access_secret.h"
#include "api/api_base.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/memory_credential_store.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

class UsageTest : public ::testing::Test {
protected:
    UsageTest() : watching_(subscribeUsage([this] { ++notified; })) {}

    BackendServer server;
    // Needs the server's address, so it has to be declared after the server.
    BackendClientEnv env{server.base()};
    int notified = 0;

private:
    // Declared last, so it is destroyed first and its callback never touches a counter that is
    // gone.
    Subscription watching_;
};

TEST_F(UsageTest, TheMirrorFollowsTheServersAnswers) {
    // Fault sends the step's answer as a failure, while Unreachable points the client at another
    // address and leaves the answer unused.
    enum class Step { Answer, Fault, Unreachable };
    // The steps build on each other: each starts from the mirror and the count the previous one
    // left, so their order matters.
    const struct {
        const char* name;
        Step step;
        Answer answer;
        // In order: metered, used, limit, remaining, over the limit. A metered answer without
        // "used" sets it to 0, while an unmetered one leaves the old numbers alone: used 3 is
        // ignored and 500 stays. The over mark needs a metered account, a limit above 0 and
        // nothing remaining, so limit 10 with remaining -1 is over but limit 0 is not.
        UsageState state;
        // A running total, not a count for the step; an answer that changes nothing leaves it as
        // it was.
        int notified;
    } steps[] = {
        {"metered",
         Step::Answer,
         Answer::json(Json{{"metered", true}, {"used", 120}, {"limit", 500}, {"remaining", 380}}),
         {true, 120, 500, 380, false},
         1},
        {"the same again",
         Step::Answer,
         Answer::json(Json{{"metered", true}, {"used", 120}, {"limit", 500}, {"remaining", 380}}),
         {true, 120, 500, 380, false},
         1},
        {"used up",
         Step::Answer,
         Answer::json(Json{{"metered", true}, {"used", 500}, {"limit", 500}, {"remaining", 0}}),
         {true, 500, 500, 0, true},
         2},
        {"unmetered keeps the numbers",
         Step::Answer,
         Answer::json(Json{{"metered", false}, {"used", 3}}),
         {false, 500, 500, 0, false},
         3},
        {"no limit is not over",
         Step::Answer,
         Answer::json(Json{{"metered", true}, {"limit", 0}, {"remaining", 0}}),
         {true, 0, 0, 0, false},
         4},
        {"server error", Step::Fault, Answer::text("boom", 500), {true, 0, 0, 0, false}, 4},
        {"not JSON", Step::Answer, Answer::text("credits: lots"), {true, 0, 0, 0, false}, 4},
        {"unreachable", Step::Unreachable, {}, {true, 0, 0, 0, false}, 4},
        {"numbers only from numbers",
         Step::Answer,
         Answer::json(Json{{"metered", true}, {"used", "7"}, {"limit", 10}, {"remaining", -1}}),
         {true, 0, 10, -1, true},
         5},
        {"metered must be true",
         Step::Answer,
         Answer::json(Json{{"metered", "yes"}, {"used", 1}}),
         {false, 0, 10, -1, false},
         6},
    };
    for (const auto& s : steps) {
        if (s.step == Step::Answer) server.enqueue("/usage", s.answer);
        if (s.step == Step::Fault) server.failNext("/usage", Fault::respond(s.answer));
        if (s.step == Step::Unreachable) setApiBase(unreachableBase());
        // Holding the old object keeps its address from being reused, so the pointer comparison
        // below is reliable.
        const std::shared_ptr<const UsageState> before = getUsage();
        // Nothing here catches, so a refresh that fails must end quietly and leave the mirror as
        // it is.
        runUntilDone(refreshUsage());
        // Undoes the unreachable address, so the next step gets through to the server again.
        setApiBase(server.base());
        EXPECT_EQ(*getUsage(), s.state) << s.name;
        EXPECT_EQ(notified, s.notified) << s.name;
        // The same object until something changes.
        if (*before == s.state) {
            EXPECT_EQ(getUsage(), before) << s.name;
        }
    }
    // Going back to the defaults is a change too, hence the seventh notice.
    clearUsage();
    EXPECT_EQ(*getUsage(), UsageState{});
    EXPECT_EQ(notified, 7);
}

TEST_F(UsageTest, AnAnswerForAnIdentityNoLongerInUseIsDropped) {
    // Changing the address counts only while a token keeper follows it, as in the program.
    ScopedCredentialStore credentials;
    AccessSecretKeeper keeper;
    BackendServer other;
    const struct {
        const char* name;
        std::function<void()> leave;
    } cases[] = {
        {"signed out", [] { clearUsage(); }},
        {"switched server", [&] { setApiBase(other.base()); }},
    };
    for (const auto& c : cases) {
        // The previous case may have left the client on the other server.
        setApiBase(server.base());
        clearUsage();
        server.enqueue(
            "/usage",
            Answer::json(Json{{"metered", true}, {"used", 40}, {"limit", 50}, {"remaining", 10}}));
        runUntilDone(refreshUsage());
        // Shows that the mirror was filled; on an empty one the checks below would prove little.
        ASSERT_TRUE(getUsage()->metered) << c.name;

        // A refresh on its way when the identity changes brings nothing of it back.
        server.failNext("/usage", Fault::hold());
        // Differs from the first answer in its used count, 45 against 40, so a late write can be
        // told apart.
        server.enqueue(
            "/usage",
            Answer::json(Json{{"metered", true}, {"used", 45}, {"limit", 50}, {"remaining", 5}}));
        auto refreshed = std::make_shared<Pending<bool>>();
        // The wrapper returns a bool so that refreshed has a result to wait for. Its closure is a
        // temporary that is gone once the call returns, so the coroutine must not capture
        // anything.
        auto task = collect(
            []() -> QCoro::Task<bool> {
                QCoro::Task<void> refreshing = refreshUsage();
                co_await std::move(refreshing);
                co_return true;
            }(),
            refreshed);
        // The identity may change only after the request has reached the server; otherwise no
        // answer would be under way.
        ASSERT_TRUE(spinUntil([&] { return server.heldCount() == 1; })) << c.name;
        c.leave();
        // A copy, so a later change of the mirror cannot alter what it is compared with.
        const UsageState left = *getUsage();
        server.release();
        // The late answer must have been dealt with before the mirror is checked.
        ASSERT_TRUE(spinUntil([&] { return refreshed->result.has_value(); })) << c.name;
        EXPECT_EQ(*getUsage(), left) << c.name;
        EXPECT_NE(getUsage()->used, 45) << c.name;
    }

    // A refresh asked for afterwards counts.
    setApiBase(server.base());
    server.enqueue(
        "/usage",
        Answer::json(Json{{"metered", true}, {"used", 1}, {"limit", 50}, {"remaining", 49}}));
    runUntilDone(refreshUsage());
    EXPECT_EQ(*getUsage(), (UsageState{true, 1, 50, 49, false}));
}

TEST_F(UsageTest, AnOverLimitMarkTakesTheDetailsNumbers) {
    server.enqueue(
        "/usage",
        Answer::json(Json{{"metered", true}, {"used", 40}, {"limit", 50}, {"remaining", 10}}));
    runUntilDone(refreshUsage());
    // Text brings no numbers, so 40 and 50 stay; only remaining drops to 0 and the over mark is
    // set.
    markOverLimit(Json("Out of credits"));
    EXPECT_EQ(*getUsage(), (UsageState{true, 40, 50, 0, true}));
    // The used count is a number and is taken; the limit "70" is a string, so 50 stays.
    markOverLimit(Json{{"used", 60}, {"limit", "70"}});
    EXPECT_EQ(*getUsage(), (UsageState{true, 60, 50, 0, true}));
    // One notice for the refresh and one for each mark.
    EXPECT_EQ(notified, 3);
}

}  // namespace
}  // namespace reelmint::test
