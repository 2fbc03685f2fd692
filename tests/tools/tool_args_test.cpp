/*
 * Pins how typed readers pull one value out of a call's JSON arguments and how a failure result is
 * laid out. One table drives the seven readers: a row's value is wrapped as the member v, parsed,
 * and given to each of them, so a row states what all seven must answer. The failure test compares
 * serialized text, which also fixes the key order.
 */
#include "tools/tool_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace reelmint::test {
namespace {

using Texts = std::vector<std::string>;

// How each reader takes the value of "v" (absent when the text is empty): a wrong type
// reads as absent.
struct ReadCase {
    const char* value;
    std::optional<std::string> text;
    std::optional<double> number;
    std::optional<std::int64_t> integer;
    std::optional<bool> flag;
    std::optional<Texts> texts;
    // Only presence is checked for these two, because their readers hand back a pointer that is
    // null on a wrong type.
    bool object;
    bool array;
};

TEST(ToolArgs, AWrongTypeReadsAsAbsent) {
    const auto none = std::nullopt;
    // A whole number counts as an integer even when written 3.0, while 2.5 reads only as a number.
    // 18446744073709551615 lies beyond the int64 range, so the integer reader gives nothing rather
    // than a wrapped value. One item that is not text makes the whole text list absent, though the
    // array reader still finds the array.
    const ReadCase cases[] = {
        {"", none, none, none, none, none, false, false},
        {"null", none, none, none, none, none, false, false},
        {R"("3")", "3", none, none, none, none, false, false},
        {R"("")", "", none, none, none, none, false, false},
        {"3", none, 3.0, 3, none, none, false, false},
        {"-4", none, -4.0, -4, none, none, false, false},
        {"3.0", none, 3.0, 3, none, none, false, false},
        {"2.5", none, 2.5, none, none, none, false, false},
        {"18446744073709551615", none, 18446744073709551615.0, none, none, none, false, false},
        {"1e300", none, 1e300, none, none, none, false, false},
        {"true", none, none, none, true, none, false, false},
        {"0", none, 0.0, 0, none, none, false, false},
        {R"(["a", "b"])", none, none, none, none, Texts{"a", "b"}, false, true},
        {"[]", none, none, none, none, Texts{}, false, true},
        {R"(["a", 1])", none, none, none, none, none, false, true},
        {R"({"a": 1})", none, none, none, none, none, true, false},
    };
    for (const ReadCase& c : cases) {
        const std::string text = *c.value ? std::string(R"({"v": )") + c.value + "}" : "{}";
        const Json args = *parseJson(text);
        EXPECT_EQ(argString(args, "v"), c.text) << text;
        EXPECT_EQ(argNumber(args, "v"), c.number) << text;
        EXPECT_EQ(argInteger(args, "v"), c.integer) << text;
        EXPECT_EQ(argBool(args, "v"), c.flag) << text;
        EXPECT_EQ(argStringList(args, "v"), c.texts) << text;
        EXPECT_EQ(argObject(args, "v") != nullptr, c.object) << text;
        EXPECT_EQ(argArray(args, "v") != nullptr, c.array) << text;
    }
    // Arguments that are not an object hold nothing.
    EXPECT_EQ(argString(Json::array({"v"}), "v"), std::nullopt);
}

TEST(ToolArgs, AFailureLeadsWithOkAndError) {
    EXPECT_EQ(toolFailure("no such clip").dump(), R"({"ok":false,"error":"no such clip"})");
    EXPECT_EQ(toolFailure("ffmpeg failed", {{"failed", 2}, {"stderr_tail", "x"}}).dump(),
              R"({"ok":false,"error":"ffmpeg failed","failed":2,"stderr_tail":"x"})");
}

}  // namespace
}  // namespace reelmint::test
