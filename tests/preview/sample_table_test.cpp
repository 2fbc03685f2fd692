#include "preview/sample_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reelmint {
namespace {

// Samples with these composition times (in decode order) and sync flags.
std::vector<Sample> samplesAt(const std::vector<std::int64_t>& cts,
                              const std::vector<bool>& sync = {}) {
    std::vector<Sample> out;
    for (std::size_t i = 0; i < cts.size(); ++i) {
        Sample s;
        s.cts = cts[i];
        s.dts = static_cast<std::int64_t>(i);
        s.isSync = i < sync.size() ? sync[i] : i == 0;
        out.push_back(s);
    }
    return out;
}

// The rates editors meet, in the time bases ffmpeg's MP4 writer gives them.
TEST(SampleTableTarget, EveryFrameTimeFindsItsOwnFrame) {
    const struct {
        const char* name;
        std::int64_t timescale;
        std::int64_t unitsPerFrame;
    } rates[] = {
        {"24", 12288, 512}, {"25", 12800, 512}, {"29.97", 30000, 1001},
        {"30", 15360, 512}, {"60", 15360, 256},
    };
    constexpr int FRAMES = 20000;  // over five minutes at every rate
    for (const auto& rate : rates) {
        std::vector<std::int64_t> cts;
        for (int k = 0; k < FRAMES; ++k) cts.push_back(k * rate.unitsPerFrame);
        const SampleTable table(samplesAt(cts), 1, rate.timescale, 0);
        const double fps = static_cast<double>(rate.timescale) / rate.unitsPerFrame;
        int misses = 0;
        for (int k = 0; k < FRAMES; ++k)
            if (table.targetIndex(k / fps) != k) ++misses;
        EXPECT_EQ(misses, 0) << rate.name << " fps";
    }
}

TEST(SampleTableTarget, PicksByCompositionTimeAmongReorderedShownSamples) {
    // Decode order I0 P3 B1 B2 P6 B4 B5, 512 units a frame at 1/15360 s.
    SampleTable reordered(samplesAt({0, 1536, 512, 1024, 3072, 2048, 2560}), 1, 15360, 0);
    // An edit list that starts the picture at the second frame, whose first sample is cut.
    std::vector<Sample> cut = samplesAt({0, 512, 1024, 1536});
    cut[0].discard = true;
    SampleTable edited(cut, 1, 15360, 512);
    // Two samples at one time: the first in decode order wins.
    SampleTable tied(samplesAt({0, 512, 512, 1024}), 1, 15360, 0);

    const struct {
        const char* name;
        const SampleTable& table;
        double seconds;
        int index;
    } cases[] = {
        {"first frame", reordered, 0.0, 0},
        {"a B-frame", reordered, 1 / 30.0, 2},
        {"the next B-frame", reordered, 2 / 30.0, 3},
        {"the reference decoded before them", reordered, 3 / 30.0, 1},
        {"between frames shows the earlier", reordered, 4.5 / 30.0, 5},
        {"before the start maps to the first", reordered, -1.0, 0},
        {"past the end maps to the last shown", reordered, 100.0, 4},
        {"time 0 is the edit's start", edited, 0.0, 1},
        {"a cut sample is never shown", edited, -5.0, 1},
        {"equal times take the first decoded", tied, 1 / 30.0, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.table.targetIndex(c.seconds), c.index) << c.name;
}

TEST(SampleTableKeys, DecodingStartsAtTheKeyFrameBefore) {
    const SampleTable table(samplesAt({0, 1, 2, 3, 4, 5}, {true, false, false, true, false, false}),
                            1, 30, 0);
    const SampleTable noKeys(samplesAt({0, 1, 2}, {false, false, false}), 1, 30, 0);
    EXPECT_EQ(table.keyFrameBefore(0), 0);
    EXPECT_EQ(table.keyFrameBefore(2), 0);
    EXPECT_EQ(table.keyFrameBefore(3), 3);
    EXPECT_EQ(table.keyFrameBefore(5), 3);
    EXPECT_EQ(noKeys.keyFrameBefore(2), 0);
}

TEST(SampleTableKeys, ReorderDepthIsHowFarDecodingRunsAhead) {
    EXPECT_EQ(SampleTable(samplesAt({0, 1, 2, 3}), 1, 30, 0).reorderDepth(), 0);
    EXPECT_EQ(SampleTable(samplesAt({0, 3, 1, 2, 6, 4, 5}), 1, 30, 0).reorderDepth(), 1);
    // A pyramid: I0 P4 B2 b1 b3.
    EXPECT_EQ(SampleTable(samplesAt({0, 4, 2, 1, 3}), 1, 30, 0).reorderDepth(), 2);
}

TEST(SampleTableTime, MicrosecondsRoundHalvesUpWithoutOverflow) {
    const struct {
        std::int64_t units, num, den, micros;
    } cases[] = {
        {512, 1, 15360, 33333},
        {1024, 1, 15360, 66667},
        {1, 1, 2000000, 1},    // 0.5 us rounds up
        {-1, 1, 2000000, 0},   // -0.5 us rounds up too
        {-3, 1, 2000000, -1},  // -1.5 us
        {-1024, 1, 15360, -66667},
        {9'000'000'000'000'000, 1, 90000, 100'000'000'000'000'000},  // 64-bit product overflows
        {1001, 1, 30000, 33367},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unitsToMicros(c.units, c.num, c.den), c.micros) << c.units << "/" << c.den;
}

}  // namespace
}  // namespace reelmint
