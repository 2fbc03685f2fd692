/*
 * Checks how raw whisper JSON becomes a transcript, and how that transcript is keyed, stored and
 * placed on a timeline. Small builders make the JSON, parseWhisperCppJson turns it into segments
 * plus one flat word list, and the assertions read that result. The round-trip test sends a parsed
 * transcript through transcriptFileText and back through readTranscriptFile, while the clip test
 * feeds hand-made words to clipWordFrames. Times enter as whole milliseconds, are held as seconds
 * after parsing and end as frame numbers. The tests share no state, so they can run in any order.
 */
#include "tools/transcribe/transcript_format.h"

#include <gtest/gtest.h>

#include "support/timeline_builders.h"

namespace reelmint {
namespace {

// Offsets are milliseconds: from 1000 is read back as 1.0 s.
Json token(const std::string& text, int from, int to, double p = 0.5) {
    return Json{{"text", text}, {"offsets", Json{{"from", from}, {"to", to}}}, {"p", p}};
}

Json segment(const std::string& text, int from, int to, Json tokens) {
    return Json{{"offsets", Json{{"from", from}, {"to", to}}},
                {"text", text},
                {"tokens", std::move(tokens)}};
}

// Passing Json() as the language writes a null, which stands for a transcript with no known
// language.
std::string whisperJson(Json segments, Json language = "en") {
    return toJsonText(Json{{"result", Json{{"language", std::move(language)}}},
                           {"transcription", std::move(segments)}});
}

std::vector<std::string> wordTexts(const ParsedTranscript& parsed) {
    std::vector<std::string> texts;
    for (const TranscriptWord& word : parsed.words) texts.push_back(word.word);
    return texts;
}

TEST(WhisperJson, TokensBecomeWords) {
    struct Case {
        const char* name;
        Json segments;
        std::vector<std::string> words;
    };
    // A leading space marks a new word: " Hel" opens one, "lo" has no space and is appended, "
    // world" opens the next. Bracketed markers such as [_BEG_] are dropped even with blanks before
    // them. When nothing but markers remains, the trimmed segment text becomes one single word, so
    // "Just this." keeps its inner space.
    const Case cases[] = {
        {"pieces join until a leading space",
         Json::array({segment(" Hello world", 0, 1000,
                              {token("[_BEG_]", 0, 0), token(" Hel", 0, 200), token("lo", 200, 400),
                               token(" world", 500, 900), token("[_TT_50]", 1000, 1000)})}),
         {"Hello", "world"}},
        {"only special tokens give the segment's text",
         Json::array({segment(" Just this. ", 2000, 3000,
                              {token("[_BEG_]", 2000, 2000), token("[_TT_50]", 3000, 3000)})}),
         {"Just this."}},
        {"the first kept token starts a word without a space, blanks are skipped",
         Json::array({segment("ab c", 0, 1000,
                              {token("  [_BEG_]", 0, 0), token("a", 0, 100), token("  ", 100, 200),
                               token("b", 200, 300), token(" c", 300, 400)})}),
         {"ab", "c"}},
        {"empty segments are skipped",
         Json::array({segment("  ", 0, 100, Json::array()),
                      segment(" x", 100, 200, {token(" x", 100, 200)})}),
         {"x"}},
    };
    for (const Case& c : cases) {
        const ParsedTranscript parsed = parseWhisperCppJson(whisperJson(c.segments));
        EXPECT_EQ(wordTexts(parsed), c.words) << c.name;
    }
}

// The blank first segment must not use up an id, so " Hello there" becomes segment 1. Duration
// comes from the last segment's end, 4250 ms, and not from a sum of segment lengths.
TEST(WhisperJson, NumbersTimesAndProbabilities) {
    const ParsedTranscript parsed = parseWhisperCppJson(whisperJson(
        Json::array({segment("", 0, 10, Json::array()),
                     segment(" Hello there", 1000, 2500,
                             {token(" Hel", 1000, 1200, 0.4), token("lo", 1200, 1500, 0.8),
                              Json{{"text", " there"}, {"p", 1.0}}}),
                     segment(" Bye", 3000, 4250, {token(" Bye", 3000, 4250, 0.2)})})));
    EXPECT_EQ(parsed.language, "en");
    EXPECT_DOUBLE_EQ(parsed.durationSeconds, 4.25);
    ASSERT_EQ(parsed.segments.size(), 2u);
    EXPECT_EQ(parsed.segments[0].segmentId, 1);
    EXPECT_EQ(parsed.segments[0].text, "Hello there");
    EXPECT_EQ(parsed.segments[1].segmentId, 2);
    ASSERT_EQ(parsed.words.size(), 3u);
    const TranscriptWord& hello = parsed.words[0];
    EXPECT_EQ(hello.wordId, 1);
    EXPECT_DOUBLE_EQ(hello.startSeconds, 1.0);
    EXPECT_DOUBLE_EQ(hello.endSeconds, 1.5);
    // A word's probability is the mean over its pieces: (0.4 + 0.8) / 2 = 0.6. Its time runs from
    // the first piece's start to the last piece's end, 1000 to 1500 ms.
    EXPECT_DOUBLE_EQ(hello.probability, 0.6);
    // No offsets: the segment's start, ending where it starts.
    EXPECT_EQ(parsed.words[1].indexInSegment, 1);
    EXPECT_DOUBLE_EQ(parsed.words[1].startSeconds, 1.0);
    EXPECT_DOUBLE_EQ(parsed.words[1].endSeconds, 1.0);
    // Word ids run on across segments, while indexInSegment starts again at 0 in each segment.
    EXPECT_EQ(parsed.words[2].wordId, 3);
    EXPECT_EQ(parsed.words[2].segmentId, 2);
    EXPECT_EQ(parsed.words[2].indexInSegment, 0);
}

TEST(WhisperJson, HalfACharacterInATokenStillParses) {
    // "é" is C3 A9; whisper-cli may end one token after the C3 and start the next with A9.
    const std::string raw =
        "{\"result\":{\"language\":\"fr\"},\"transcription\":[{\"offsets\":"
        "{\"from\":0,\"to\":500},\"text\":\" caf\xc3\xa9\",\"tokens\":["
        "{\"text\":\" caf\xc3\",\"offsets\":{\"from\":0,\"to\":300},\"p\":0.5},"
        "{\"text\":\"\xa9\",\"offsets\":{\"from\":300,\"to\":500},\"p\":0.5}]}]}";
    const ParsedTranscript parsed = parseWhisperCppJson(raw);
    ASSERT_EQ(parsed.words.size(), 1u);
    // Each stray byte turns into its own U+FFFD (EF BF BD), so the split character leaves two of
    // them. Both pieces still join into one word, because the second has no leading space. The
    // segment text carries the two bytes together and keeps its é.
    EXPECT_EQ(parsed.words[0].word, "caf\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(parsed.segments[0].text, "caf\xc3\xa9");
    // Valid JSON with the wrong root is an error, not an empty transcript.
    EXPECT_THROW(parseWhisperCppJson("[1]"), std::runtime_error);
}

TEST(TranscriptTimes, Timestamps) {
    struct Case {
        double seconds;
        const char* segment;
        const char* word;
    };
    // Segment stamps cut the fraction off, while word stamps round to the nearest millisecond and
    // carry upward. So 59.9996 s stays 00:00:59 for a segment but becomes 00:01:00.000 for a word.
    const Case cases[] = {
        {0, "00:00:00", "00:00:00.000"},        {59.9996, "00:00:59", "00:01:00.000"},
        {3725.5, "01:02:05", "01:02:05.500"},   {0.0005, "00:00:00", "00:00:00.001"},
        {36000.25, "10:00:00", "10:00:00.250"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segmentTimestamp(c.seconds), c.segment) << c.seconds;
        EXPECT_EQ(wordTimestamp(c.seconds), c.word) << c.seconds;
    }
}

// normalizeLanguage trims and ignores case, and it maps "auto" and blank to no language. All of
// these must give one key, or the same transcript would be stored twice. A named language such as
// "es" must give a different key, or it would collide with the detected-language file.
TEST(TranscriptKeys, LanguagesShareFilesWhereTheyMeanTheSame) {
    const std::optional<std::string> none;
    const std::string plain = canonicalTranscriptRel("library/a.mp4", "small", none);
    for (const char* same : {"auto", "", "  AUTO "})
        EXPECT_EQ(canonicalTranscriptRel("library/a.mp4", "small", normalizeLanguage(same)), plain)
            << same;
    EXPECT_EQ(canonicalTranscriptRel("library/a.mp4", "small", normalizeLanguage("ES")),
              canonicalTranscriptRel("library/a.mp4", "small", normalizeLanguage(" es")));
    EXPECT_NE(canonicalTranscriptRel("library/a.mp4", "small", normalizeLanguage("es")), plain);
    EXPECT_EQ(whisperOutputRel("/p/a.mp4", "small", normalizeLanguage("auto")),
              whisperOutputRel("/p/a.mp4", "small", none));
    EXPECT_NE(whisperOutputRel("/p/a.mp4", "small", normalizeLanguage("es")),
              whisperOutputRel("/p/a.mp4", "small", none));
    // The audio path is built from the source alone, without model or language, so one extracted
    // WAV can serve different transcriptions of the same file.
    EXPECT_TRUE(extractedAudioRel("/p/a.mp4").starts_with("transcribe/"));
    EXPECT_TRUE(extractedAudioRel("/p/a.mp4").ends_with(".wav"));
}

TEST(TranscriptKeys, CanonicalReference) {
    struct Case {
        const char* ref;
        const char* key;
    };
    // Keys are trimmed, use forward slashes and keep their letter case. A relative path is cut
    // down to its library folder, so "sub/library/talk.mp4" and "library/talk.mp4" share a key. An
    // absolute path is shortened when it lies under the project root, here /home/u/proj.
    const Case cases[] = {
        {"library/talk.mp4", "library/talk.mp4"},
        {" ./Library\\talk.mp4 ", "Library/talk.mp4"},
        {"sub/library/talk.mp4", "library/talk.mp4"},
        {"media_0123456789ab", "media_0123456789ab"},
        {"/home/u/proj/library/talk.mp4", "library/talk.mp4"},
        // Someone else's Library folder is not the project's: the path keys itself.
        {"/Volumes/Disk/Library/talk.mp4", "/Volumes/Disk/Library/talk.mp4"},
        {"/home/u/other/library/talk.mp4", "/home/u/other/library/talk.mp4"},
        {"C:\\Media\\talk.mp4", "C:/Media/talk.mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonicalTranscriptRef(c.ref, "/home/u/proj"), c.key) << c.ref;
}

TEST(TranscriptFile, RoundTripsAndRefusesWhatIsNotATranscript) {
    const ParsedTranscript parsed = parseWhisperCppJson(whisperJson(
        Json::array({segment(" One two", 0, 1000, {token(" One", 0, 400), token(" two", 500, 900)}),
                     segment(" Three", 1500, 2000, {token(" Three", 1500, 2000)})}),
        Json()));
    const std::string text = transcriptFileText(parsed, "/p/library/a.mp4", "2026-12-17T10:00:00");
    const Json file = parseJson(text).value();
    EXPECT_EQ(file["tool"], "v4.get_transcript");
    EXPECT_EQ(file["input"]["original_path"], "/p/library/a.mp4");
    // No model is passed to transcriptFileText, so the model fields hold fixed values.
    EXPECT_EQ(file["transcription"]["model_size"], "small");
    EXPECT_EQ(file["transcription"]["compute_type"], "int8");
    EXPECT_TRUE(file["transcription"]["language"].is_null());
    EXPECT_EQ(file["transcription"]["segments"][0]["words"].size(), 2u);
    // Index 2 in the flat list is "Three", the first word of the second segment, which ends at
    // 2000 ms.
    EXPECT_EQ(file["transcription"]["words"][2]["end_timestamp"], "00:00:02.000");

    const std::optional<ParsedTranscript> back = readTranscriptFile(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(wordTexts(*back), wordTexts(parsed));
    // A segment refers to its words as a range in the flat list. "One" and "two" take positions 0
    // and 1, so the second segment starts at 2 and covers one word.
    EXPECT_EQ(back->segments[1].firstWord, 2u);
    EXPECT_EQ(back->segments[1].wordCount, 1u);
    EXPECT_DOUBLE_EQ(back->durationSeconds, 2.0);

    // Refused in turn: text cut off halfway, an array root, a missing transcription, and a
    // transcription that is an array instead of an object.
    for (const std::string& bad :
         {text.substr(0, text.size() / 2), std::string("[]"),
          std::string("{\"tool\":\"v4.get_transcript\"}"), std::string("{\"transcription\":[]}")})
        EXPECT_FALSE(readTranscriptFile(bad)) << bad.substr(0, 40);
    // Absent parts read as silence only inside a real transcription object.
    const std::optional<ParsedTranscript> empty = readTranscriptFile("{\"transcription\":{}}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->words.empty());
}

TEST(ClipWords, FollowTrimAndSpeed) {
    std::vector<TranscriptWord> words;
    // The times sit just before, on and after the window edges at 10 s and 20 s, which shows that
    // the start is included and the end is not.
    for (double at : {9.9, 10.0, 12.0, 19.98, 20.0, 25.0})
        words.push_back(TranscriptWord{0, 1, 0, "w" + std::to_string(int(at * 100)), at, at, 1});
    struct Case {
        const char* name;
        Json fields;
        std::vector<std::pair<std::string, std::int64_t>> rows;
    };
    // At 30 fps a word lands on 300 + (seconds * 30 - source_in) / speed, rounded. With source_in
    // 300 and speed 2, 12 s gives 300 + 60 / 2 = 330, and 19.98 s gives 449.7, so 450. A speed of
    // 0 counts as 1. Without a source_out nothing is dropped at the end, even when the frame lies
    // past the clip's own end: 25 s gives 1050 in the second case.
    const Case cases[] = {
        {"source 10-20 s at speed 2 placed at 300",
         Json{{"source_in", 300}, {"source_out", 600}, {"speed", 2}},
         {{"w1000", 300}, {"w1200", 330}, {"w1998", 450}}},
        {"no source window, speed not positive",
         Json{{"speed", 0}},
         {{"w990", 597},
          {"w1000", 600},
          {"w1200", 660},
          {"w1998", 899},
          {"w2000", 900},
          {"w2500", 1050}}},
        {"an open end",
         Json{{"source_in", 600}, {"source_out", nullptr}},
         {{"w2000", 300}, {"w2500", 450}}},
    };
    for (const Case& c : cases) {
        const Json clip = test::clip("a", 300, 450, c.fields);
        EXPECT_EQ(clipWordFrames(words, Clip(clip), 30), c.rows) << c.name;
    }
}

}  // namespace
}  // namespace reelmint
