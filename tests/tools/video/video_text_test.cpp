/*
 * Checks the text side of the video tools: finding clock times in free text, building the prompts,
 * and reading a model's Markdown answer back into a moment with shots. The prompt tests pin the
 * phrases and the heading layout the model is asked for, and the readMoment tests parse answers in
 * that same layout, so a change to one side usually needs a change to the other. Most tests are
 * tables whose case name or input is added to a failure through SCOPED_TRACE. Everything is plain
 * strings and numbers, with no files or network.
 */
#include "tools/video/video_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelmint {
namespace {

TEST(FindTimestamps, ReadsClockTimesOnlyWhereTheyStandAlone) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, double>> found;
    };
    // Hours are optional and minutes may pass 59: 123:45 is 123 * 60 + 45 = 7425 s. A letter in
    // front is allowed, as in "v1:23", but a third digit after the colon or a "3." in front rules
    // the match out. The matched text is returned as written, so "00:05.1" keeps its single
    // decimal.
    const std::vector<Case> cases{
        {"at 1:02:04.250 the car", {{"1:02:04.250", 3724.25}}},
        {"12:08.012", {{"12:08.012", 728.012}}},
        {"v1:23", {{"1:23", 83}}},
        {"1:234", {}},
        {"3.1:20", {}},
        {"123:45", {{"123:45", 7425}}},
        {"from 00:03.480 to 00:05.1", {{"00:03.480", 3.48}, {"00:05.1", 5.1}}},
        {"no times at all", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<FoundTimestamp> found = findTimestamps(c.text);
        // This has to stop the test on a mismatch, since the loop below indexes both lists by the
        // same position.
        ASSERT_EQ(found.size(), c.found.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].text, c.found[i].first);
            EXPECT_DOUBLE_EQ(found[i].seconds, c.found[i].second);
        }
    }
}

TEST(Prompts, CarryTheRulesAsAsked) {
    // The flag adds the visual-only block after the question, and the last check of this group
    // shows that the block is absent when the flag is false.
    const std::string visual = videoAskPrompt("What happens?", true);
    EXPECT_TRUE(visual.starts_with("What happens?\n\n---\nTIMESTAMP FORMAT — STRICT:"));
    EXPECT_NE(visual.find("\n\n---\nVISUAL-ONLY MODE — STRICT:\n"), std::string::npos);
    EXPECT_NE(visual.find("\"on-screen\""), std::string::npos);
    EXPECT_EQ(videoAskPrompt("Q", false).find("VISUAL-ONLY"), std::string::npos);

    const std::string moment = findMomentPrompt("a dog jumps", 83.5, true);
    EXPECT_NE(moment.find("INTENT: a dog jumps"), std::string::npos);
    // The length is given twice, as seconds and as a clock time: 83.5 s is one minute plus 23.5 s.
    // Without a known duration the sentence is left out.
    EXPECT_NE(moment.find("exactly 83.50 seconds long (= 01:23.500)"), std::string::npos);
    EXPECT_NE(moment.find("## Moment 1  MM:SS.sss – MM:SS.sss"), std::string::npos);
    EXPECT_EQ(findMomentPrompt("q", std::nullopt, false).find("seconds long"), std::string::npos);
    // Hours are folded into minutes, because the answer format is MM:SS.sss: 3724.25 s is 62 * 60
    // + 4.25. findTimestamps accepts minutes above 59 too, so such a time can be read back.
    EXPECT_EQ(clockText(3724.25), "62:04.250");
    EXPECT_EQ(clockText(5), "00:05.000");
}

// A full answer with the awkward parts included: a description wrapped onto a second line, and
// on-screen text that is "none" in one shot and real in the other.
const std::string EXAMPLE =
    "## Moment 1  00:12.000 – 00:18.500\n"
    "**Why:** The dog leaps cleanly across the frame.\n\n"
    "**Shot 1**\n"
    "- **Timestamp:** 00:12.300 – 00:15.000\n"
    "- **What is in frame:** A dog runs along a beach,\n  wide shot.\n"
    "- **On-screen text:** none\n"
    "- **Tone/mood:** joyful, bright\n\n"
    "**Shot 2**\n"
    "- **Timestamp:** 00:15.000 – 00:18.500\n"
    "- **What is in frame:** Close-up of the jump.\n"
    "- **On-screen text:** LIVE\n"
    "- **Tone/mood:** tense\n";

TEST(ReadMoment, ReadsTheExampleAnswer) {
    const std::optional<Moment> moment = readMoment(EXAMPLE, 60.0);
    ASSERT_TRUE(moment);
    EXPECT_DOUBLE_EQ(moment->startS, 12);
    EXPECT_DOUBLE_EQ(moment->endS, 18.5);
    // The answer names no peak, so it is the middle of the range: (12 + 18.5) / 2 = 15.25.
    EXPECT_DOUBLE_EQ(moment->peakS, 15.25);
    EXPECT_EQ(moment->why, "The dog leaps cleanly across the frame.");
    ASSERT_EQ(moment->shots.size(), 2u);
    EXPECT_DOUBLE_EQ(moment->shots[0].inS, 12);  // 12.3 snapped to the moment's start
    EXPECT_DOUBLE_EQ(moment->shots[0].outS, 15);
    // The fields are joined with " | ", the wrapped line keeps its break, and the "none" on-screen
    // value leaves no trace.
    EXPECT_EQ(moment->shots[0].description,
              "A dog runs along a beach,\n  wide shot. | tone: joyful, bright");
    EXPECT_EQ(moment->shots[1].description,
              "Close-up of the jump. | on-screen: LIVE | tone: tense");
}

// Builds a shot block with no on-screen or tone line, so those fields are shown to be optional.
std::string shot(int n, const std::string& range) {
    return "**Shot " + std::to_string(n) + "**\n- **Timestamp:** " + range +
           "\n- **What is in frame:** s" + std::to_string(n) + "\n";
}

TEST(ReadMoment, RangesSeparatorsAndShotRules) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<double> duration;
        std::optional<std::pair<double, double>> range;
        std::vector<std::pair<double, double>> shots;
    };
    // A heading whose range runs backwards or past the duration is passed over and the next one is
    // tried. The end may exceed the duration by up to half a second and is kept as given, 10.4 and
    // not 10. Overlap is measured against the last shot that was kept: shot 2 starts 0.5 s before
    // shot 1 ends and is skipped, then shot 3 starts at 14.8, only 0.2 s early, and stays.
    // Measured against the skipped shot 2, which ends at 17, it would have been lost.
    const std::vector<Case> cases{
        {"lower-case heading",
         "### moment 1 00:01.000 - 00:04.000\n" + shot(1, "00:01 - 00:04"),
         10.0,
         std::pair{1.0, 4.0},
         {{1, 4}}},
        {"hyphen", "## Moment 1 0:01-0:03\n", std::nullopt, std::pair{1.0, 3.0}, {}},
        {"en dash", "## Moment 1 0:01 – 0:03\n", std::nullopt, std::pair{1.0, 3.0}, {}},
        {"figure dash", "## Moment 1 0:01‒0:03\n", std::nullopt, std::pair{1.0, 3.0}, {}},
        {"em dash", "## Moment 1 0:01 — 0:03\n", std::nullopt, std::pair{1.0, 3.0}, {}},
        {"letter t", "## Moment 1 0:01 t 0:03\n", std::nullopt, std::pair{1.0, 3.0}, {}},
        {"letter o", "## Moment 1 0:01 o 0:03\n", std::nullopt, std::pair{1.0, 3.0}, {}},
        {"invalid first range, then a valid one",
         "## Moment 1 00:09.000 – 00:05.000\n## Moment 2 00:02.000 – 00:06.000\n" +
             shot(1, "00:02.000 – 00:06.000"),
         10.0,
         std::pair{2.0, 6.0},
         {{2, 6}}},
        {"range past the duration", "## Moment 1 00:02.000 – 00:11.000\n", 10.0, std::nullopt, {}},
        {"end within half a second of the duration",
         "## Moment 1 00:02.000 – 00:10.400\n",
         10.0,
         std::pair{2.0, 10.4},
         {}},
        {"shot reaching 2 s outside is skipped",
         "## Moment 1 00:10.000 – 00:20.000\n" + shot(1, "00:08.000 – 00:15.000") +
             shot(2, "00:15.000 – 00:20.000"),
         std::nullopt,
         std::pair{10.0, 20.0},
         {{15, 20}}},
        {"overlap over 0.25 s is skipped, a small one kept",
         "## Moment 1 00:10.000 – 00:20.000\n" + shot(1, "00:10.000 – 00:15.000") +
             shot(2, "00:14.500 – 00:17.000") + shot(3, "00:14.800 – 00:20.000"),
         std::nullopt,
         std::pair{10.0, 20.0},
         {{10, 15}, {14.8, 20}}},
        {"shot without a timestamp or backwards is skipped",
         "## Moment 1 00:10.000 – 00:20.000\n**Shot 1**\n- nothing\n" +
             shot(2, "00:16.000 – 00:12.000") + shot(3, "00:12.000 – 00:20.000"),
         std::nullopt,
         std::pair{10.0, 20.0},
         {{12, 20}}},
        {"no heading", "The video shows a cat.", std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Moment> moment = readMoment(c.text, c.duration);
        // Both sides must agree on whether there is a moment, which is what allows c.range to be
        // dereferenced below.
        ASSERT_EQ(moment.has_value(), c.range.has_value());
        if (!moment) continue;
        EXPECT_DOUBLE_EQ(moment->startS, c.range->first);
        EXPECT_DOUBLE_EQ(moment->endS, c.range->second);
        ASSERT_EQ(moment->shots.size(), c.shots.size());
        for (std::size_t i = 0; i < c.shots.size(); ++i) {
            EXPECT_DOUBLE_EQ(moment->shots[i].inS, c.shots[i].first);
            EXPECT_DOUBLE_EQ(moment->shots[i].outS, c.shots[i].second);
        }
    }
}

TEST(ReadMoment, LeavesEmptyOnScreenValuesOutAndCutsLongFields) {
    const std::string longFrame(400, 'x');
    const std::string text = "## Moment 1 00:00.000 – 00:02.000\n**Why:** " +
                             std::string(350, 'w') +
                             "\n**Shot 1**\n- **Timestamp:** 00:00.000 – 00:02.000\n"
                             "- **What is in frame:** " +
                             longFrame + "\n- **On-screen text:** N/A\n- **Tone/mood:** calm\n";
    const std::optional<Moment> moment = readMoment(text, std::nullopt);
    ASSERT_TRUE(moment);
    EXPECT_EQ(moment->why.size(), 300u);
    ASSERT_EQ(moment->shots.size(), 1u);
    // Each field is cut to 300 characters before joining, so the whole description may be longer:
    // 300 plus the 13 of " | tone: calm". "N/A" counts as no on-screen text, just like "none".
    EXPECT_EQ(moment->shots[0].description, std::string(300, 'x') + " | tone: calm");
}

}  // namespace
}  // namespace reelmint
