/*
 * Checks the JSON block that transcriptBlock builds from a parsed transcript. Segments and words
 * are first filtered by a window in source seconds, then capped, and come out as compact [text,
 * start, end] rows. Without a clip the times are seconds; with a TranscriptClip they are project
 * frames, cut to the clip's span, and the keys change to match. Words appear only when the last
 * argument asks for them.
 */
#include "tools/inspect/transcript_block.h"

#include <gtest/gtest.h>

#include "support/timeline_builders.h"

namespace reelmint {
namespace {

TranscriptSegment segmentAt(double start, double end, std::string text) {
    TranscriptSegment segment;
    segment.startSeconds = start;
    segment.endSeconds = end;
    segment.text = std::move(text);
    return segment;
}

TranscriptWord wordAt(double start, double end, std::string text) {
    TranscriptWord word;
    word.startSeconds = start;
    word.endSeconds = end;
    word.word = std::move(text);
    return word;
}

TEST(InspectTranscriptBlock, FileRowsInSecondsInsideTheWindow) {
    ParsedTranscript transcript;
    transcript.language = "en";
    // The uneven times show the rounding to three decimals: 1.0004 comes out as 1 and 6.12345 as
    // 6.123. Filtering uses the whole row, so a segment can be listed while its word is not: with
    // a start of 5.95, segment "three" still reaches 6.123, but its word ends at 5.9.
    transcript.segments = {segmentAt(0, 1, "one"), segmentAt(1.0004, 2.5, "two"),
                           segmentAt(5, 6.12345, "three")};
    transcript.words = {wordAt(0, 0.4, "one"), wordAt(1.2, 1.6, "two"), wordAt(5.5, 5.9, "three")};

    struct Case {
        const char* name;
        TranscriptWindow window;
        const char* segments;
        const char* words;
    };
    const Case cases[] = {
        {"no bounds",
         {},
         R"([["one",0,1],["two",1,2.5],["three",5,6.123]])",
         R"([["one",0,0.4],["two",1.2,1.6],["three",5.5,5.9]])"},
        // A row touching a bound is inside; one ending before the start or starting after
        // the end is not.
        {"closed window",
         {1.2, 5.0},
         R"([["two",1,2.5],["three",5,6.123]])",
         R"([["two",1.2,1.6]])"},
        {"start only", {5.95, std::nullopt}, R"([["three",5,6.123]])", "[]"},
        {"end only", {std::nullopt, 0.9}, R"([["one",0,1]])", R"([["one",0,0.4]])"},
    };
    for (const Case& c : cases) {
        const Json block = transcriptBlock(transcript, c.window, std::nullopt, true);
        EXPECT_EQ(block["format"], "[text, start_s, end_s]") << c.name;
        EXPECT_EQ(block["language"], "en");
        EXPECT_EQ(block["segments"], Json::parse(c.segments)) << c.name;
        EXPECT_EQ(block["truncated"], false);
        EXPECT_EQ(block["next_start_s"], nullptr);
        EXPECT_EQ(block["words_format"], "[text, start_s, end_s]");
        EXPECT_EQ(block["words"], Json::parse(c.words)) << c.name;
        EXPECT_EQ(block["words_truncated"], false);
    }
    // A transcript without a language still carries the key, as null, whereas the word keys are
    // left out entirely when words are not requested.
    transcript.language.reset();
    const Json plain = transcriptBlock(transcript, {}, std::nullopt, false);
    EXPECT_EQ(plain["language"], nullptr);
    EXPECT_FALSE(plain.contains("words"));
    EXPECT_FALSE(plain.contains("words_format"));
}

TEST(InspectTranscriptBlock, LongTranscriptsAreCapped) {
    ParsedTranscript transcript;
    // The loop makes 401 segments and 10005 words, just over the caps of 400 and 10000, so both
    // truncation flags must be set.
    for (int i = 0; i < 10005; ++i) {
        const double at = i * 0.25;
        if (i <= 400) transcript.segments.push_back(segmentAt(at, at + 0.2, "s"));
        transcript.words.push_back(wordAt(at, at + 0.2, "w"));
    }
    const Json block = transcriptBlock(transcript, {}, std::nullopt, true);
    EXPECT_EQ(block["segments"].size(), 400u);
    EXPECT_EQ(block["truncated"], true);
    EXPECT_EQ(block["next_start_s"], 100);  // row 400 starts at 400 x 0.25 s
    EXPECT_EQ(block["words"].size(), 10000u);
    EXPECT_EQ(block["words_truncated"], true);

    // Rows the window leaves out do not count toward the cap.
    const Json windowed = transcriptBlock(transcript, {50.0, std::nullopt}, std::nullopt, false);
    // Row 199 ends at 49.95 s and falls out, so rows 200 to 400 remain: 201 rows, under the cap of
    // 400.
    EXPECT_EQ(windowed["segments"].size(), 201u);
    EXPECT_EQ(windowed["truncated"], false);
}

TEST(InspectTranscriptBlock, ClipRowsInProjectFrames) {
    // Source 10 s to 20 s at speed 2, placed at frame 300 on a 30 fps canvas.
    const ClipPtr clip = Clip::make(
        test::clip("c", 300, 450, Json{{"source_in", 300}, {"source_out", 600}, {"speed", 2}}));
    ParsedTranscript transcript;
    for (int i = 0; i < 48; ++i)
        transcript.words.push_back(wordAt(i * 0.5, i * 0.5 + 0.4, "w" + std::to_string(i)));
    transcript.segments = {segmentAt(0, 8, "before"), segmentAt(9, 11, "across the in point"),
                           segmentAt(12, 13, "inside"), segmentAt(19, 21, "across the out point"),
                           segmentAt(20, 22, "from the out point on")};

    const Json block =
        transcriptBlock(transcript, {}, TranscriptClip{clip.get(), 30}, /*words=*/true);
    EXPECT_EQ(block["format"], "[text, start_frame, end_frame]");
    EXPECT_EQ(block["words_format"], "[text, start_frame, end_frame]");
    EXPECT_TRUE(block.contains("next_start_frame"));
    EXPECT_FALSE(block.contains("next_start_s"));
    // Rows that cross an edge are cut to the clip: 9 s would map to 285 and becomes 300, and 21 s
    // would map to 465 and becomes 450. Unlike the closed window, the clip's out point is
    // exclusive, so the row starting at 20 s is dropped.
    EXPECT_EQ(block["segments"], Json::parse(R"([["across the in point",300,315],
        ["inside",330,345],["across the out point",435,450]])"));
    const Json& words = block["words"];
    // w19 (9.5-9.9 s) ends before the clip; w40 (20 s) starts on its out point.
    ASSERT_EQ(words.size(), 20u);
    EXPECT_EQ(words.front(), Json::parse(R"(["w20",300,306])"));
    EXPECT_EQ(words[4], Json::parse(R"(["w24",330,336])"));
    // w39 runs from 19.5 s to 19.9 s, which maps to 442.5 and 448.5; both halves round up.
    EXPECT_EQ(words.back(), Json::parse(R"(["w39",443,449])"));

    // A window in source seconds applies before the mapping.
    const Json windowed =
        transcriptBlock(transcript, {12.0, 13.0}, TranscriptClip{clip.get(), 30}, true);
    EXPECT_EQ(windowed["segments"], Json::parse(R"([["inside",330,345]])"));
    // w26 starts exactly at 13 s and counts, because the window includes its end; w23 ends at 11.9
    // s and does not.
    EXPECT_EQ(windowed["words"].size(), 3u);  // w24 to w26
}

}  // namespace
}  // namespace reelmint
