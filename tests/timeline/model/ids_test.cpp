/*
 * Checks the shape of generated ids and that they avoid collisions. newId is given either a set,
 * to which it adds its result, or a whole document whose ids it must avoid. Replaying a fixed
 * random seed makes a collision certain instead of very unlikely.
 */
#include "timeline/model/ids.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/random.h"

namespace reelmint {
namespace {

bool hasIdShape(const std::string& id, const std::string& prefix) {
    // The tail is cut before the length is checked, and substr throws when its start lies past the
    // end, so the start is capped at the id's size. For the prefix "clip" a valid id has 4 + 9 =
    // 13 characters.
    const std::string tail = id.substr(std::min(id.size(), prefix.size() + 1));
    return id.size() == prefix.size() + 9 && id.starts_with(prefix + "_") &&
           std::all_of(tail.begin(), tail.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(NewId, IsThePrefixAndEightLowercaseHexDigits) {
    std::unordered_set<std::string> used;
    for (const char* prefix : {"clip", "aud", "txt", "lg", "cap", "track"}) {
        for (int i = 0; i < 50; ++i) {
            const std::string id = newId(prefix, used);
            EXPECT_TRUE(hasIdShape(id, prefix)) << id;
        }
    }
    EXPECT_EQ(used.size(), 300u);  // every draw recorded, none repeated
}

// With the random source replayed, the first draw is known; a document that already uses
// that id anywhere must get a different one.
TEST(NewId, NeverReturnsAnIdTheDocumentUses) {
    constexpr std::uint64_t SEED = 42;
    std::string firstDraw;
    {
        ScopedRandomSeed seed(SEED);
        std::unordered_set<std::string> none;
        firstDraw = newId("lg", none);
    }
    const std::pair<const char*, Json> places[] = {
        {"clip id", {{"id", "v1"}, {"clips", {{{"id", firstDraw}}}}}},
        {"link group", {{"id", "v1"}, {"clips", {{{"id", "c"}, {"link_group", firstDraw}}}}}},
        {"caption group", {{"id", "t"}, {"clips", {{{"id", "c"}, {"caption_group", firstDraw}}}}}},
        {"track id", {{"id", firstDraw}, {"clips", Json::array()}}},
    };
    for (const auto& [where, track] : places) {
        SCOPED_TRACE(where);
        const TimelinePtr doc = Timeline::fromJson({{"tracks", Json::array({track})}});
        // Without this the test could pass for the wrong reason, with the id simply not being seen
        // as used.
        ASSERT_TRUE(usedIds(*doc).contains(firstDraw));
        // Seeding again makes firstDraw the first candidate, so newId has to reject it and draw
        // once more.
        ScopedRandomSeed seed(SEED);
        const std::string id = newId("lg", *doc);
        EXPECT_NE(id, firstDraw);
        EXPECT_FALSE(usedIds(*doc).contains(id));
    }
}

}  // namespace
}  // namespace reelmint
