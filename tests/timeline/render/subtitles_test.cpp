/*
 * Feeds tables of raw SRT and WebVTT text to parseSubtitles and checks the outcome from two sides:
 * the cues that readable input yields, and the exact SubtitleParseError message that unreadable
 * input raises. The format is passed in explicitly, so choosing one by file extension is tested
 * apart from parsing. Small helpers turn an exception into a comparable string and build a long
 * input together with the order it must come out in. Every table row carries a name that is put on
 * the trace, so a failure points to its row.
 */
#include "timeline/render/subtitles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelmint {
namespace {

using Cues = std::vector<SubtitleCue>;
constexpr SubtitleFormat SRT = SubtitleFormat::Srt;
constexpr SubtitleFormat VTT = SubtitleFormat::Vtt;

// Turns the outcome into one string, so a table can compare it with a plain EXPECT_EQ. Input that
// parses by mistake yields "(parsed)", which matches none of the expected messages. An exception
// of another type isn't caught here and fails the test by itself.
std::string parseError(std::string_view raw, SubtitleFormat format) {
    try {
        parseSubtitles(raw, format);
    } catch (const SubtitleParseError& e) {
        return e.what();
    }
    return "(parsed)";
}

// 40 cues starting at 2 s and 1 s by turns: enough for an unstable sort to reorder ties.
std::string manyTies() {
    std::string raw;
    // Even i gives a start of 2 s and odd i one of 1 s: c0 starts at 2, c1 at 1, c2 at 2. Later
    // starts therefore come first in the text, so the parser has to sort. All cues end at 9 s,
    // after either start.
    for (int i = 0; i < 40; ++i)
        raw += "00:00:0" + std::to_string(2 - i % 2) + ",000 --> 00:00:09,000\nc" +
               std::to_string(i) + "\n\n";
    return raw;
}

// The result expected for manyTies, built without sorting so that it can't share a sorting error
// with the parser. The odd cues c1, c3 to c39 come first at 2.0 - 1 = 1 s, then c0, c2 to c38 at 2
// s, each group in file order.
Cues tieCues() {
    Cues cues;
    for (int odd : {1, 0})
        for (int i = odd; i < 40; i += 2) cues.push_back({"c" + std::to_string(i), 2.0 - odd, 9});
    return cues;
}

// Case and trailing white space don't matter, but the last extension decides: "talk.srt.txt" ends
// in .txt and names no format. A bare "srt" has no dot and is refused as well.
TEST(SubtitleFormat, NamesTheFormatByExtension) {
    struct Case {
        const char* name;
        // Empty when the name belongs to neither format.
        std::optional<SubtitleFormat> format;
    };
    const Case cases[] = {
        {"talk.srt", SRT},
        {"/p/library/TALK.SRT", SRT},
        {"talk.srt \t", SRT},
        {"talk.vtt", VTT},
        {"talk.WebVTT", VTT},
        {"a.b.webvtt\n", VTT},
        {"talk.srt.txt", {}},
        {"srt", {}},
        {"talk.ass", {}},
        {"talk.vtt.mp4", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subtitleFormat(c.name), c.format);
    }
}

// Rows may list cues in another order than the text, because the result is sorted by start. A cue
// whose text is empty after stripping is dropped before its times are judged: "<b> </b>" from 2 s
// to 2 s is skipped, though the same times with real text are an error.
TEST(ParseSubtitles, ReadsCues) {
    struct Case {
        const char* name;
        SubtitleFormat format;
        // Owns its length, which the NUL row relies on: a C string would end at the zero byte and
        // lose the "b" behind it.
        std::string raw;
        Cues cues;
    };
    // Times are in seconds. In the row with optional hours, 12:34.5 is 12 * 60 + 34.5 = 754.5, and
    // 1:2:3.4 is 3600 + 120 + 3.4 = 3723.4, so B comes before A although A is first in the file.
    const Case cases[] = {
        {
            "an SRT cue with markup and an override block",
            SRT,
            "1\n00:00:01,000 --> 00:00:02,500\n<i>Hi</i>{\\an8} there\n",
            {{"Hi there", 1, 2.5}},
        },
        {"SRT cues without identifiers, several text lines trimmed",
         SRT,
         "00:00:01,000 --> 00:00:02,000\n  first line \n\tsecond\n\n"
         "00:00:03,000-->00:00:04,000 X1:10\nthird\n",
         {{"first line\nsecond", 1, 2}, {"third", 3, 4}}},
        {"WebVTT without hours, with settings, NOTE, STYLE and REGION blocks",
         VTT,
         "WEBVTT - talk\nKind: captions\n\nNOTE a comment\n00:00:09.000 --> 00:00:10.000\n\n"
         "STYLE\n::cue { color: red }\n\nREGION\nid:fred\n\n"
         "intro\n00:01.000 --> 00:02.500 align:start position:10%\n<v Roger>Hello</v>\n",
         {{"Hello", 1, 2.5}}},
        {"WebVTT header after white space",
         VTT,
         "\n  WEBVTT\n\n00:01.000 --> 00:02.000\nA\n",
         {{"A", 1, 2}}},
        {"a word starting with NOTE is a cue identifier",
         VTT,
         "WEBVTT\n\nNOTEWORTHY\n00:01.000 --> 00:02.000\nA\n",
         {{"A", 1, 2}}},
        {"hours are optional; minutes and seconds take one or two digits",
         SRT,
         "1:2:3.4 --> 1:2:5.25\nA\n\n12:34.5 --> 12:35,050\nB\n\n100:00:00.000 --> "
         "100:00:01.000\nC",
         {{"B", 754.5, 755.05}, {"A", 3723.4, 3725.25}, {"C", 360000, 360001}}},
        {"the end time's fraction takes three digits, then anything",
         SRT,
         "00:00:01,000 --> 00:00:02,5009 extra\nA",
         {{"A", 1, 2.5}}},
        {"sorted by start, ties in file order",
         SRT,
         "00:00:05,000 --> 00:00:06,000\nlate\n\n00:00:01,000 --> 00:00:02,000\nfirst\n\n"
         "00:00:01,000 --> 00:00:03,000\nsecond",
         {{"first", 1, 2}, {"second", 1, 3}, {"late", 5, 6}}},
        {"many cues on one start keep their file order", SRT, manyTies(), tieCues()},
        {"a cue without text is skipped whatever its times",
         SRT,
         "1\n00:00:02,000 --> 00:00:02,000\n<b> </b>\n\n2\n00:00:03,000 --> 00:00:04,000\nB",
         {{"B", 3, 4}}},
        {"a cue with no text lines is skipped",
         SRT,
         "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB",
         {{"B", 3, 4}}},
        {"what is not a tag or an override block stays",
         SRT,
         "00:00:01,000 --> 00:00:02,000\n5 < 6 > 4, a <3 b, x </ y>, {not a block}, <a unclosed\n"
         "{\\an8 unclosed",
         {{"5 < 6 > 4, a <3 b, x </ y>, {not a block}, <a unclosed\n{\\an8 unclosed", 1, 2}}},
        {"blocks and tags may span lines; lines left empty are dropped",
         SRT,
         "00:00:01,000 --> 00:00:02,000\none{\\pos(1,\n2)} two\n<font\ncolor=red></font>\nthree",
         {{"one two\nthree", 1, 2}}},
        {"a tag revealed by removing a block is removed too",
         SRT,
         "00:00:01,000 --> 00:00:02,000\n<{\\x}b>bold",
         {{"bold", 1, 2}}},
        // Hostile files.
        {"byte-order mark and CRLF",
         SRT,
         "\xEF\xBB\xBF"
         "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\nB\r\n\r\n",
         {{"A\nB", 1, 2}}},
        {"lone CR line ends",
         VTT,
         "WEBVTT\r\r00:01.000 --> 00:02.000\rA\rB\r\r00:03.000 --> 00:04.000\rC",
         {{"A\nB", 1, 2}, {"C", 3, 4}}},
        {"Latin-1 bytes become U+FFFD",
         SRT,
         "00:00:01,000 --> 00:00:02,000\ncaf\xE9 cr\xE8me",
         {{"caf\uFFFD cr\uFFFDme", 1, 2}}},
        {"a 100,000-character tag",
         SRT,
         "00:00:01,000 --> 00:00:02,000\n<" + std::string(100000, 'b') + ">word",
         {{"word", 1, 2}}},
        {"NUL in cue text",
         SRT,
         std::string("00:00:01,000 --> 00:00:02,000\na") + '\0' + "b",
         {{std::string("a\0b", 3), 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cues cues;
        // Caught per row, so one refused input is recorded as a failure and the remaining rows
        // still run.
        try {
            cues = parseSubtitles(c.raw, c.format);
        } catch (const SubtitleParseError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // Must be fatal: the loop below indexes both vectors by the same i and would read past the
        // shorter one. It also ends the whole test, so later rows aren't reached after a size
        // mismatch.
        ASSERT_EQ(cues.size(), c.cues.size());
        for (std::size_t i = 0; i < cues.size(); ++i) {
            EXPECT_EQ(cues[i].text, c.cues[i].text);
            // Times are compared within a few units in the last place, since a sum such as 12 * 60
            // + 35.05 need not give exactly the double written in the table.
            EXPECT_DOUBLE_EQ(cues[i].start, c.cues[i].start);
            EXPECT_DOUBLE_EQ(cues[i].end, c.cues[i].end);
        }
    }
}

TEST(ParseSubtitles, RefusesUnreadableFilesWithTheLine) {
    struct Case {
        const char* name;
        SubtitleFormat format;
        std::string raw;
        // The full text of what(), compared character by character, so any rewording of an error
        // in the parser has to be repeated here.
        std::string message;
    };
    const Case cases[] = {
        {"no WebVTT header", VTT, "1\n00:01.000 --> 00:02.000\nA",
         "not a WebVTT file — the WEBVTT header is missing"},
        {"an SRT file read as WebVTT", VTT, "\xEF\xBB\xBFX\nWEBVTT",
         "not a WebVTT file — the WEBVTT header is missing"},
        {"\"-->\" missing a dash", SRT, "1\n00:00:01,000 -> 00:00:02,000\nA",
         "malformed cue timing at line 1"},
        {"a file ending after an identifier line", SRT, "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2",
         "malformed cue timing at line 5"},
        {"line numbers count CRLF and lone CR alike", SRT,
         "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n\r\n2\rbad\r00:00:03,000 --> 00:00:04,000",
         "malformed cue timing at line 5"},
        {"text after a blank line inside a cue", SRT,
         "1\n00:00:01,000 --> 00:00:02,000\nA\n\nstray\nmore", "malformed cue timing at line 5"},
        {"four fraction digits in the start time", SRT, "00:00:01,0000 --> 00:00:02,000\nA",
         "malformed cue timing at line 1"},
        {"four colon-separated parts", SRT, "x\n1:2:3:4.5 --> 1:2:3:5.5\nA",
         "malformed cue timing at line 1"},
        {"four hour digits", SRT, "x\n1000:00:00.000 --> 1000:00:01.000\nA",
         "malformed cue timing at line 1"},
        {"no fraction", SRT, "x\n00:00:01 --> 00:00:02\nA", "malformed cue timing at line 1"},
        {"a cue ending where it starts, identifier line named", SRT,
         "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:02,000 --> 00:00:02,000\nB",
         "cue at line 5 ends at or before it starts (2s -> 2s)"},
        {"a cue ending before it starts, timing line named", VTT,
         "WEBVTT\n\n00:02.500 --> 00:01.250\nB",
         "cue at line 3 ends at or before it starts (2.5s -> 1.25s)"},
        {"an empty file", SRT, "", "the file contains no captions"},
        {"only a header and a note", VTT, "WEBVTT\n\nNOTE nothing here\n",
         "the file contains no captions"},
        {"only cues without text", SRT, "1\n00:00:01,000 --> 00:00:02,000\n{\\an8}\n",
         "the file contains no captions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseError(c.raw, c.format), c.message);
    }
}

}  // namespace
}  // namespace reelmint
