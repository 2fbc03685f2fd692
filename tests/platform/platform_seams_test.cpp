/*
 * Checks the points where the application meets its host: platform detection, the backend address,
 * confirmation of destructive actions and the exit request. Tests install a replacement through a
 * seam, and it holds as long as the returned override object lives. Each replaceable part is also
 * tried with nothing installed, where it must give a harmless default: an empty address, a no, or
 * no action.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/confirm_destructive.h"
#include "platform/exit_request.h"
#include "platform/platform.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

TEST(Platform, AlwaysTheDesktopInsideTheHostAndNothingWithout) {
    const Platform detected = detectPlatform();
    EXPECT_EQ(detected.name, "desktop");
    EXPECT_TRUE(detected.capabilities.localTools);
    EXPECT_TRUE(detected.capabilities.fileSystem);
    EXPECT_EQ(platform().name, "desktop");

    const Platform web = makePlatform(false);
    EXPECT_EQ(web.name, "web");
    EXPECT_FALSE(web.capabilities.localTools);
    EXPECT_FALSE(web.capabilities.fileSystem);
}

TEST(Platform, BackendAddressIsAskedAfreshEachTime) {
    EXPECT_EQ(platform().apiBaseUrl(), "");
    std::string current = "https://a.example";
    // The override needs a named variable, as a temporary would end it at once. The lambda reads
    // current by reference, so the later assignment shows whether the address was cached.
    const auto source = apiBaseUrlSeam().overrideForScope([&] { return current; });
    EXPECT_EQ(platform().apiBaseUrl(), "https://a.example");
    current = "http://127.0.0.1:8787";
    EXPECT_EQ(platform().apiBaseUrl(), "http://127.0.0.1:8787");
}

struct Asked {
    std::string message;
    std::string title;
};

TEST(ConfirmDestructive, AnswersNoWheneverItCannotAsk) {
    EXPECT_FALSE(runUntilDone(confirmDestructive("Delete the project?")));

    std::vector<Asked> asked;
    bool answer = true;
    // Held in an optional so that reset can end this override before the failing asker is
    // installed.
    auto asker = std::make_optional(destructiveAskerSeam().overrideForScope(
        [&](std::string message, std::string title) -> QCoro::Task<bool> {
            asked.push_back({message, title});
            co_return answer;
        }));
    EXPECT_TRUE(runUntilDone(confirmDestructive("Delete the project?")));
    answer = false;
    EXPECT_FALSE(runUntilDone(confirmDestructive("Remove 3 clips?", "Library")));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].message, "Delete the project?");
    EXPECT_EQ(asked[0].title, "Reelmint");  // the product's display name by default
    EXPECT_EQ(asked[1].title, "Library");

    asker.reset();
    // The co_return after the throw is never reached but makes the lambda a coroutine, so the
    // exception surfaces when the task is awaited, not when the asker is called. It must end up as
    // a no.
    const auto failing =
        destructiveAskerSeam().overrideForScope([](std::string, std::string) -> QCoro::Task<bool> {
            throw std::runtime_error("no window to show it on");
            co_return true;
        });
    EXPECT_FALSE(runUntilDone(confirmDestructive("Delete the project?")));
}

TEST(RequestExit, GoesToTheInstalledHandlerOnly) {
    requestExit();  // nothing installed: nothing happens
    int closes = 0;
    {
        const auto handler = exitHandlerSeam().overrideForScope([&] { ++closes; });
        requestExit();
        EXPECT_EQ(closes, 1);
    }
    // The handler's scope has ended, so the count must stay at 1.
    requestExit();
    EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace reelmint::test
