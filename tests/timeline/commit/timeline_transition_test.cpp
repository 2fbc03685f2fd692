/*
 * Tests the single step that turns a snapshot and an edit into either a new snapshot with a
 * receipt or a refusal. The edit works on a draft copied from the current snapshot; the result is
 * then normalized, validated and described in the receipt. Whatever the outcome, the snapshot
 * passed in must stay as it was, which the tests check by comparing its JSON before and after. The
 * step keeps no state of its own, so each call stands alone.
 */
#include "timeline/commit/timeline_transition.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "commit_fixture.h"
#include "timeline/model/op_error.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::media;
using test::shiftClips;
using test::track;

// v1: four 30-frame clips from 0; a1: one clip.
TimelinePtr base() {
    Json clips = Json::array();
    for (int i = 0; i < 4; ++i)
        clips.push_back(media("c" + std::to_string(i), "m.mp4", i * 30, i * 30 + 30));
    return doc(
        Json::array({track("v1", "video", clips),
                     track("a1", "audio", {media("s", "s.wav", 0, 90, {{"kind", "audio"}})})}));
}

// Reads from the draft, so it sees changes made earlier in the same edit.
ClipPtr at(const TimelineDraft& draft, std::size_t t, std::size_t i) {
    return draft.track(t).clips()[i];
}

TEST(ApplyTimelineTransition, AnswersEachEditWithItsReceipt) {
    struct Case {
        const char* name;
        // What the edit returns is merged into the receipt; null adds nothing.
        std::function<Json(TimelineDraft&)> mutate;
        Json receipt;
    };
    const Case cases[] = {
        {"nothing changed",
         [](TimelineDraft&) { return Json(nullptr); },
         {{"ok", true}, {"op", "edit"}}},
        {"a trim, with source_out following",
         [](TimelineDraft& d) {
             // Clip c3 runs from 90 to 120, so ending at 100 leaves 10 frames. The edit sets only
             // the timeline end, and the transition brings source_out from 30 to 10 to match.
             d.setClip(0, 3, at(d, 0, 3)->with("timeline_out", 100));
             return Json{{"clip_id", "c3"}};
         },
         {{"ok", true},
          {"op", "edit"},
          {"clip_id", "c3"},
          {"clips",
           {{{"id", "c3"},
             {"timeline_in", 90},
             {"timeline_out", 100},
             {"kind", "video"},
             {"media_ref", "m.mp4"},
             {"source_in", 0},
             {"source_out", 10},
             {"track", "v1"}}}}}},
        {"a ripple of four clips",
         [](TimelineDraft& d) {
             // Four clips moved by the same distance are reported as one row with a count, not as
             // four full clips.
             shiftClips(d, 0, {0, 1, 2, 3}, 30);
             return Json(nullptr);
         },
         {{"ok", true},
          {"op", "edit"},
          {"shifted", {{{"track", "v1"}, {"from_frame", 0}, {"by", 30}, {"count", 4}}}}}},
        {"the delta overrides a result key in its place; op may be renamed",
         [](TimelineDraft& d) {
             // Clearing a1 would report the removed clip "s", but the edit returns the same key
             // and its value wins. The key keeps its position ahead of "note".
             d.editClips(1).clear();
             return Json{{"removed_ids", "mine"}, {"op", "renamed"}, {"note", "kept"}};
         },
         {{"ok", true}, {"op", "renamed"}, {"removed_ids", {"s"}}, {"note", "kept"}}},
        {"out-of-range knobs are clamped and noted",
         [](TimelineDraft& d) {
             // A volume below the range does not refuse the edit: 0 is stored and the receipt
             // records the change from -2.
             d.setClip(1, 0, at(d, 1, 0)->with("volume", -2));
             return Json(nullptr);
         },
         {{"ok", true},
          {"op", "edit"},
          {"clips",
           {{{"id", "s"},
             {"timeline_in", 0},
             {"timeline_out", 90},
             {"kind", "audio"},
             {"media_ref", "s.wav"},
             {"source_in", 0},
             {"source_out", 90},
             {"volume", 0},
             {"track", "a1"}}}},
          {"clamped", {"a1.clips[0]: volume -2->0"}}}},
        {"a new track",
         [](TimelineDraft& d) {
             d.editTracks().push_back(Track::make({{"id", "t1"}, {"kind", "text"}}, {}));
             return Json(nullptr);
         },
         {{"ok", true}, {"op", "edit"}, {"created_tracks", {"t1"}}}},
    };
    for (const Case& c : cases) {
        const TimelinePtr current = base();
        const Json original = current->toJson();
        const TimelineTransitionResult result = applyTimelineTransition(current, "edit", c.mutate);
        ASSERT_TRUE(result.ok) << c.name << ": " << result.error;
        // Compared as text, so the written form counts and not just equal values.
        EXPECT_EQ(toJsonText(result.receipt, 0), toJsonText(c.receipt, 0)) << c.name;
        EXPECT_EQ(result.before, current) << c.name;
        EXPECT_EQ(current->toJson(), original) << c.name << ": the current snapshot changed";
    }
}

TEST(ApplyTimelineTransition, RefusesWithNothingChanged) {
    const TimelinePtr current = base();
    const Json original = current->toJson();

    const auto refused = applyTimelineTransition(current, "move_clip", [](TimelineDraft& d) {
        // Changes the draft before throwing, to show that work already done is dropped with the
        // draft.
        d.setClip(0, 0, at(d, 0, 0)->with("opacity", 0.5));
        throw OpError("x");
    });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.toJson(), Json({{"ok", false}, {"error", "x"}}));

    // c1 moved 10 frames back over c0.
    const auto overlap = applyTimelineTransition(
        current, "move_clip", [](TimelineDraft& d) { shiftClips(d, 0, {1}, -10); });
    EXPECT_FALSE(overlap.ok);
    // Moving c1 from 30 to 20 puts its start inside c0, which ends at 30. The text names the
    // operation and quotes the validation message, which is also returned separately.
    EXPECT_EQ(overlap.error,
              "move_clip: rejected by validation; timeline left unchanged — v1.clips[1]: "
              "timeline_in=20 overlaps previous clip (prev timeline_out=30).");
    EXPECT_EQ(*overlap.validationErrors,
              std::vector<std::string>{
                  "v1.clips[1]: timeline_in=20 overlaps previous clip (prev timeline_out=30)."});
    EXPECT_EQ(current->toJson(), original);

    // Only an OpError becomes a refusal. Other exceptions are bugs in the edit and pass through to
    // the caller.
    EXPECT_THROW(applyTimelineTransition(current, "edit",
                                         [](TimelineDraft&) { throw std::logic_error("bug"); }),
                 std::logic_error);
    // A null snapshot is answered with an error result before there is any draft to edit.
    EXPECT_EQ(applyTimelineTransition(nullptr, "edit", [](TimelineDraft&) {}).error,
              "timeline.json is not a timeline object; bootstrap the timeline first.");
}

TEST(ApplyTimelineTransition, QuotesThreeMessagesAndCarriesTwenty) {
    // The 25 clips all cover frames 0 to 10 on a lane whose clip "s" already covers 0 to 90, so
    // validation finds more than 20 overlaps.
    const auto result = applyTimelineTransition(base(), "place", [](TimelineDraft& d) {
        for (int i = 0; i < 25; ++i)
            d.editClips(1).push_back(Clip::make(clip("t" + std::to_string(i), 0, 10)));
    });
    ASSERT_FALSE(result.ok);
    ASSERT_EQ(result.validationErrors->size(), 20u);
    const auto& m = *result.validationErrors;
    // The error line quotes the first three messages in order, while the list beside it stops at
    // 20.
    EXPECT_EQ(result.error, "place: rejected by validation; timeline left unchanged — " + m[0] +
                                "; " + m[1] + "; " + m[2]);
}

TEST(ApplyTimelineTransition, FillsUnitsOnTheWorkingCopyOnly) {
    // This document has no "units" key. The transition adds it to the new snapshot even when the
    // edit does nothing, and the input still lacks it afterwards.
    const TimelinePtr legacy = Timeline::fromJson(
        {{"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}}, {"tracks", Json::array()}});
    const auto result = applyTimelineTransition(legacy, "edit", [](TimelineDraft&) {});
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.next->toJson()["units"], "frames");
    EXPECT_EQ(legacy->find("units"), nullptr);
}

}  // namespace
}  // namespace reelmint
