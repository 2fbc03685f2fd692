#include "lib/json.h"

#include <gtest/gtest.h>

#include <cmath>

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
    v["text"] = "quote\" back\\ nl\n tab\t ctl\x01 \xC3\xA9";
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
    Json bad = "a\xFF";
    EXPECT_EQ(toJsonText(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonText, JsonNumberKeepsWholeValuesIntegral) {
    EXPECT_TRUE(jsonNumber(30.0).is_number_integer());
    EXPECT_TRUE(jsonNumber(-0.0).is_number_integer());
    EXPECT_TRUE(jsonNumber(0.5).is_number_float());
    EXPECT_TRUE(jsonNumber(1e300).is_number_float());  // beyond exact integers
    EXPECT_EQ(toJsonText(jsonNumber(1e300)), "1e+300");
}

}  // namespace
}  // namespace reelmint
