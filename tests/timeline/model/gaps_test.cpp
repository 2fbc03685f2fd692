/*
 * Checks how the empty stretches of a track are found and how a point in time is matched to one of
 * them. The first test feeds clip lists straight to gapsOn; the second goes through gapAt, which
 * picks the track by id from a timeline and adds that id to the gap it returns. Small helpers
 * build the JSON, taking any value as a time so that malformed input can be tried.
 */
#include "timeline/model/gaps.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelmint {
namespace {

Json span(Json in, Json out) {
    return {{"timeline_in", std::move(in)}, {"timeline_out", std::move(out)}};
}

TrackPtr trackOf(std::vector<Json> clips, Json extra = Json::object()) {
    Json track = {{"id", "v1"}, {"kind", "video"}, {"z", 0}, {"clips", clips}};
    track.update(extra);
    return Track::fromJson(track);
}

TEST(GapsOn, FindsTheEmptySpaceBetweenAndBeforeClips) {
    struct Case {
        const char* name;
        std::vector<Json> clips;
        std::vector<Gap> gaps;
    };
    // A gap starts at the furthest end reached so far, not at the end of the previous clip: with
    // 0-40, 20-30 and 60-90 it is 40-60, not 30-60. A start of "00:01" reads as 0, so that clip
    // covers 0-20 and no leading gap appears.
    const Case cases[] = {
        {"one gap between two clips", {span(0, 30), span(50, 80)}, {{30, 50}}},
        {"space before the first clip", {span(12, 30), span(50, 80)}, {{0, 12}, {30, 50}}},
        {"a clip inside another does not end the covered span",
         {span(0, 40), span(20, 30), span(60, 90)},
         {{40, 60}}},
        {"list order does not matter", {span(60, 90), span(0, 30)}, {{30, 60}}},
        {"abutting clips leave no gap", {span(0, 30), span(30, 60)}, {}},
        {"after the last clip is not a gap", {span(0, 30)}, {}},
        {"empty and inverted spans are ignored",
         {span(0, 30), span(40, 40), span(70, 35), span(50, 80)},
         {{30, 50}}},
        {"times that are not numbers read as 0",
         {span("00:01", 20), span(40, 60), Json("not a clip")},
         {{20, 40}}},
        {"empty track", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gapsOn(*trackOf(c.clips)), c.gaps);
    }
}

TEST(GapAt, ResolvesAPointToTheGapHoldingIt) {
    const Json doc = {{"tracks",
                       {{{"id", "v1"}, {"clips", {span(10, 30), span(50, 80)}}},
                        {{"id", "v2"}, {"locked", true}, {"clips", {span(10, 30), span(50, 80)}}},
                        {{"id", 7}, {"clips", {span(10, 30)}}}}}};
    const TimelinePtr timeline = Timeline::fromJson(doc);

    struct Case {
        const char* name;
        std::string trackId;
        double frame;
        std::optional<TrackGap> gap;
    };
    // Gaps include their start and exclude their end, so frame 30 belongs to 30-50 while frame 50
    // already lies on the next clip.
    const Case cases[] = {
        {"inside", "v1", 40, TrackGap{30, 50, "v1"}},
        {"start is inside", "v1", 30, TrackGap{30, 50, "v1"}},
        {"end is outside", "v1", 50, std::nullopt},
        {"before the first clip", "v1", 0, TrackGap{0, 10, "v1"}},
        {"on a clip", "v1", 20, std::nullopt},
        {"after the last clip", "v1", 500, std::nullopt},
        {"locked track has no gaps", "v2", 40, std::nullopt},
        {"missing track", "v9", 40, std::nullopt},
        {"ids compare as text", "7", 5, TrackGap{0, 10, "7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gapAt(timeline.get(), c.trackId, c.frame), c.gap);
    }
    EXPECT_EQ(gapAt(nullptr, "v1", 40), std::nullopt);
}

}  // namespace
}  // namespace reelmint
