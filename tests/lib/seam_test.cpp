#include "lib/seam.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace reelmint {
namespace {

using Greeting = std::function<std::string()>;

std::string said(const Seam<Greeting>& seam) {
    const Greeting hook = seam.get();
    return hook ? hook() : "nothing";
}

TEST(Seam, ScopedOverridesPutBackWhatTheyReplacedInEveryOrderOfExit) {
    Seam<Greeting> seam;
    EXPECT_EQ(said(seam), "nothing");
    EXPECT_FALSE(seam.install([] { return "app"; }));
    {
        const auto outer = seam.overrideForScope([] { return "outer"; });
        std::optional<Seam<Greeting>::Override> inner;
        inner.emplace(seam, [] { return "inner"; });
        EXPECT_EQ(said(seam), "inner");
        // A moved guard restores once, when the one it moved into ends.
        std::optional<Seam<Greeting>::Override> moved(std::move(*inner));
        inner.reset();
        EXPECT_EQ(said(seam), "inner");
        moved.reset();
        EXPECT_EQ(said(seam), "outer");
    }
    EXPECT_EQ(said(seam), "app");
    // A guard left by a failing test still restores on the way out of its scope.
    try {
        const auto fake = seam.overrideForScope([] { return "fake"; });
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(said(seam), "app");
    EXPECT_EQ(seam.install({})(), "app");
    EXPECT_EQ(said(seam), "nothing");
}

}  // namespace
}  // namespace reelmint
