/*
 * Checks by value the calculations behind the inspector's rows and keyframe lane, with no widget
 * or store involved. Clips and timelines are written as JSON through the builders, turned into
 * model objects and handed to the function under test. Most tests walk a table and stream the
 * row's name into the failure message, so a broken row identifies itself while the remaining rows
 * still run. The tests share no state and can run in any order.
 */
#include "ui/inspector/inspector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/timeline_builders.h"

namespace reelmint::inspector {
namespace {

ClipPtr clipOf(Json json) {
    return Clip::make(std::move(json));
}

// The result counts frames from the clip's in point and is held to [0, length]. At 30 fps, 2 s is
// frame 60, less 30 gives 30; 10 s is frame 300, which stops at the length, 60. The half-frame row
// lands on 45.5, which becomes 46 and gives 16.
TEST(InspectorMath, RelFrameClampsThePlayheadToTheClip) {
    struct Case {
        const char* name;
        double playhead;
        double fps;
        double expected;
    };
    // A clip [30, 90) at 30 fps.
    const Case cases[] = {
        {"before the clip", 0.5, 30, 0},
        {"at its in point", 1, 30, 0},
        {"inside", 2, 30, 30},
        {"a half frame rounds up", 1.5 + 1 / 60.0, 30, 16},
        {"after its end", 10, 30, 60},
        {"no rate reads as 30", 2, 0, 30},
        {"a negative rate reads as 30", 2, -5, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relFrame(c.playhead, c.fps, 30, 90), c.expected) << c.name;
    // In 90 and out 30 make a length of -60, so the upper bound falls below the lower one; the
    // result must still be 0.
    EXPECT_EQ(relFrame(5, 30, 90, 30), 0) << "a clip of negative length has none";
}

// The second argument, 9, is the fallback for a value that yields no number. A numeric string
// counts as no number, and a first key with a bad "v" falls back without trying later keys.
TEST(InspectorMath, AsNumReadsConstantsAndTheFirstKey) {
    struct Case {
        const char* name;
        Json value;
        double expected;
    };
    const Case cases[] = {
        {"a number", 0.25, 0.25},
        {"a key list", Json::parse(R"([{"t": 5, "v": 0.7}, {"t": 9, "v": 0.1}])"), 0.7},
        {"a first key without a numeric v", Json::parse(R"([{"t": 5, "v": "x"}])"), 9},
        {"an empty list", Json::array(), 9},
        {"a string", "0.5", 9},
        {"null", nullptr, 9},
    };
    for (const Case& c : cases) EXPECT_EQ(asNum(c.value, 9), c.expected) << c.name;
}

// The kind passed in picks the source of the title. A text clip shows its text, or the word "text"
// if that is not a string; other kinds show what follows the last slash or backslash of media_ref,
// then the id, then "clip".
TEST(InspectorMath, TitlesAndKinds) {
    struct Case {
        const char* name;
        Json clip;
        std::string kind;
        std::string expected;
    };
    const Case cases[] = {
        {"a text clip", test::clip("t1", 0, 10, {{"text", "Hello <b>"}}), "text", "Hello <b>"},
        {"a text clip without text", test::clip("t1", 0, 10, {{"text", 7}}), "text", "text"},
        {"a path", test::clip("v1c", 0, 10, {{"media_ref", "library/sub/shot.mp4"}}), "video",
         "shot.mp4"},
        {"a Windows path", test::clip("v1c", 0, 10, {{"media_ref", "C:\\m\\a.wav"}}), "audio",
         "a.wav"},
        {"no media_ref: the id", test::clip("clip_7", 0, 10), "video", "clip_7"},
        {"nothing at all", Json::object(), "video", "clip"},
    };
    for (const Case& c : cases) EXPECT_EQ(clipTitle(*clipOf(c.clip), c.kind), c.expected) << c.name;

    const TimelinePtr t = test::doc(Json::array({test::track("v1", "video", Json::array()),
                                                 test::track("a1", "audio", Json::array()),
                                                 Json{{"id", "x"}, {"clips", Json::array()}}}));
    EXPECT_EQ(kindFromTrack(*t->tracks()[0]), "video");
    EXPECT_EQ(kindFromTrack(*t->tracks()[1]), "audio");
    EXPECT_EQ(kindFromTrack(*t->tracks()[2]), "video") << "a track without a kind";
}

// The source window becomes the timeline length times the speed, counted from source_in: 30 + 60 *
// 0.5 = 60. For 3 * 0.1 = 0.3 the window is held at one frame, 10 to 11. Source keys appear in the
// patch only when the clip has both of them.
TEST(InspectorMath, SpeedPatchKeepsTheTimelineLength) {
    struct Case {
        const char* name;
        Json clip;
        double speed;
        Json expected;
    };
    const Case cases[] = {
        {"1 to 2 on a 60-frame clip",
         test::clip("c", 0, 60, {{"source_in", 0}, {"source_out", 60}}),
         2,
         {{"speed", 2}, {"source_in", 0}, {"source_out", 120}}},
        {"a window that starts later",
         test::clip("c", 100, 160, {{"source_in", 30}, {"source_out", 90}}),
         0.5,
         {{"speed", 0.5}, {"source_in", 30}, {"source_out", 60}}},
        {"never an empty window",
         test::clip("c", 0, 3, {{"source_in", 10}, {"source_out", 13}}),
         0.1,
         {{"speed", 0.1}, {"source_in", 10}, {"source_out", 11}}},
        {"without a source window", test::clip("c", 0, 60), 2, {{"speed", 2}}},
        {"with only source_in", test::clip("c", 0, 60, {{"source_in", 0}}), 2, {{"speed", 2}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(speedPatch(*clipOf(c.clip), c.speed), c.expected) << c.name;
}

TEST(InspectorMath, PreviousClipAndTheLargestTransition) {
    // Listed out of order: "b" starts first, then "short" (10 frames), then "c".
    const TimelinePtr t = test::doc(
        Json::array({test::track("v1", "video",
                                 Json::array({test::clip("c", 40, 100), test::clip("b", 0, 30),
                                              test::clip("short", 30, 40)}))}));
    const TrackPtr& track = t->tracks()[0];
    // Gives a null pointer for an unknown id, and the checks below dereference the result, so use
    // only ids listed above.
    const auto named = [&](const std::string& id) {
        for (const ClipPtr& c : track->clips())
            if (c->id() == id) return c;
        return ClipPtr();
    };
    EXPECT_EQ(previousClip(*track, *named("b")), nullptr);
    EXPECT_EQ(previousClip(*track, *named("short")), named("b"));
    EXPECT_EQ(previousClip(*track, *named("c")), named("short"));

    // The limit is the shorter of the two lengths, whichever side it is on: 60 against 10 here, 10
    // against 30 next.
    EXPECT_EQ(largestTransition(*named("c"), *named("short")), 10) << "after a 10-frame clip";
    EXPECT_EQ(largestTransition(*named("short"), *named("b")), 10) << "this clip is shorter";
    EXPECT_EQ(largestTransition(*clipOf(test::clip("z", 5, 5)), *named("b")), 1)
        << "never below one frame";
}

TEST(InspectorMath, LaneKeysAndSeeks) {
    // A key's place is its frame over the clip's length, held to [0, 1]: 90 / 60 = 1.5 becomes 1.
    EXPECT_EQ(laneKeyX(30, 60), 0.5);
    EXPECT_EQ(laneKeyX(90, 60), 1);
    EXPECT_EQ(laneKeyX(-5, 60), 0);
    EXPECT_EQ(laneKeyX(10, 0), 0) << "a clip of no length";

    struct Case {
        const char* name;
        double x;
        double width;
        double expected;
    };
    // A track from x = 100, a clip at frame 200 lasting 60 frames.
    const Case cases[] = {
        {"the left end", 100, 300, 200},
        {"the middle", 250, 300, 230},
        {"rounded to a frame", 102.6, 300, 201},
        {"left of the track", 20, 300, 200},
        {"right of the track", 900, 300, 260},
        {"a track of no width", 150, 0, 200},
        {"a track of negative width", 150, -4, 200},
        {"a pointer that is not a number", std::nan(""), 300, 200},
    };
    // The pointer's fraction of the track is scaled to the clip's length and added to its start.
    // For x = 102.6 that is 2.6 / 300 * 60 = 0.52, rounded to 1, so frame 201.
    for (const Case& c : cases)
        EXPECT_EQ(laneSeekFrame(c.x, 100, c.width, 200, 60), c.expected) << c.name;
}

TEST(InspectorMath, ScrubValuesAndCommits) {
    // The value is start plus distance times step, here 1 + 50 * 0.02 = 2, then clamped; nullopt
    // leaves that end open.
    EXPECT_EQ(scrubValue(1, 50, 0.02, 0, 1), 1) << "clamped to max";
    EXPECT_DOUBLE_EQ(scrubValue(0.5, -10, 0.02, 0, 1), 0.3);
    EXPECT_EQ(scrubValue(0.5, -100, 0.02, 0, std::nullopt), 0);
    EXPECT_EQ(scrubValue(3, 100, 1, std::nullopt, std::nullopt), 103);

    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(committedValue(std::nan(""), 0.4, 0, 1), 0.4);
    // Infinity keeps the current value, as NaN does, and is not clamped to the maximum of 1.
    EXPECT_EQ(committedValue(inf, 0.4, 0, 1), 0.4);
    EXPECT_EQ(committedValue(7, 0.4, 0, 1), 1);
    EXPECT_EQ(committedValue(-7, 0.4, 0, 1), 0);
    EXPECT_EQ(committedValue(0.25, 0.4, 0, 1), 0.25);
}

}  // namespace
}  // namespace reelmint::inspector
