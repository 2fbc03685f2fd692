#include "lib/text.h"

#include <gtest/gtest.h>

namespace reelmint {
namespace {

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

TEST(Text, Utf16LengthCountsCodeUnits) {
    struct Case {
        std::string in;
        std::size_t units;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},      // é
        {"\xE2\x82\xAC", 1},  // €
        {kGrin, 2},
        {"a" + kGrin + "b", 4},
        {"\xFF", 1},      // invalid byte
        {"\xE2\x82", 2},  // truncated sequence: each byte is one U+FFFD
        {"\xC0\xAF", 2},  // overlong form
    };
    for (const auto& c : cases) EXPECT_EQ(utf16Length(c.in), c.units) << c.in;
}

TEST(Text, CutsNeverSplitACharacter) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    const Case cases[] = {
        {"a" + kGrin + "b", 2, "a"},  // the pair does not fit in the one unit left
        {"a" + kGrin + "b", 3, "a" + kGrin},
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
        {"hello", 0, ""},
        {"hello", 10, "hello"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16Prefix(c.in, c.limit), c.out);

    const Case tails[] = {
        {"a" + kGrin + "b", 2, "b"},  // the pair does not fit in the two units kept
        {"a" + kGrin + "b", 3, kGrin + "b"},
        {"h\xC3\xA9llo", 4, "\xC3\xA9llo"},
        {"hello", 0, ""},
        {"hello", 10, "hello"},
    };
    for (const auto& c : tails) EXPECT_EQ(utf16Suffix(c.in, c.limit), c.out);

    EXPECT_EQ(utf16Truncate("hello world", 8, "\xE2\x80\xA6"), "hello w\xE2\x80\xA6");
    EXPECT_EQ(utf16Truncate("hello", 5, "\xE2\x80\xA6"), "hello");
    EXPECT_EQ(utf16Length(utf16Truncate(kGrin + kGrin + kGrin, 5, "...")), 5u);
}

TEST(Text, CodeUnitOrderIsJavaScriptStringOrder) {
    const std::string wave = "\xEF\xBD\x9E";       // U+FF5E, one unit after every surrogate
    const std::string grin2 = "\xF0\x9F\x98\x81";  // U+1F601
    struct Case {
        std::string a;
        std::string b;
        bool less;
    };
    const Case cases[] = {
        {"Z", kGrin, true},
        {kGrin, wave, true},  // D83D DE00 before FF5E; the UTF-8 bytes say the opposite
        {wave, kGrin, false},
        {"x" + kGrin, "x" + wave, true},
        {kGrin, grin2, true},  // one leading unit: the trailing units decide
        {"\xC3\xA9", "z", false},
        {"", "a", true},
        {"a", "", false},
        {"ab", "abc", true},
        {kGrin, kGrin, false},
        {"\xFF", "\xEF\xBF\xBC", false},  // an invalid byte is U+FFFD, after U+FFFC
        {"\xE2", "\xE2\x82\xAC", false},  // U+FFFD after U+20AC, though a byte prefix
    };
    for (const auto& c : cases) EXPECT_EQ(codeUnitLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Text, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(toValidUtf8("ok"), "ok");
    EXPECT_EQ(toValidUtf8("a\xFF"
                          "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(toValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(toValidUtf8("x\xE2\x82"), "x\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(toValidUtf8(kGrin), kGrin);
}

TEST(Text, TrimUsesJavaScriptWhitespace) {
    EXPECT_EQ(jsTrim("\xC2\xA0 x y\t\xEF\xBB\xBF\n"), "x y");  // NBSP, BOM
    EXPECT_EQ(jsTrim("\xE2\x80\x83x\xE3\x80\x80"), "x");       // em space, ideographic space
    EXPECT_EQ(jsTrim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");       // zero-width space is not space
    EXPECT_EQ(jsTrimStart("  a  "), "a  ");
    EXPECT_EQ(jsTrimEnd("  a  "), "  a");
    EXPECT_EQ(jsTrim(" \t "), "");
}

TEST(Text, CaseChangesAreUnicodeAware) {
    EXPECT_EQ(toLower("\xC3\x84"
                      "BC"),
              "\xC3\xA4"
              "bc");  // Ä -> ä
    EXPECT_EQ(toUpper("stra\xC3\x9F"
                      "e"),
              "STRASSE");
}

}  // namespace
}  // namespace reelmint
