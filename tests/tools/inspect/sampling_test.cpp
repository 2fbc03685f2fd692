/*
 * Checks how a range of media or timeline is reduced to a few sample points. Media goes through
 * videoWindow, which settles the start and end, and then sampleTimes, which takes the middle of
 * each equal slot. Timeline ranges go through frameSpread, which returns whole frames. Both get
 * their count from frameCount, which falls back to the given default, truncates fractions and
 * keeps these inputs within 1 to 12.
 */
#include "tools/inspect/sampling.h"

#include <gtest/gtest.h>

namespace reelmint {
namespace {

TEST(InspectSampling, StillTimesOverTheWindow) {
    struct Case {
        const char* name;
        std::optional<double> start, end, duration, maxFrames;
        std::vector<double> times;
    };
    const std::optional<double> none;
    const Case cases[] = {
        {"four over 10 s", none, none, 10.0, 4.0, {1.25, 3.75, 6.25, 8.75}},
        {"default is four", none, none, 10.0, none, {1.25, 3.75, 6.25, 8.75}},
        {"zero takes one, in the middle", none, none, 10.0, 0.0, {5}},
        {"truncated", none, none, 10.0, 2.9, {2.5, 7.5}},
        {"a window", 2.0, 4.0, 10.0, 2.0, {2.5, 3.5}},
        {"end before start: to the duration", 6.0, 2.0, 10.0, 1.0, {8}},
        {"end before start past the duration", 12.0, 2.0, 10.0, 1.0, {12.5}},
        {"unknown duration: one second", 3.0, none, none, 2.0, {3.25, 3.75}},
    };
    for (const Case& c : cases) {
        const SampleWindow window = videoWindow(c.start, c.end, c.duration);
        EXPECT_EQ(sampleTimes(window, frameCount(c.maxFrames, DEFAULT_MEDIA_FRAMES)), c.times)
            << c.name;
    }
    // The request for 50 is cut to 12, so a slot is 10/12 s and the outer samples sit half a slot
    // inside the window.
    const std::vector<double> many =
        sampleTimes(videoWindow(std::nullopt, std::nullopt, 10.0), frameCount(50.0, 4));
    ASSERT_EQ(many.size(), 12u);
    EXPECT_DOUBLE_EQ(many.front(), 10.0 * 0.5 / 12);
    EXPECT_DOUBLE_EQ(many.back(), 10.0 * 11.5 / 12);
}

TEST(InspectSampling, TimelineFramesSpreadOverTheRange) {
    struct Case {
        const char* name;
        double start;
        std::optional<double> end;
        std::optional<double> maxFrames;
        std::vector<double> frames;
    };
    // The end frame is excluded, so 0 to 90 with four frames steps by 89/3: 0, 29.67, 59.33 and 89
    // round to 0, 30, 59 and 89. Halves go up: 14.5 becomes 15 in the default case.
    const Case cases[] = {
        {"both ends of a half-open range", 0, 90.0, 4.0, {0, 30, 59, 89}},
        {"default five", 10, 20.0, std::nullopt, {10, 12, 15, 17, 19}},
        {"no end: that frame", 42, std::nullopt, 4.0, {42}},
        {"end not after start", 42, 42.0, 4.0, {42}},
        {"fewer frames than asked", 0, 3.0, 12.0, {0, 1, 2}},
        {"one frame asked", 5, 50.0, 1.0, {5}},
        {"at most twelve",
         0,
         1000.0,
         40.0,
         {0, 91, 182, 272, 363, 454, 545, 636, 727, 817, 908, 999}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frameSpread(c.start, c.end, frameCount(c.maxFrames, DEFAULT_TIMELINE_FRAMES)),
                  c.frames)
            << c.name;
}

}  // namespace
}  // namespace reelmint
