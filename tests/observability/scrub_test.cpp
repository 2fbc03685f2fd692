/*
 * Pins down what scrubContext and scrubText remove from data before it is reported. Expected
 * values are written out literally in tables of input and output, with a label or the input itself
 * printed on a mismatch. scrubContext is checked on parsed JSON for key matching, nesting depth
 * and list length, scrubText on plain text for paths, links and the length limit. The tests share
 * no state, so they can run in any order.
 */
#include "observability/scrub.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/text.h"

namespace reelmint {
namespace {

// Uses EXPECT because ASSERT cannot return from a function with a value. Text that does not parse
// fails the test and yields an empty Json, so the comparison still runs.
Json json(std::string_view text) {
    auto parsed = parseJson(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Json());
}

// Depth counts the outermost object as level one. In the l1 to l8 case the value of l7 is the
// eighth level, so the whole object there turns into an ellipsis. In the last case the list under
// f is level seven and stays a list while its items are replaced, and g, also at level seven,
// keeps its number.
TEST(ScrubContext, KeepsIdsAndMetadataOnly) {
    const struct {
        const char* what;
        const char* context;
        const char* scrubbed;
    } cases[] = {
        {"content under a scrub key goes, ids stay",
         R"({"prompt":"make the intro pop","clip_ids":["c1","c2"],"tool":"split_clip"})",
         R"({"prompt":"[scrubbed]","clip_ids":["c1","c2"],"tool":"split_clip"})"},
        {"keys match in any case, values of any type",
         R"({"PROMPT":"x","Api_Key":"k","Authorization":"Bearer t","Args":{"a":1},"Media":[1]})",
         R"({"PROMPT":"[scrubbed]","Api_Key":"[scrubbed]","Authorization":"[scrubbed]","Args":"[scrubbed]","Media":"[scrubbed]"})"},
        {"scrub keys are found inside lists and nested objects",
         R"({"calls":[{"name":"import_media","arguments":{"path":"x"}}],"turn":{"final_text":"t","n":3}})",
         R"({"calls":[{"name":"import_media","arguments":"[scrubbed]"}],"turn":{"final_text":"[scrubbed]","n":3}})"},
        {"strings lose paths, other scalars stay",
         R"({"file":"/home/ann/Trip.mp4","frames":30,"ok":true,"gap":null,"ratio":1.5})",
         R"({"file":"[path]","frames":30,"ok":true,"gap":null,"ratio":1.5})"},
        {"the eighth level of nesting becomes an ellipsis",
         R"({"l1":{"l2":{"l3":{"l4":{"l5":{"l6":{"l7":{"l8":"deep"}}}}}}}})",
         R"({"l1":{"l2":{"l3":{"l4":{"l5":{"l6":{"l7":"…"}}}}}}})"},
        {"below the seventh level, list items and scalars alike become an ellipsis",
         R"({"a":{"b":{"c":{"d":{"e":{"f":[1,[2]],"g":7}}}}}})",
         R"({"a":{"b":{"c":{"d":{"e":{"f":["…","…"],"g":7}}}}}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scrubContext(json(c.context)), json(c.scrubbed)) << c.what;
}

TEST(ScrubContext, ListsKeepTheirFirstTwentyItems) {
    Json fifty = Json::array();
    for (int i = 0; i < 50; ++i) fifty.push_back("clip_" + std::to_string(i));
    const Json scrubbed = scrubContext(Json{{"clip_ids", fifty}});
    // The size must hold before index 19 is read. Exactly 20 also means that no marker is added
    // for the 30 dropped items.
    ASSERT_EQ(scrubbed["clip_ids"].size(), 20u);
    EXPECT_EQ(scrubbed["clip_ids"][0], "clip_0");
    EXPECT_EQ(scrubbed["clip_ids"][19], "clip_19");
}

// An unquoted path may contain spaces, so it runs on until a colon and space, a closing bracket or
// the line end; that is why "are locked" disappears with the settings path. Inside quotes only the
// quoted part goes. Links keep scheme, host and port but lose login, path, query and fragment. A
// slash within a word or between spaces, as in 16/9 or a / b, starts no path.
TEST(ScrubText, PathsAndLinkDetailsNeverLeave) {
    const struct {
        const char* text;
        const char* scrubbed;
    } cases[] = {
        {"cannot open /home/ann/My Trip/clip 1.mp4: permission denied",
         "cannot open [path]: permission denied"},
        {"open '/home/ann/a b.mp4' failed", "open '[path]' failed"},
        {"proxy missing (/tmp/reelmint/x.wav) for clip c1", "proxy missing ([path]) for clip c1"},
        {"settings at ~/.config/Reelmint/Reelmint.ini are locked", "settings at [path]"},
        {"decode failed for file:///home/ann/clip%201.mp4: bad header",
         "decode failed for [path]: bad header"},
        {"source=file:/media/usb/take2.mov", "source=[path]"},
        {"GET https://ann:pw@api.example.com:8443/v1/search?q=our+holiday#top returned 500",
         "GET https://api.example.com:8443 returned 500"},
        {"see <http://example.com/a/b?c=d>", "see <http://example.com>"},
        {"fetch of https://example.com failed", "fetch of https://example.com failed"},
        {"first line /srv/a.mp4\nsecond line", "first line [path]\nsecond line"},
        {"ratio 16/9 and/or 1/2, a / b, N/A", "ratio 16/9 and/or 1/2, a / b, N/A"},
        {"Größe 🎬 /home/ann/動画.mp4", "Größe 🎬 [path]"},
        // Drive and network paths, and a quoted one whose folders hold spaces.
        {"C:\\Users\\ana\\Clients\\x.png missing", "[path]"},
        {"\\\\nas\\share\\ana\\x.mov missing", "[path]"},
        {"copy to D:/Media/ana/x.mov: disk full", "copy to [path]: disk full"},
        {"open \"C:\\Users\\Ana Maria\\x.png\" failed", "open \"[path]\" failed"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrubText(c.text), c.scrubbed) << c.text;
}

TEST(ScrubText, LongTextIsCutWithoutSplittingACharacter) {
    const std::string cases[] = {
        std::string(10000, 'x'),
        [] {
            std::string clapper;
            for (int i = 0; i < 5000; ++i) clapper += "🎬";  // two UTF-16 units each
            return clapper;
        }(),
        "at " + std::string(10000, 'y') + " /home/ann/secret.mp4",
    };
    for (const auto& text : cases) {
        const std::string scrubbed = scrubText(text);
        EXPECT_LE(utf16Length(scrubbed), SCRUB_MAX_TEXT_UNITS) << text.substr(0, 8);
        // One unit of slack is needed for surrogate pairs. Clappers take two units each and the
        // ellipsis one, so their total is odd and falls one short of an even limit.
        EXPECT_GE(utf16Length(scrubbed), SCRUB_MAX_TEXT_UNITS - 1) << text.substr(0, 8);
        EXPECT_TRUE(scrubbed.ends_with("…"));
        EXPECT_EQ(scrubbed.find("secret"), std::string::npos);
        // Half a character at the cut would be changed by toValidUtf8, so equality shows the cut
        // fell between characters.
        EXPECT_EQ(toValidUtf8(scrubbed), scrubbed);
    }
    EXPECT_EQ(scrubText(std::string(1000, 'z')), std::string(1000, 'z'));
}

}  // namespace
}  // namespace reelmint
