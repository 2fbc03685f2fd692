#include "project/autosave_controller.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

TEST(Autosave, ABurstDuringASaveCostsOneSaveOfTheLatest) {
    AutosaveControllerPtr autosave = AutosaveController::create();
    std::vector<std::string> log;
    std::map<std::string, Deferred<void>> release;
    auto save = [&](std::string name, bool fails = false) -> AutosaveController::Save {
        Deferred<void> done = release[name];
        return [&log, name, done, fails]() -> QCoro::Task<void> {
            log.push_back("start " + name);
            co_await done;
            log.push_back("end " + name);
            if (fails) throw std::runtime_error("disk full");
        };
    };

    EXPECT_TRUE(autosave->flush().settled());
    autosave->schedule(save("A", true));
    // The first save starts inside schedule().
    EXPECT_EQ(log, std::vector<std::string>{"start A"});
    EXPECT_TRUE(autosave->isSaving());
    autosave->schedule(save("B"));
    autosave->schedule(save("C"));
    Deferred<void> flushed = autosave->flush();
    release["B"].resolve();
    release["C"].resolve();
    release["A"].resolve();  // and A fails
    ASSERT_TRUE(spinUntil([&] { return flushed.settled(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"start A", "end A", "start C", "end C"}));
    EXPECT_FALSE(autosave->isSaving());

    // A save that throws before its first await does not stop the next one either.
    log.clear();
    autosave->schedule([]() -> QCoro::Task<void> { throw std::runtime_error("no store"); });
    EXPECT_FALSE(autosave->isSaving());
    autosave->schedule(save("D"));
    EXPECT_EQ(log, std::vector<std::string>{"start D"});
    release["D"].resolve();
    ASSERT_TRUE(spinUntil([&] { return autosave->flush().settled(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"start D", "end D"}));

    // Stopped (its document discarded): the running save ends, the waiting one never starts,
    // and nothing later is taken.
    log.clear();
    autosave->schedule(save("E"));
    autosave->schedule(save("F"));
    autosave->stop();
    autosave->schedule(save("G"));
    Deferred<void> stopped = autosave->flush();
    EXPECT_FALSE(stopped.settled());
    release["E"].resolve();
    ASSERT_TRUE(spinUntil([&] { return stopped.settled(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"start E", "end E"}));
    EXPECT_FALSE(autosave->isSaving());
}

}  // namespace
}  // namespace reelmint::test
