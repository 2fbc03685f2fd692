/*
 * Checks the random text helpers by their shape and by repetition. ScopedRandomSeed puts a seeded
 * source in place for one block, and leaving the block brings the default source back. Checks that
 * depend on chance draw enough symbols to make an accidental failure negligible.
 */
#include "lib/random.h"

#include <gtest/gtest.h>

#include <set>

namespace reelmint {
namespace {

TEST(Random, SeededSourceRepeatsAndDefaultReturns) {
    std::string first, second;
    {
        // Each block starts the sequence afresh from the same seed, and both calls inside draw
        // from it.
        ScopedRandomSeed seed(42);
        first = randomBase36(12) + randomHex(12);
    }
    {
        ScopedRandomSeed seed(42);
        second = randomBase36(12) + randomHex(12);
    }
    EXPECT_EQ(first, second);
    // Sixteen hex digits carry 64 bits, so a chance match is no practical concern.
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
    // A bound of 1 leaves 0 as the sole result, since the bound itself is excluded.
    EXPECT_EQ(randomBelow(1), 0u);
}

TEST(Random, UuidsAreVersionFourAndRepeatUnderASeed) {
    std::string seeded;
    {
        ScopedRandomSeed seed(3);
        seeded = randomUuid();
    }
    {
        ScopedRandomSeed seed(3);
        EXPECT_EQ(randomUuid(), seeded);
    }
    std::set<std::string> seen;
    std::set<char> variants;
    for (int i = 0; i < 200; ++i) {
        const std::string id = randomUuid();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-') << id;
        std::string digits = id;
        std::erase(digits, '-');
        EXPECT_EQ(digits.size(), 32u) << id;
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        // Index 14 opens the third group and holds the version. Index 19 opens the fourth and
        // holds the variant, whose top two bits are fixed at 10, which leaves 8, 9, a and b.
        EXPECT_EQ(id[14], '4') << id;
        variants.insert(id[19]);
        seen.insert(id);
    }
    // With 200 draws, the chance that one given variant digit never appears is (3/4)^200.
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace reelmint
