/*
 * Checks that canonicalizing fills in missing units and track z values without touching the
 * snapshot it was given, and that its messages match those of the full validation. The random test
 * builds each snapshot from the one before and compares the shared validator with the full one
 * after every step.
 */
#include "timeline/commit/canonical.h"

#include <gtest/gtest.h>

#include <random>

#include "commit_fixture.h"
#include "timeline/model/validation.h"

namespace reelmint {
namespace {

using test::doc;
using test::media;
using test::track;

TEST(CanonicalizeAndValidate, FillsUnitsAndZThenValidates) {
    TimelinePtr missing;
    EXPECT_EQ(canonicalizeAndValidate(missing),
              std::vector<std::string>{"snapshot is not a timeline object"});

    TimelinePtr bare = Timeline::fromJson(
        {{"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
         {"tracks",
          {{{"id", "v1"}, {"kind", "video"}, {"clips", {media("c", "m.mp4", 0, 30)}}},
           {{"id", "a1"}, {"kind", "audio"}, {"z", 5}, {"clips", Json::array()}}}}});
    const TimelinePtr original = bare;
    EXPECT_TRUE(canonicalizeAndValidate(bare).empty());
    // The filled timeline is a new object placed in the caller's pointer; other holders of the old
    // snapshot see no change.
    EXPECT_NE(bare, original);
    EXPECT_FALSE(original->find("units"));
    const Json filled = bare->toJson();
    EXPECT_EQ(filled["units"], "frames");
    EXPECT_EQ(filled["tracks"][0]["z"], 0);
    EXPECT_EQ(filled["tracks"][1]["z"], 5);

    // Nothing to fill: the very same snapshot.
    const TimelinePtr settled = bare;
    EXPECT_TRUE(canonicalizeAndValidate(bare).empty());
    EXPECT_EQ(bare, settled);
}

// A track's verdict is remembered, but only for the time base it was reached at: 59 frames
// of timeline over 60 of source pass at 30 fps (1/30 s apart) and fail at 10 fps.
TEST(CanonicalizeAndValidate, RemembersTrackVerdictsPerTimeBase) {
    const TimelinePtr at30 = doc(
        Json::array({track("v1", "video", {media("c", "m.mp4", 0, 59, {{"source_out", 60}})})}));
    TimelinePtr first = at30;
    EXPECT_TRUE(canonicalizeAndValidate(first).empty());
    const TimelinePtr at10 = at30->with("canvas", {{"width", 1080}, {"height", 1920}, {"fps", 10}});
    // Both snapshots must hold the very same track object, or the 10 fps check would never meet
    // the verdict reached at 30 fps.
    ASSERT_EQ(at10->tracks()[0], at30->tracks()[0]);
    TimelinePtr second = at10;
    EXPECT_EQ(canonicalizeAndValidate(second), validateTimeline(at10));
    // A repeated check of the failing snapshot must still report its one problem.
    EXPECT_EQ(canonicalizeAndValidate(second).size(), 1u);
}

TEST(CanonicalizeAndValidate, GivesTheFullChecksMessagesOnRandomSnapshots) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        // The seed fixes the choices drawn, but randomEdit numbers new ids from a counter that
        // runs on between seeds.
        std::mt19937 rng(seed);
        TimelinePtr current = test::randomDoc(rng);
        for (int step = 0; step < 30; ++step) {
            TimelineDraft draft(current);
            test::randomEdit(draft, rng);
            current = draft.build();
            ASSERT_EQ(validateTimelineShared(current), validateTimeline(current))
                << "seed " << seed << " step " << step;
        }
    }
}

}  // namespace
}  // namespace reelmint
