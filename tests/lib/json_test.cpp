/*
 * Checks the JSON reader and writer against exact text, mostly by writing a value or by parsing
 * text and writing it back. Key order, number form and escapes therefore count, not just equal
 * values. Both directions share one nesting limit: the reader returns no value beyond it, and the
 * writer throws.
 */
#include "lib/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace reelmint {
namespace {

TEST(JsonText, MatchesJsonStringifyWithTwoSpaces) {
    Json v = Json::object();
    v["zeta"] = 1;
    v["alpha"] = 30.0;  // a whole double prints as an integer
    v["ratio"] = 0.1;
    v["list"] = Json::array({1, "two", nullptr, true});
    v["empty_list"] = Json::array();
    v["empty_obj"] = Json::object();
    v["nested"] = {{"b", 2}, {"a", -1.5e-7}};
    // The control character must come out as an escape, while the two UTF-8 bytes of the accented
    // letter pass through unchanged.
    v["text"] = "quote\" back\\ nl\n tab\t ctl\x01 \xC3\xA9";
    // JSON has no NaN, so null is written.
    v["nan"] = std::nan("");

    const std::string expected = R"({
  "zeta": 1,
  "alpha": 30,
  "ratio": 0.1,
  "list": [
    1,
    "two",
    null,
    true
  ],
  "empty_list": [],
  "empty_obj": {},
  "nested": {
    "b": 2,
    "a": -1.5e-7
  },
  "text": "quote\" back\\ nl\n tab\t ctl\u0001 é",
  "nan": null
})";
    EXPECT_EQ(toJsonText(v), expected);
    EXPECT_EQ(toJsonText(v["list"], 0), R"([1,"two",null,true])");
}

TEST(JsonText, ParsedTextWritesBackUnchanged) {
    // The value of "y" is 2^53 + 1, which a double would round to ...992, so it has to be kept as
    // an integer. The keys "b" and "a" are out of alphabetical order to show that nothing sorts
    // them.
    const std::string text = R"({
  "units": "frames",
  "z_last_first": {
    "b": [
      {
        "x": 1.25,
        "y": 9007199254740993
      }
    ],
    "a": "\u001f"
  },
  "big": 1e+21,
  "neg": -3
})";
    auto parsed = parseJson(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(toJsonText(*parsed), text);
}

TEST(JsonText, InvalidTextAndStringsAreHandled) {
    EXPECT_FALSE(parseJson("{\"a\": }"));
    EXPECT_FALSE(parseJson(""));
    EXPECT_FALSE(parseJson("{} x"));
    EXPECT_FALSE(parseJson("[1, {\"a\": [2"));
    EXPECT_EQ(parseJson(" 7 "), Json(7));
    // The byte 0xFF never occurs in UTF-8. The writer puts U+FFFD, the bytes EF BF BD, in its
    // place instead of failing.
    Json bad = "a\xFF";
    EXPECT_EQ(toJsonText(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonText, AFailedReadSaysWhatIsWrongAndWhere) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"abc",
         "syntax error while parsing value - invalid literal; last read: 'a' at line 1, "
         "column 1"},
        {"",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or "
         "a literal at line 1, column 1"},
        {"{\"a\": 1,\n}",
         "syntax error while parsing object key - unexpected '}'; expected "
         "string literal at line 2, column 1"},
        {"{} x",
         "syntax error while parsing value - invalid literal; last read: '{} x'; expected end "
         "of input at line 1, column 4"},
        {std::string(600, '['), "JSON nested deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        std::string error;
        EXPECT_FALSE(parseJson(c.text, &error));
        EXPECT_EQ(error, c.error);
    }
    // A successful read leaves the caller's error text alone, so the return value has to be
    // checked, not the string.
    std::string untouched = "kept";
    EXPECT_TRUE(parseJson("[1]", &untouched));
    EXPECT_EQ(untouched, "kept");
}

TEST(JsonText, RepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
    const auto parsed = parseJson(R"({"a":1,"b":{"c":[true,{"d":"x"}]},"a":{"e":[3]},"f":null})");
    ASSERT_TRUE(parsed);
    // "a" stays ahead of "b", where it first appeared, but holds the object from its second
    // appearance.
    EXPECT_EQ(toJsonText(*parsed, 0), R"({"a":{"e":[3]},"b":{"c":[true,{"d":"x"}]},"f":null})");
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(JsonText, NestingStopsAtTheCeilingAndWhatIsReadWritesBack) {
    struct Case {
        const char* label;
        std::string text;  // compact, as toJsonText(value, 0) writes it
        bool reads;
    };
    // Cases sit exactly at the limit and one past it, for arrays and objects alike. In the last
    // case the first string starts with an escaped quote and ends with an escaped backslash before
    // its real closing quote. A scan that misread either would count the brackets inside, though
    // the true depth is 1.
    const int max = MAX_JSON_DEPTH;
    const Case cases[] = {
        {"arrays at the ceiling", repeated("[", max) + repeated("]", max), true},
        {"arrays one past it", repeated("[", max + 1) + repeated("]", max + 1), false},
        {"objects at the ceiling", repeated(R"({"a":)", max) + "1" + repeated("}", max), true},
        {"objects one past it", repeated(R"({"a":)", max + 1) + "1" + repeated("}", max + 1),
         false},
        {"a hostile timeline",
         R"({"tracks":[],"x":)" + repeated("[", 100000) + repeated("]", 100000) + "}", false},
        {"brackets inside strings do not count",
         R"(["\")" + repeated("[{", 1000) + R"(\\",")" + repeated("[", 1000) + R"("])", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<Json> parsed = parseJson(c.text);
        ASSERT_EQ(parsed.has_value(), c.reads);
        if (!parsed) continue;
        EXPECT_EQ(toJsonText(*parsed, 0), c.text);
        // The indented form must read back to the same value as well.
        EXPECT_EQ(parseJson(toJsonText(*parsed)), parsed);
    }

    // A value built deeper than anything the reader accepts is refused, not written.
    Json deep = 1;
    // Starting from a bare number, max wraps give exactly max levels, which still writes. One more
    // wrap makes the writer throw.
    for (int i = 0; i < max; ++i) deep = Json::array({std::move(deep)});
    EXPECT_EQ(toJsonText(deep, 0), repeated("[", max) + "1" + repeated("]", max));
    deep = Json::array({std::move(deep)});
    EXPECT_THROW(toJsonText(deep), std::length_error);
}

TEST(JsonText, JsonNumberKeepsWholeValuesIntegral) {
    EXPECT_TRUE(jsonNumber(30.0).is_number_integer());
    // Negative zero counts as whole and becomes an integer, which has no sign for zero.
    EXPECT_TRUE(jsonNumber(-0.0).is_number_integer());
    EXPECT_TRUE(jsonNumber(0.5).is_number_float());
    EXPECT_TRUE(jsonNumber(1e300).is_number_float());  // beyond exact integers
    EXPECT_EQ(toJsonText(jsonNumber(1e300)), "1e+300");
}

}  // namespace
}  // namespace reelmint
