/*
 * Checks how the text of ffmpeg's progress reports becomes render progress, and how that becomes a
 * fraction and a remaining time for display. `parseProgressBlocks` turns each block closed by a
 * progress= line into one record and hands back the unfinished tail. The reader from
 * `createProgressReader` takes text in pieces, carries its tail from one piece to the next and
 * calls back for a finished block. The remaining functions are checked by value alone, with no
 * state between calls.
 */
#include "timeline/render/ffmpeg_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace reelmint {
namespace {

TEST(FfmpegProgress, BlocksAndFields) {
    struct Case {
        std::string what;
        std::string text;
        // A record lists frame, fps, position in milliseconds, speed and done, in that order. A
        // field that is absent or unreadable stays 0.
        std::vector<RenderProgress> records;
        std::string rest;
    } cases[] = {
        {"microseconds in out_time_ms",
         "frame=12\nfps=24.5\nout_time_ms=2500000\nspeed=1.5x\nprogress=continue\n",
         {{12, 24.5, 2500, 1.5, false}},
         ""},
        {"out_time alone", "out_time=00:00:02.500000\nprogress=end\n", {{0, 0, 2500, 0, true}}, ""},
        {"out_time_us wins over the others",
         "out_time=00:00:09.000000\nout_time_ms=9000000\nout_time_us=1000\nprogress=continue\n",
         {{0, 0, 1, 0, false}},
         ""},
        {"before the first frame",
         "frame=0\nout_time=N/A\nspeed=N/A\nprogress=continue\n",
         {{0, 0, 0, 0, false}},
         ""},
        {"a negative position is 0",
         "out_time_us=-23220\nprogress=continue\n",
         {{0, 0, 0, 0, false}},
         ""},
        {"unparseable numbers, a rounded frame, padded lines",
         "  frame = 7.6 \nfps=abc\n=skipped\nspeed=-2x\r\nprogress=continue\n",
         {{8, 0, 0, 0, false}},
         ""},
        {"an unfinished block is kept for later",
         "frame=1\nprogress=continue\nframe=2\nfps=3",
         {{1, 0, 0, 0, false}},
         "frame=2\nfps=3"},
    };
    for (const Case& c : cases) {
        const ProgressBlocks blocks = parseProgressBlocks(c.text);
        EXPECT_EQ(blocks.records, c.records) << c.what;
        // The tail must come back unchanged because the next piece of text continues it: "fps=3"
        // may turn out to be "fps=30".
        EXPECT_EQ(blocks.rest, c.rest) << c.what;
    }
}

TEST(FfmpegProgress, ReaderKeepsAShortTailOfAnEndlessLine) {
    std::vector<RenderProgress> seen;
    const auto feed = createProgressReader([&](const RenderProgress& r) { seen.push_back(r); });
    // 70,000 characters without a line break: only the last 8,000 are kept, so the
    // "frame=" that opened them is gone when the line finally ends.
    feed("frame=" + std::string(69994, '9'));
    // The line break ends a line of nines that has no key left, so it is ignored and the frame
    // stays 0. The block after it still has to be reported.
    feed("\nprogress=end\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frame, 0);
    EXPECT_TRUE(seen[0].done);
}

TEST(FfmpegProgress, TimesFractionsAndEta) {
    // Hours may have one to three digits, but minutes need two, so "00:2:03" is 0. 123 hours are
    // 442,800,000 ms, and the .5 adds 500.
    const std::pair<std::string, double> times[] = {
        {"00:00:02.500000", 2500},
        {"1:02:03", 3723000},
        {"123:00:00.5", 442800500},
        {"N/A", 0},
        {"00:2:03", 0},
        {"00:00", 0},
        {"", 0},
        {"00:00:0x", 0},
    };
    for (const auto& [text, ms] : times) EXPECT_EQ(hhmmssToMs(text), ms) << text;

    EXPECT_EQ(progressFraction(2500, 5000), 0.5);
    EXPECT_EQ(progressFraction(5100, 5000), 1);
    EXPECT_EQ(progressFraction(0, 5000), 0);
    EXPECT_EQ(progressFraction(100, 0), 0);

    // 4000 ms remain and pass at double speed, so 2 s are left. With no speed or no known length
    // there is no estimate, which differs from an estimate of 0.
    EXPECT_EQ(etaSeconds(1000, 5000, 2), 2);
    EXPECT_EQ(etaSeconds(6000, 5000, 2), 0);
    EXPECT_EQ(etaSeconds(1000, 5000, 0), std::nullopt);
    EXPECT_EQ(etaSeconds(1000, 0, 1), std::nullopt);

    // Seconds are rounded up before the split into minutes: 59.5 becomes 60 and prints as "1m
    // 00s", not "60s".
    const std::pair<std::optional<double>, std::string> etas[] = {
        {125, "2m 05s"},
        {44.2, "45s"},
        {59.5, "1m 00s"},
        {-1, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::nullopt, ""},
        {0, "0s"},
    };
    for (const auto& [seconds, text] : etas) EXPECT_EQ(formatEta(seconds), text);
}

}  // namespace
}  // namespace reelmint
