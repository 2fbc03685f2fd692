// Scrubbing absolute paths out of tool results and capping their size.
#include "agent/tool_result_cleaning.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/text.h"
#include "support/run_until_done.h"

namespace reelmint {
namespace {

// An unquoted path ends at white space. In \"/Volumes/Media Drive/a.mp4\" the path is therefore
// \"/Volumes/Media\", which shrinks to \"Media\", and \" Drive/a.mp4\" follows unchanged. Roots
// match as whole components, so \"/homework/x\" is not taken for \"/home\", and a root with
// nothing after it, such as \"/tmp/\", stays.
TEST(ScrubAbsolutePaths, KeepsOnlyTheLastComponentOfAbsolutePaths) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"/Users/ana/Movies/trip.mov", "trip.mov"},
        {"/home/ana/clip.mp4", "clip.mp4"},
        {"could not open /Volumes/Media Drive/a.mp4 today",
         "could not open Media Drive/a.mp4 today"},
        {"error reading /Volumes/SSD/x/y.mov: bad", "error reading y.mov: bad"},
        {"C:\\Users\\ana\\a.mp4 and D:/media/b.png", "a.mp4 and b.png"},
        {"\\\\server\\share\\c.wav", "c.wav"},
        {"path \"/tmp/x y.png\"", "path \"x y.png\""},
        // A quoted path runs to its quote: a user name with a space stays inside it.
        {"open \"C:\\Users\\Ana Maria\\x.png\" failed", "open \"x.png\" failed"},
        {"'/home/ana maria/clip 1.mp4' and '\\\\nas\\Ana Maria\\b.mov'",
         "'clip 1.mp4' and 'b.mov'"},
        {"/home/u/a\u00a0b", "a\u00a0b"},  // NBSP is white space
        {"/tmp/out/", "out"},
        {"file:///home/u/a.mp4", "file://a.mp4"},
        // Passed unchanged.
        {"https://cdn.example.com/media/a.mp4", "https://cdn.example.com/media/a.mp4"},
        {"see https://x.io/home/u/a.mp4 or HTTP://y.io/tmp/b",
         "see https://x.io/home/u/a.mp4 or "
         "HTTP://y.io/tmp/b"},
        {"library/media_talk.mp4", "library/media_talk.mp4"},
        {"media_abc12345", "media_abc12345"},
        {"cut a/b in prose", "cut a/b in prose"},
        {"/usr/bin/ffmpeg", "/usr/bin/ffmpeg"},
        {"/homework/x", "/homework/x"},
        {"/tmp/", "/tmp/"},
        {"abc:/x", "abc:/x"},  // a drive letter never follows a letter
    };
    for (const auto& c : cases) EXPECT_EQ(scrubPathsInText(c.in), c.out) << c.in;

    // Scrubbing reaches strings at any depth of objects and arrays, but member names are left
    // alone, so \"/home/key\" survives as a key while the text beneath it changes. Numbers and
    // nulls pass through.
    const Json nested = {{"path", "/home/u/a.mp4"},
                         {"files", {"/tmp/b.wav", 3, nullptr}},
                         {"/home/key", {{"error", "no /mnt/x/y.png here"}}}};
    EXPECT_EQ(scrubAbsolutePaths(nested), (Json{{"path", "a.mp4"},
                                                {"files", {"b.wav", 3, nullptr}},
                                                {"/home/key", {{"error", "no y.png here"}}}}));
}

// The cap applies to the serialised result, counted in UTF-16 code units as the length checks
// below do, not in bytes.
TEST(CapToolResult, CutsTheLongestTextsFirstElsePreviews) {
    const std::string note400 =
        "result exceeded 400 chars and was truncated — narrow your request (smaller range / fewer "
        "items) or ask for a summary.";
    // Fits: returned as it is.
    const Json small = {{"ok", true}, {"text", "short"}};
    EXPECT_EQ(capToolResult(small, 400), small);

    // One long text: cut to fit, the other fields intact.
    const Json longText = {{"ok", true}, {"text", std::string(1000, 'x')}, {"id", "c1"}};
    const Json cut = capToolResult(longText, 400);
    // The marker accounts for the whole text: 124 characters kept and 876 dropped make the
    // original 1000.
    EXPECT_EQ(cut["text"], std::string(124, 'x') + "…[truncated 876 chars]");
    EXPECT_EQ(cut["id"], "c1");
    EXPECT_EQ(cut["_truncated"], true);
    EXPECT_EQ(cut["_note"], note400);
    EXPECT_EQ(utf16Length(toJsonText(cut, 0)), 323u);

    // The cut lands inside an emoji's surrogate pair: the emoji goes whole.
    std::string emoji = "ab";
    // Each emoji takes two UTF-16 units, so the text is 2 + 300 × 2 = 602 units long. Keeping 51
    // of them leaves 104 units, and the marker reports the other 498.
    for (int i = 0; i < 300; ++i) emoji += "\U0001F600";
    const Json beside = capToolResult({{"ok", true}, {"text", emoji}, {"id", "c1"}}, 380);
    std::string kept = "ab";
    for (int i = 0; i < 51; ++i) kept += "\U0001F600";
    EXPECT_EQ(beside["text"], kept + "…[truncated 498 chars]");
    EXPECT_LE(utf16Length(toJsonText(beside, 0)), 380u);

    // Rows that fit beside a long text: the text is cut, the rows stay whole.
    Json few = Json::array();
    for (int i = 0; i < 20; ++i) few.push_back({{"n", i}});
    const Json mixed =
        capToolResult({{"ok", true}, {"rows", few}, {"text", std::string(900, 'z')}}, 400);
    EXPECT_EQ(mixed["rows"], few);
    EXPECT_EQ(mixed["_truncated"], true);
    EXPECT_LE(utf16Length(toJsonText(mixed, 0)), 400u);
    // The lower bound matters as much as the cap: a cut that threw the whole text away would also
    // satisfy the line above.
    EXPECT_GE(utf16Length(toJsonText(mixed, 0)), 300u) << "the cut keeps what fits";

    // Bulk outside top-level texts: the preview form.
    Json rows = Json::array();
    // Here the size sits in an array of small rows, so there is no long top-level text to shorten.
    for (int i = 0; i < 100; ++i) rows.push_back({{"n", i}});
    const Json many = {{"ok", false}, {"rows", rows}};
    const Json preview = capToolResult(many, 300);
    EXPECT_EQ(preview["ok"], false);
    EXPECT_EQ(preview["_truncated"], true);
    // The preview is the start of the serialised original. That text is plain ASCII, so 300 bytes
    // here are also 300 code units.
    EXPECT_EQ(preview["_preview"], toJsonText(many, 0).substr(0, 300));
    // Four members in all, so the rows are not carried a second time beside the preview.
    EXPECT_EQ(preview.size(), 4u);
    // An array has no ok of its own, and its preview reports success.
    EXPECT_EQ(capToolResult(Json::array({std::string(500, 'y')}), 300)["ok"], true);
}

// The text must be a number as a whole: \"12abc\" and \"1.5\" give the default instead of being
// read as 12 and 1.
TEST(CapToolResult, TheSettingIsAPositiveWholeNumberElseTheDefault) {
    const struct {
        const char* text;
        std::size_t cap;
    } cases[] = {{"5000", 5000},  {"", 200000},      {"0", 200000},  {"-5", 200000},
                 {"1.5", 200000}, {"12abc", 200000}, {"abc", 200000}};
    for (const auto& c : cases) EXPECT_EQ(parseMaxToolResultChars(c.text), c.cap) << c.text;
}

// The path has 508 characters and scrubbing leaves its last component of 500, which is still over
// the cap of 300, so both steps have to act on the same value.
TEST(CleanToolResult, ScrubsBeforeCapping) {
    const Json cleaned = test::runUntilDone(
        cleanToolResult({{"ok", true}, {"path", "/home/u/" + std::string(500, 'p')}}, 300));
    EXPECT_EQ(cleaned["path"].get<std::string>().substr(0, 3), "ppp");
    EXPECT_EQ(cleaned["_truncated"], true);
}

}  // namespace
}  // namespace reelmint
