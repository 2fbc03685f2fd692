#include "storage/project_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/async.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

using test::runUntilDone;
using test::spinUntil;

// An operation that logs its start, holds until `release` resolves, then logs its end.
auto heldOp(std::vector<std::string>* log, std::string name, Deferred<void> release,
            bool fail = false) {
    return [=]() -> QCoro::Task<std::string> {
        log->push_back(name + " start");
        co_await release;
        log->push_back(name + " end");
        if (fail) throw std::runtime_error(name + " failed");
        co_return name;
    };
}

TEST(ProjectLock, ThreeCallersRunInCallOrderAndKeepTheirOwnOutcomes) {
    std::vector<std::string> log;
    Deferred<void> releaseA, releaseB, releaseC, releaseOther;
    // Three spellings of one folder share one queue; another folder has its own.
    auto a = withProjectLock("/p/one", heldOp(&log, "a", releaseA));
    auto b = withProjectLock("/p/one/", heldOp(&log, "b", releaseB, /*fail=*/true));
    auto other = withProjectLock("/p/two", heldOp(&log, "other", releaseOther));
    auto c = withProjectLock("\\p\\one", heldOp(&log, "c", releaseC));
    EXPECT_TRUE(log.empty());  // nothing starts inside the call, even on an idle folder

    ASSERT_TRUE(spinUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"a start", "other start"}));

    // c is released first but still waits for a and b.
    releaseC.resolve();
    releaseB.resolve();
    releaseOther.resolve();
    EXPECT_EQ(runUntilDone(std::move(other)), "other");
    EXPECT_FALSE(std::find(log.begin(), log.end(), "b start") != log.end());

    releaseA.resolve();
    EXPECT_EQ(runUntilDone(std::move(a)), "a");
    EXPECT_THROW(
        {
            try {
                runUntilDone(std::move(b));
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "b failed");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(runUntilDone(std::move(c)), "c");  // b's failure does not block or fail c

    EXPECT_EQ(log, (std::vector<std::string>{"a start", "other start", "other end", "a end",
                                             "b start", "b end", "c start", "c end"}));
}

TEST(ProjectLock, KeyHoldsStateOnlyWhileWorkIsQueued) {
    Deferred<void> release;
    std::vector<std::string> log;
    EXPECT_FALSE(hasProjectLockQueue("/p/state"));
    auto first = withProjectLock("/p/state", heldOp(&log, "first", release));
    auto second = withProjectLock("/p/state", heldOp(&log, "second", release));
    EXPECT_TRUE(hasProjectLockQueue("/p/state/"));
    release.resolve();
    runUntilDone(std::move(first));
    EXPECT_TRUE(hasProjectLockQueue("/p/state"));  // second is still queued
    runUntilDone(std::move(second));
    EXPECT_FALSE(hasProjectLockQueue("/p/state"));

    // A failing operation also clears the key.
    EXPECT_THROW(runUntilDone(withProjectLock("/p/state",
                                              []() -> QCoro::Task<void> {
                                                  throw std::runtime_error("x");
                                                  co_return;
                                              })),
                 std::runtime_error);
    EXPECT_FALSE(hasProjectLockQueue("/p/state"));
}

}  // namespace
}  // namespace reelmint
