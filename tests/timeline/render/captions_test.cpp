/*
 * Runs tables of cases through chunkWords, fitSpans and applyCase, which group timed words into
 * caption phrases, make spans fit on one track and change letter case. Each row holds the input,
 * the settings and the exact result, and SCOPED_TRACE adds the row's label to a failure. For
 * phrases and spans the loops also check rules that must hold whatever the row expects, such as no
 * lost word and no overlap. The tests share no state, so their order does not matter.
 */
#include "timeline/render/captions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace reelmint {
namespace {

// Word i runs from i to i + 0.75, so the third word runs from 2 to 2.75. No two words share a
// start or an end, so a phrase that takes its times from the wrong word is noticed.
std::vector<CaptionWord> timedWords(const std::vector<std::string>& texts) {
    std::vector<CaptionWord> words;
    for (std::size_t i = 0; i < texts.size(); ++i)
        words.push_back({texts[i], static_cast<double>(i), i + 0.75});
    return words;
}

TEST(ChunkWords, GroupsWordsWithoutLosingAny) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        ChunkOptions options;
        std::vector<std::string> phrases;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The options are the word cap, then the character cap, and empty braces leave a cap at its
    // default. With {3, 8}, "aa bb cc" reaches both caps at once with 3 words and 8 units. "dd"
    // then stands alone, because adding " eeeeee" would make it 9 units long.
    const Case cases[] = {
        {"sentence ends close a phrase", {"Hi.", "there", "friend."}, {}, {"Hi.", "there friend."}},
        {"the second of three ends a sentence",
         {"one", "two.", "three"},
         {},
         {"one two.", "three"}},
        {"closing quote after the period",
         {"said", "\"stop.\"", "then"},
         {},
         {"said \"stop.\"", "then"}},
        {"closing bracket, bang, question, ellipsis",
         {"(yes!)", "ok?", "wait\u2026", "what]", "no?']"},
         {},
         {"(yes!)", "ok?", "wait\u2026", "what] no?']"}},
        {"two closers do not end a sentence", {"a.')", "b"}, {}, {"a.') b"}},
        {"word cap",
         {"one", "two", "three", "four", "five"},
         {2, {}},
         {"one two", "three four", "five"}},
        {"caps are floored", {"one", "two", "three"}, {2.9, {}}, {"one two", "three"}},
        {"zero means no word cap", {"one", "two", "three"}, {0, {}}, {"one two three"}},
        {"negative and NaN mean no cap", {"one", "two", "three"}, {-1, nan}, {"one two three"}},
        {"a word longer than the character cap stands alone",
         {"a", "extraordinary", "b"},
         {{}, 5},
         {"a", "extraordinary", "b"}},
        {"character cap counts the joining spaces", {"ab", "cd", "ef"}, {{}, 5}, {"ab cd", "ef"}},
        // "ab 😀😀" is 7 UTF-16 units (5 code points, 11 bytes).
        {"characters are UTF-16 units (over)",
         {"ab", "\U0001F600\U0001F600"},
         {{}, 5},
         {"ab", "\U0001F600\U0001F600"}},
        {"characters are UTF-16 units (fits)",
         {"ab", "\U0001F600\U0001F600"},
         {{}, 7},
         {"ab \U0001F600\U0001F600"}},
        {"both caps, the first reached wins",
         {"aa", "bb", "cc", "dd", "eeeeee"},
         {3, 8},
         {"aa bb cc", "dd", "eeeeee"}},
        {"no words", {}, {2, 5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CaptionWord> words = timedWords(c.words);
        const std::vector<CaptionPhrase> phrases = chunkWords(words, c.options);
        std::vector<std::string> texts;
        // Runs on across phrases instead of restarting in each one, so a word that is skipped,
        // repeated or moved fails the comparison at its place.
        std::size_t next = 0;
        for (const CaptionPhrase& phrase : phrases) {
            texts.push_back(phrase.text);
            // front() and back() are undefined on an empty list, so this must stop the test rather
            // than note a failure and go on.
            ASSERT_FALSE(phrase.words.empty());
            EXPECT_EQ(phrase.start, phrase.words.front().start);
            EXPECT_EQ(phrase.end, phrase.words.back().end);
            std::string joined;
            for (const CaptionWord& word : phrase.words) {
                ASSERT_LT(next, words.size());
                EXPECT_EQ(word.text, words[next].text);
                EXPECT_EQ(word.start, words[next].start);
                ++next;
                joined += (joined.empty() ? "" : " ") + word.text;
            }
            EXPECT_EQ(phrase.text, joined);
        }
        // The loop sees only the words that came out, so this count is what catches input left
        // over at the end.
        EXPECT_EQ(next, words.size()) << "every word survives";
        EXPECT_EQ(texts, c.phrases);
    }
}

TEST(FitSpans, MakesSpansPlaceableOnOneTrack) {
    struct Case {
        const char* name;
        std::vector<CaptionSpan> spans;
        FitOptions options;
        std::vector<CaptionSpan> fitted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The options are the longest silence to bridge, then the limit. With {3, 100}, spans 0-10 and
    // 12-20 are 2 apart, so the first is held until 12, and the last, with nothing after it, is
    // held 3 longer until 23. If the second starts at 14, the silence of 4 is too long and the
    // first still ends at 10.
    const Case cases[] = {
        {"the caption on screen is cut", {{0, 10}, {8, 20}}, {0, 100}, {{0, 8}, {8, 20}}},
        {"short silence bridged, last held", {{0, 10}, {12, 20}}, {3, 100}, {{0, 12}, {12, 23}}},
        {"the hold stops at the limit", {{0, 10}, {12, 20}}, {3, 21}, {{0, 12}, {12, 21}}},
        {"a longer silence stays", {{0, 10}, {14, 20}}, {3, 100}, {{0, 10}, {14, 23}}},
        {"the gap is floored", {{0, 10}, {13, 20}}, {2.9, 100}, {{0, 10}, {13, 22}}},
        {"a negative gap is none", {{0, 10}, {11, 20}}, {-4, 100}, {{0, 10}, {11, 20}}},
        {"an empty span gets one frame", {{5, 5}}, {0, 100}, {{5, 6}}},
        {"a reversed span gets one frame", {{9, 3}}, {0, 100}, {{9, 10}}},
        {"whole frames, halves up", {{0.4, 9.6}, {10.5, 12.49}}, {0, 100}, {{0, 10}, {11, 12}}},
        {"a span wholly after the limit disappears", {{0, 10}, {200, 210}}, {0, 100}, {{0, 10}}},
        {"a span at the limit disappears", {{100, 110}}, {0, 100}, {}},
        {"a span across the limit is capped", {{90, 120}}, {0, 100}, {{90, 100}}},
        {"a span cut to nothing is dropped", {{0, 4}, {5, 10}, {5, 8}}, {0, 100}, {{0, 4}, {5, 8}}},
        {"a dropped span does not bridge to the one before",
         {{0, 4}, {20, 30}, {6, 8}},
         {5, 100},
         {{0, 4}, {6, 13}}},
        {"a bridge towards a span past the limit ends at the limit",
         {{90, 99}, {101, 110}},
         {3, 100},
         {{90, 100}}},
        {"a span that cannot be placed is skipped", {{nan, 5}, {2, 4}}, {0, 100}, {{2, 4}}},
        {"out of order input still never overlaps",
         {{0, 10}, {20, 30}, {5, 8}},
         {0, 100},
         {{0, 5}, {5, 8}}},
        {"nothing in", {}, {3, 100}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CaptionSpan> fitted = fitSpans(c.spans, c.options);
        EXPECT_EQ(fitted, c.fitted);
        // Checked on the result itself, so a wrong expectation in the table cannot hide an
        // overlap. The out frame is exclusive, which is why one span may end on the frame where
        // the next begins.
        for (std::size_t i = 0; i < fitted.size(); ++i) {
            EXPECT_GE(fitted[i].out - fitted[i].in, 1);
            EXPECT_LE(fitted[i].out, c.options.limit);
            if (i > 0) {
                EXPECT_LE(fitted[i - 1].out, fitted[i].in);
            }
        }
    }
}

TEST(ApplyCase, ChangesCaseOnlyWhenAsked) {
    struct Case {
        const char* text;
        const char* mode;
        const char* expected;
    };
    // The mode must match "upper" or "lower" exactly; other text, even "UPPER", changes nothing.
    // The ß row shows that the result can have more letters than the input, so case cannot be
    // changed in place character by character.
    const Case cases[] = {
        {"Straße über", "upper", "STRASSE ÜBER"},
        {"ÉCOLE Ωμέγα", "lower", "école ωμέγα"},
        {"Keep Me", "title", "Keep Me"},
        {"Keep Me", "UPPER", "Keep Me"},
        {"Keep Me", "", "Keep Me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(applyCase(c.text, c.mode), c.expected);
    }
}

}  // namespace
}  // namespace reelmint
