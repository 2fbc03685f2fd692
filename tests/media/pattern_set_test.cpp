/*
 * Tests a search for many patterns at once, first on hand-picked words and then against
 * std::string::find on random ones. The result is a vector with one entry for each pattern in the
 * order of the list, which the caller sizes and hands in.
 */
#include "media/pattern_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace reelmint {
namespace {

TEST(PatternSet, FindsOverlappingAndNestedPatterns) {
    // The list has a repeated she and an empty pattern. In ushers both entries for she are marked,
    // as are he, hers and e, while the empty pattern stays unmarked.
    const std::vector<std::string_view> patterns = {"he", "she", "his", "hers", "", "she", "e"};
    const PatternSet set(patterns);
    std::vector<bool> found(patterns.size(), false);
    set.markOccurring("ushers", found);
    EXPECT_EQ(found, (std::vector<bool>{true, true, false, true, false, true, true}));
    // A later text adds to what an earlier one found.
    set.markOccurring("this", found);
    EXPECT_EQ(found, (std::vector<bool>{true, true, true, true, false, true, true}));
    EXPECT_TRUE(set.anyOccurs("a hiss"));
    EXPECT_FALSE(set.anyOccurs("a shout"));
    EXPECT_FALSE(PatternSet({}).anyOccurs("anything"));
}

// Against std::string::find on texts of a small alphabet, where patterns overlap, nest and
// end inside one another at every turn.
TEST(PatternSet, AgreesWithAPlainSearchOnRandomTexts) {
    std::mt19937 random(104);
    std::uniform_int_distribution<int> letter(0, 2);
    const auto word = [&](int length) {
        std::string w;
        for (int i = 0; i < length; ++i) w += char('a' + letter(random));
        return w;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> owned;
        // Rounds use 1 to 40 patterns of 1 to 7 letters, so repeats are likely, and the texts, of
        // 0 to 59 letters, can be empty.
        for (int i = 0; i < 1 + round % 40; ++i) owned.push_back(word(1 + int(random() % 7)));
        const std::vector<std::string_view> patterns(owned.begin(), owned.end());
        const std::string text = word(int(random() % 60));
        std::vector<bool> found(patterns.size(), false);
        const PatternSet set(patterns);
        set.markOccurring(text, found);
        bool any = false;
        for (std::size_t i = 0; i < owned.size(); ++i) {
            const bool occurs = text.find(owned[i]) != std::string::npos;
            any = any || occurs;
            EXPECT_EQ(found[i], occurs) << "'" << owned[i] << "' in '" << text << "'";
        }
        EXPECT_EQ(set.anyOccurs(text), any) << text;
    }
}

}  // namespace
}  // namespace reelmint
