/*
 * Cuts one clip in two on a small document and checks how each property is shared out between the
 * halves. A helper builds the document, splits through a draft and hands back both snapshots with
 * the JSON of each half, so the tests only compare values. The cut is given in timeline frames,
 * while source windows scale with speed and keyframe times count from the clip's own start.
 */
#include "timeline/edit/split_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "edit_fixture.h"

namespace reelmint {
namespace {

using test::doc;
using test::namedClip;
using test::track;

// Keeps both snapshots alive beside the JSON copies, so a test can compare clip and track pointers
// across the edit as well as values.
struct Split {
    TimelinePtr base;
    TimelinePtr next;
    Json left;
    Json right;
};

// Splits clip `index` of v1 at `at`.
Split splitV1(Json clips, std::size_t index, double at,
              std::optional<std::string> group = std::nullopt) {
    Split s;
    // The empty a1 track gives the tests a bystander whose sharing between snapshots can be
    // checked.
    s.base = doc({track("v1", "video", std::move(clips)), track("a1", "audio", {})});
    TimelineDraft draft(s.base);
    // The optional group is meant for the right half. Without one, a linked clip's right half
    // keeps the old group.
    const ClipPtr right = splitClipAt(draft, 0, index, at, group);
    s.next = draft.build();
    EXPECT_EQ(s.next->tracks()[0]->clips()[index + 1], right);  // right after the left half
    s.left = s.next->tracks()[0]->clips()[index]->json();
    s.right = right->json();
    return s;
}

TEST(SplitClipAt, CutsTheSourceWindowAtTheClipsSpeed) {
    const Split s = splitV1(
        {namedClip("A", 0, 30, {{"source_in", 100}, {"source_out", 160}, {"speed", 2}})}, 0, 10);
    EXPECT_EQ(s.left["timeline_out"], 10);
    EXPECT_EQ(s.left["source_in"], 100);
    // Ten timeline frames at speed 2 use 20 source frames, so the left half ends at 100 + 20 = 120
    // and the right one starts there, with no source frame lost or repeated.
    EXPECT_EQ(s.left["source_out"], 120);
    EXPECT_EQ(s.right["timeline_in"], 10);
    EXPECT_EQ(s.right["timeline_out"], 30);
    EXPECT_EQ(s.right["source_in"], 120);
    EXPECT_EQ(s.right["source_out"], 160);
    // JSON numbers compare by value, so 120.0 would pass the equality check above. Frame positions
    // must stay integers even though speed and cut position can be fractional.
    EXPECT_TRUE(s.right["source_in"].is_number_integer());
    const std::string id = s.right["id"];
    // The right half needs an id of its own: the five-character prefix plus eight lower-case hex
    // digits makes 13.
    EXPECT_TRUE(id.size() == 13 && id.starts_with("clip_") &&
                std::all_of(id.begin() + 5, id.end(),
                            [](char c) { return std::isxdigit(c) && !std::isupper(c); }))
        << id;

    // Half frames of source round up; a still only has its times cut.
    const Split odd = splitV1(
        {namedClip("B", 10, 20, {{"source_in", 0}, {"source_out", 15}, {"speed", 1.5}})}, 0, 13);
    // The clip starts at 10, so a cut at 13 leaves three timeline frames on the left.
    EXPECT_EQ(odd.left["source_out"], 5);  // 3 x 1.5 = 4.5 -> 5
    const Split still = splitV1({namedClip("S", 0, 50, {{"media_ref", "p.png"}})}, 0, 20);
    // With no source window on the clip there is nothing to divide, and the split must not invent
    // one.
    EXPECT_FALSE(still.left.contains("source_out"));
    EXPECT_FALSE(still.right.contains("source_in"));
    EXPECT_EQ(still.left["timeline_out"], 20);
    EXPECT_EQ(still.right["timeline_in"], 20);
}

TEST(SplitClipAt, KeyframesStayPutInTimelineTerms) {
    // The clip starts at 100 and is cut at 110, so the cut falls at local time 10. Keys before it
    // stay on the left unchanged. Keys from 10 on go right with 10 subtracted, which holds them at
    // the same timeline frame: t 20 becomes 10, and 12 becomes 2.
    const Json curves = {
        {"opacity", {{{"t", 0}, {"v", 0}}, {{"t", 20}, {"v", 1}, {"ease", "hold"}}}},
        {"volume", {{{"t", 12}, {"v", 0.5}}}},  // all after the cut
        {"rotate", 15},                         // a constant
        {"transform",
         {{"position", {{"x", {{{"t", 2}, {"v", 0.1}}}}, {"y", 0.5}}},
          {"scale", {{{"t", 10}, {"v", 2}}}}}}};
    const Split s = splitV1({namedClip("A", 100, 140, curves)}, 0, 110);

    EXPECT_EQ(s.left["opacity"], Json::parse(R"([{"t":0,"v":0}])"));
    EXPECT_EQ(s.right["opacity"], Json::parse(R"([{"t":10,"v":1,"ease":"hold"}])"));
    // A curve with no keys on one side is left out there, not kept as an empty list.
    EXPECT_FALSE(s.left.contains("volume"));
    EXPECT_EQ(s.right["volume"], Json::parse(R"([{"t":2,"v":0.5}])"));
    EXPECT_EQ(s.left["rotate"], 15);
    EXPECT_EQ(s.right["rotate"], 15);
    // Position is split per axis: x has its only key before the cut and stays left, while the
    // constant y is copied to both halves.
    EXPECT_EQ(s.left["transform"]["position"], Json::parse(R"({"x":[{"t":2,"v":0.1}],"y":0.5})"));
    EXPECT_EQ(s.right["transform"]["position"], Json::parse(R"({"y":0.5})"));
    EXPECT_FALSE(s.left["transform"].contains("scale"));  // the key at the cut goes right
    EXPECT_EQ(s.right["transform"]["scale"], Json::parse(R"([{"t":0,"v":2}])"));
}

TEST(SplitClipAt, PutsNoFadeOrTransitionOnTheCut) {
    // A fade-in and an incoming transition belong to the clip's start, a fade-out to its end. Each
    // goes to the half that keeps that edge, so playback across the cut looks as it did before.
    const Json edges = {{"fade", {{"in", 6}, {"out", 9}}},
                        {"transition_in", {{"kind", "crossfade"}, {"duration", 5}}}};
    const Split s = splitV1({namedClip("P", 0, 20), namedClip("A", 20, 80, edges)}, 1, 50);
    EXPECT_EQ(s.left["fade"], Json({{"in", 6}}));
    EXPECT_EQ(s.left["transition_in"], edges["transition_in"]);
    EXPECT_EQ(s.right["fade"], Json({{"out", 9}}));
    EXPECT_FALSE(s.right.contains("transition_in"));

    // A fade left with no side is dropped whole.
    const Split fadeIn = splitV1({namedClip("A", 0, 60, {{"fade", {{"in", 6}}}})}, 0, 30);
    EXPECT_EQ(fadeIn.left["fade"], Json({{"in", 6}}));
    EXPECT_FALSE(fadeIn.right.contains("fade"));
}

// The right half is a full copy apart from what the cut changes, so even a key the editor has no
// use for, like x_tool_note, survives.
TEST(SplitClipAt, CopiesEveryOtherPropertyAndRegroupsOnlyLinkedClips) {
    const Json props = {{"effects", {{{"type", "blur"}, {"params", {{"r", 2}}}}}},
                        {"color", {{"exposure", 0.2}}},
                        {"disabled", true},
                        {"caption_group", "cap_00000001"},
                        {"x_tool_note", "kept"},
                        {"link_group", "lg_00000001"}};
    const Split regrouped = splitV1({namedClip("A", 0, 60, props)}, 0, 30, "lg_0000000f");
    for (const char* key : {"effects", "color", "disabled", "caption_group", "x_tool_note", "n"})
        EXPECT_EQ(regrouped.right[key], regrouped.left[key]) << key;
    EXPECT_EQ(regrouped.left["link_group"], "lg_00000001");
    EXPECT_EQ(regrouped.right["link_group"], "lg_0000000f");

    EXPECT_EQ(splitV1({namedClip("A", 0, 60, props)}, 0, 30).right["link_group"], "lg_00000001");
    // A group passed for a clip that has none is ignored. Otherwise a split would create a link
    // that nobody asked for.
    EXPECT_FALSE(
        splitV1({namedClip("A", 0, 60)}, 0, 30, "lg_0000000f").right.contains("link_group"));
}

TEST(SplitClipAt, TouchesOnlyTheSplitClip) {
    const Split s =
        splitV1({namedClip("A", 0, 30), namedClip("B", 30, 60), namedClip("C", 60, 90)}, 1, 45);
    const auto& before = s.base->tracks()[0]->clips();
    const auto& after = s.next->tracks()[0]->clips();
    // Fatal on a mismatch, because after[3] below would read past the end of a shorter list.
    ASSERT_EQ(after.size(), 4u);
    // Compares pointers, not contents: neighbours must be the same objects in both snapshots. C
    // moves from index 2 to 3 because B now takes two places.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[3], before[2]);
    EXPECT_EQ(s.next->tracks()[1], s.base->tracks()[1]);
    EXPECT_EQ(before[1]->timelineOut(), 60);  // the published snapshot is untouched
    EXPECT_EQ(test::lanes(s.next)["v1"], "A[0,30) B[30,45) B[45,60) C[60,90)");
}

}  // namespace
}  // namespace reelmint
