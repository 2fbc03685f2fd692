#include "lib/random.h"

#include <gtest/gtest.h>

#include <set>

namespace reelmint {
namespace {

TEST(Random, SeededSourceRepeatsAndDefaultReturns) {
    std::string first, second;
    {
        ScopedRandomSeed seed(42);
        first = randomBase36(12) + randomHex(12);
    }
    {
        ScopedRandomSeed seed(42);
        second = randomBase36(12) + randomHex(12);
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(randomHex(16), randomHex(16));  // the default source is back
}

TEST(Random, SuffixesUseTheirAlphabets) {
    ScopedRandomSeed seed(7);
    const std::string b36 = randomBase36(2000);
    const std::string hex = randomHex(2000);
    EXPECT_EQ(b36.size(), 2000u);
    EXPECT_EQ(b36.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Every symbol turns up: the draw is not stuck on part of the alphabet.
    EXPECT_EQ(std::set<char>(b36.begin(), b36.end()).size(), 36u);
    EXPECT_EQ(std::set<char>(hex.begin(), hex.end()).size(), 16u);
    for (int i = 0; i < 100; ++i) EXPECT_LT(randomBelow(3), 3u);
    EXPECT_EQ(randomBelow(1), 0u);
}

}  // namespace
}  // namespace reelmint
