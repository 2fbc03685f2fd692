// Ripple, roll, slip, slide, split, paste, remove, link, transitions, clip properties and
// track flags through the commit pipeline: what lands where, the result records, and every
// refusal with its text.
#include <gtest/gtest.h>

#include "edit_ops_fixture.h"
#include "timeline/edit/cut_paste_clips.h"
#include "timeline/edit/link_clips.h"
#include "timeline/edit/ripple_edits.h"
#include "timeline/edit/set_clip_properties.h"
#include "timeline/edit/set_transition.h"
#include "timeline/edit/track_flags.h"

namespace reelmint::ops_test {
namespace {

using test::clipNamed;
using test::doc;
using test::namedClip;
using test::track;

constexpr const char* LOCKED = "track 'lk' is locked — unlock it to edit its clips";

// Reads the clip's source range as a two element array, [source_in, source_out]. lanes shows only
// timeline positions, so a head trim, a slip or a slide needs this to prove which source frames
// play.
Json window(const TimelinePtr& t, const std::string& name, double start) {
    const ClipPtr c = clipNamed(t, name, start);
    return {c->json()["source_in"], c->json()["source_out"]};
}

// Meant for the extra fields of media(); the transition sits on the clip's head, where it meets
// the clip before it.
Json crossfade(int duration = 10) {
    return {{"transition_in", {{"kind", "crossfade"}, {"duration", duration}}}};
}

// A ripple trim moves one edge of C and shifts what starts later by the change in length, on v1
// and a1 alike. A tail moved from 100 to 80 shortens C by 20, so F goes from 100 to 80 and S from
// 120 to 100.
TEST(RippleTrim, ClosesOrOpensTheGapWithTheSyncLockedTracks) {
    const TimelinePtr tail =
        doc({track("v1", "video", {media("C", "video", 0, 100), media("F", "video", 100, 150)}),
             track("a1", "audio", {media("S", "audio", 120, 170)})});
    const TimelinePtr head =
        doc({track("v1", "video",
                   {media("C", "video", 100, 200, {}, 50), media("F", "video", 200, 250)}),
             track("a1", "audio", {media("S", "audio", 220, 260)})});
    const SourceLengths file{{"C", 300}};
    // In the head cases C's start stays at 100 although the requested edge is 80 or 130. The
    // difference goes into the length: 80 is 20 frames earlier, so C ends at 220 and the rest
    // moves by 20; 130 is 30 later, so C ends at 170 and the rest moves by -30.
    expectCases({
        {"a tail pulled in closes the gap",
         tail,
         [](TimelineDraft& d) { return rippleTrim(d, "C", ClipEdge::Tail, 80, {}); },
         {{"v1", "C[0,80) F[80,130)"}, {"a1", "S[100,150)"}},
         {{"rippled", -20}, {"track", "v1"}}},
        {"a tail pulled out opens one",
         tail,
         [](TimelineDraft& d) { return rippleTrim(d, "C", ClipEdge::Tail, 110, {}); },
         {{"v1", "C[0,110) F[110,160)"}, {"a1", "S[130,180)"}},
         {{"rippled", 10}}},
        {"a head pulled out shows earlier source and pushes later clips",
         head,
         [&](TimelineDraft& d) { return rippleTrim(d, "C", ClipEdge::Head, 80, file); },
         {{"v1", "C[100,220) F[220,270)"}, {"a1", "S[240,280)"}},
         {{"rippled", 20}}},
        {"a head pulled in pulls later clips back",
         head,
         [&](TimelineDraft& d) { return rippleTrim(d, "C", ClipEdge::Head, 130, file); },
         {{"v1", "C[100,170) F[170,220)"}, {"a1", "S[190,230)"}},
         {{"rippled", -30}}},
    });
    // The lanes can't show which end of C changed, so the source range has to: source_in goes from
    // 50 to 30, and source_out stays at 150.
    const Outcome out =
        run(head, [&](TimelineDraft& d) { return rippleTrim(d, "C", ClipEdge::Head, 80, file); });
    EXPECT_EQ(window(out.next, "C", 100), Json({30, 150}));
    const Outcome in =
        run(head, [&](TimelineDraft& d) { return rippleTrim(d, "C", ClipEdge::Head, 130, file); });
    EXPECT_EQ(window(in.next, "C", 100), Json({80, 150}));
}

TEST(FootageEnds, OutwardEditsStopWhereTheFootageEndsAndReportWhatMoved) {
    // Before: the tail ripple opened 100 frames while the clip could only grow by 50.
    const TimelinePtr ripple = doc({track(
        "v1", "video", {media("C", "video", 0, 100, {}, 150), media("F", "video", 100, 150)})});
    // C plays source 150 to 250 of 300, so 50 frames are left of the 100 asked. F must move by the
    // 50 that C really grew, or a gap would open between them.
    const Outcome grown = run(ripple, [](TimelineDraft& d) {
        return rippleTrim(d, "C", ClipEdge::Tail, 200, {{"C", 300}});
    });
    ASSERT_TRUE(grown.ok) << grown.error;
    EXPECT_EQ(grown.lanes.at("v1"), "C[0,150) F[150,200)");
    EXPECT_EQ(grown.result["rippled"], 50);
    EXPECT_EQ(grown.result["notes"],
              Json::array({"the footage ends 50 frames on; moved 50 of the 100 frames asked."}));

    // The left clip's footage ends 10 frames past the cut; the right one's starts 5 before.
    const TimelinePtr cut =
        doc({track("v1", "video",
                   {media("L", "video", 0, 100, {}, 190), media("R", "video", 100, 200, {}, 5)}),
             track("a1", "audio", Json::array())});
    // Only L needs a length: a roll to the right runs into the end of L's footage, one to the left
    // into source frame 0 of R, which is known without it.
    const SourceLengths lengths{{"L", 300}};
    // L plays source 190 to 290 of 300, so the cut asked for at 150 stops at 110. R starts at
    // source frame 5, so the one asked for at 50 stops at 95. The outer edges, 0 and 200, stay
    // put.
    expectCases({
        {"a roll to the right stops at the left clip's footage",
         cut,
         [&](TimelineDraft& d) { return rollEdit(d, "L", 150, lengths); },
         {{"v1", "L[0,110) R[110,200)"}},
         {{"cut_moved_to", 110}, {"track", "v1"}}},
        {"a roll to the left stops at the right clip's first frame",
         cut,
         [&](TimelineDraft& d) { return rollEdit(d, "L", 50, lengths); },
         {{"v1", "L[0,95) R[95,200)"}},
         {{"cut_moved_to", 95}}},
    });
    const TimelinePtr slide =
        doc({track("v1", "video",
                   {media("L", "video", 0, 100, {}, 190), media("M", "video", 100, 150),
                    media("R", "video", 150, 200, {}, 5)})});
    // A slide keeps M's length of 50 and has the neighbours make up the difference. To the right L
    // grows, so its 10 spare frames set the limit; to the left R grows at its head, and its 5
    // frames do.
    expectCases({
        {"a slide right stops where the left neighbour's footage ends",
         slide,
         [&](TimelineDraft& d) { return slideClip(d, "M", 30, lengths); },
         {{"v1", "L[0,110) M[110,160) R[160,200)"}},
         {{"slid", 10}}},
        {"a slide left stops at the right neighbour's first frame",
         slide,
         [&](TimelineDraft& d) { return slideClip(d, "M", -20, lengths); },
         {{"v1", "L[0,95) M[95,145) R[145,200)"}},
         {{"slid", -5}}},
    });
    // L plays source 200 to 300 of 300 and R starts at source frame 0, so neither can grow across
    // the cut at 100.
    const TimelinePtr spent = doc({track(
        "v1", "video", {media("L", "video", 0, 100, {}, 200), media("R", "video", 100, 200)})});
    // With no room at all the edits are refused, where a partly possible move still went through.
    // R's head is refused with no lengths given, since frame 0 is a limit in itself. Sliding R
    // fails because of L, which would have to grow to follow it.
    expectRefusals(
        spent,
        {
            {[&](TimelineDraft& d) { return rippleTrim(d, "L", ClipEdge::Tail, 120, lengths); },
             "the footage ends here — nothing to move"},
            {[](TimelineDraft& d) { return rippleTrim(d, "R", ClipEdge::Head, 90, {}); },
             "the footage ends here — nothing to move"},
            {[&](TimelineDraft& d) { return rollEdit(d, "L", 120, lengths); },
             "the footage ends here — nothing to move"},
            {[&](TimelineDraft& d) { return slideClip(d, "R", 10, lengths); },
             "the footage ends here — nothing to move"},
        });
}

TEST(RollSlipSlide, MoveACutOrAWindow) {
    const TimelinePtr abutting =
        doc({track("v1", "video",
                   {media("L", "video", 0, 100, {}, 20), media("R", "video", 100, 200, {}, 20)})});
    // L's tail and R's head move by the same 20 frames: L's source_out goes from 120 to 140 and
    // R's source_in from 20 to 40, so what is left of R still plays at the same time as before. No
    // length is given, so nothing limits L.
    const Outcome roll = run(abutting, [](TimelineDraft& d) { return rollEdit(d, "L", 120, {}); });
    ASSERT_TRUE(roll.ok) << roll.error;
    EXPECT_EQ(roll.lanes.at("v1"), "L[0,120) R[120,200)");
    EXPECT_EQ(window(roll.next, "L", 0), Json({20, 140}));
    EXPECT_EQ(window(roll.next, "R", 120), Json({40, 120}));

    const TimelinePtr pair = doc({track("v1", "video", {pairVideo("V", 0, 100)}),
                                  track("a1", "audio", {pairAudio("A", 0, 100)})});
    // A slip moves the source range under a clip that stays in place. V plays 0 to 100 of 150, so
    // 15 fits and the length is unchanged. Its partner A takes the same range, or sound and
    // picture would drift apart.
    const Outcome slip = run(pair, [](TimelineDraft& d) {
        return slipClip(d, "V", 15, {{"V", 150}});
    });
    ASSERT_TRUE(slip.ok) << slip.error;
    EXPECT_EQ(slip.result["slipped"], 15);
    EXPECT_EQ(window(slip.next, "V", 0), Json({15, 115}));
    EXPECT_EQ(window(slip.next, "A", 0), Json({15, 115}));
    // From source frame 80 only 150 - 80 = 70 frames are left, fewer than the 100 V shows. The
    // slip keeps the asked start and shortens the clip, and its partner with it, though only V has
    // a length in the call.
    const Outcome pastEnd = run(pair, [](TimelineDraft& d) {
        return slipClip(d, "V", 80, {{"V", 150}});
    });
    ASSERT_TRUE(pastEnd.ok) << pastEnd.error;
    EXPECT_EQ(pastEnd.lanes.at("v1"), "V[0,70)g1");
    EXPECT_EQ(pastEnd.lanes.at("a1"), "A[0,70)g1");
    EXPECT_EQ(pastEnd.result["notes"],
              Json::array({"only 70 source frames remain after source_in=80; shortened the clip "
                           "to 70 frames."}));

    // Three pairs abutting on v1 and a1, each under its own group.
    const TimelinePtr three =
        doc({track("v1", "video",
                   {pairVideo("A", 0, 100, "lg_a"), pairVideo("B", 100, 200, "lg_b"),
                    pairVideo("C", 200, 300, "lg_c")}),
             track("a1", "audio",
                   {pairAudio("a", 0, 100, "lg_a"), pairAudio("b", 100, 200, "lg_b"),
                    pairAudio("c", 200, 300, "lg_c")})});
    // Each linked neighbour brings its own partner, so a1 mirrors v1: A and a grow by 10, C and c
    // lose their first 10 frames, and the outer ends at 0 and 300 hold.
    const Outcome slide = run(three, [](TimelineDraft& d) { return slideClip(d, "B", 10, {}); });
    ASSERT_TRUE(slide.ok) << slide.error;
    EXPECT_EQ(slide.lanes.at("v1"), "A[0,110)g1 B[110,210)g2 C[210,300)g3");
    EXPECT_EQ(slide.lanes.at("a1"), "a[0,110)g1 b[110,210)g2 c[210,300)g3");
    EXPECT_EQ(slide.result, Json({{"slid", 10}}));
    EXPECT_EQ(window(slide.next, "B", 110), Json({0, 100}));
}

TEST(SplitPasteRemove, CutCopyAndRemoveWithPartners) {
    const TimelinePtr pair =
        doc({track("v1", "video", {pairVideo("V", 0, 100)}),
             track("a1", "audio", {pairAudio("A", 0, 100)}), track("v2", "video", Json::array())});
    // The cut through V also cuts its partner A. The right halves get a group of their own, g2;
    // left in g1, all four pieces would be linked as one.
    const Outcome split = run(pair, [](TimelineDraft& d) { return splitClips(d, {{"V", 40}}); });
    ASSERT_TRUE(split.ok) << split.error;
    EXPECT_EQ(split.lanes.at("v1"), "V[0,40)g1 V[40,100)g2");
    EXPECT_EQ(split.lanes.at("a1"), "A[0,40)g1 A[40,100)g2");
    // Only V's right half is reported; the one made from A is not in the list.
    ASSERT_EQ(split.result["new_clip_ids"].size(), 1u);
    EXPECT_EQ(clipNamed(split.next, "V", 40)->id(), split.result["new_clip_ids"][0]);

    // An unknown id is ignored as long as another one matches. Naming A takes V along through
    // their group, and the count of 2 covers both.
    const Outcome removed = run(pair, [](TimelineDraft& d) { return removeClips(d, {"A", "zz"}); });
    ASSERT_TRUE(removed.ok) << removed.error;
    EXPECT_EQ(removed.lanes.at("v1"), "");
    EXPECT_EQ(removed.lanes.at("a1"), "");
    EXPECT_EQ(removed.result, Json({{"removed", 2}}));

    const TimelinePtr row =
        doc({track("v1", "video", {media("X", "video", 0, 50), media("Y", "video", 50, 100)}),
             track("a1", "audio", {media("S", "audio", 60, 90)})});
    // The copies' own times, 500 and 0, don't matter; only their lengths and their order in the
    // list do, so P comes first.
    const Json copies = Json::array({media("P", "video", 500, 520), media("Q", "video", 0, 30)});
    // 20 + 30 frames go in at 40. X spans that point, so it is split there, and its last 10
    // frames, Y, and S on a1 all move 50 later.
    const Outcome pasted =
        run(row, [&](TimelineDraft& d) { return pasteClips(d, copies, "v1", 40); });
    ASSERT_TRUE(pasted.ok) << pasted.error;
    EXPECT_EQ(pasted.lanes.at("v1"), "X[0,40) P[40,60) Q[60,90) X[90,100) Y[100,150)");
    EXPECT_EQ(pasted.lanes.at("a1"), "S[110,140)");
    EXPECT_EQ(pasted.result["new_clip_ids"].size(), 2u);
}

TEST(NeighbourTransitions, RemovalsAndPastesDropWhatTheyStrand) {
    // Before: removing X was refused because Y's crossfade lost its preceding clip.
    const TimelinePtr base =
        doc({track("v1", "video",
                   {media("X", "video", 0, 60), media("Y", "video", 60, 120, crossfade())}),
             track("v2", "video", Json::array())});
    const char* stranded = "removed the crossfade transition of 'Y' — no clip precedes it";
    // Removing leaves a gap, so Y stays at 60, but its crossfade has nothing left to fade from.
    // The edit drops it and says so in a note.
    const Outcome removed = run(base, [](TimelineDraft& d) { return removeClips(d, {"X"}); });
    ASSERT_TRUE(removed.ok) << removed.error;
    EXPECT_EQ(removed.lanes.at("v1"), "Y[60,120)");
    EXPECT_EQ(removed.result["notes"], Json::array({stranded}));
    EXPECT_FALSE(clipNamed(removed.next, "Y", 60)->json().contains("transition_in"));

    const Outcome rippled = run(base, [](TimelineDraft& d) {
        return rippleDelete(d, {{"clip_id", "X"}, {"start", 0}, {"end", 60}});
    });
    ASSERT_TRUE(rippled.ok) << rippled.error;
    EXPECT_EQ(rippled.lanes.at("v1"), "Y[0,60)");
    EXPECT_EQ(rippled.result["notes"],
              Json::array({"removed the crossfade transition of 'Y' — no clip precedes it"}));

    // A pasted clip can bring its own transition. v2 is empty, so Z has no clip before it and
    // loses the crossfade.
    const Outcome pasted = run(base, [](TimelineDraft& d) {
        return pasteClips(d, Json::array({media("Z", "video", 0, 30, crossfade())}), "v2", 0);
    });
    ASSERT_TRUE(pasted.ok) << pasted.error;
    EXPECT_EQ(pasted.lanes.at("v2"), "Z[0,30)");
    EXPECT_FALSE(clipNamed(pasted.next, "Z", 0)->json().contains("transition_in"));
}

TEST(RippleDelete, CutsMergedWindowsLatestFirst) {
    const TimelinePtr base = doc({track("v1", "video", {media("O", "video", 0, 100)}),
                                  track("a1", "audio", {media("S", "audio", 70, 90)}),
                                  track("a2", "audio", {media("U", "audio", 70, 90)})});
    // 10..20 and 15..30 overlap and become 10..30; with 50..60 that makes two windows and 20 + 10
    // = 30 frames removed. Summing the list as given would count 35.
    const Json merged = Json::array(
        {{{"start", 10}, {"end", 20}}, {{"start", 15}, {"end", 30}}, {{"start", 50}, {"end", 60}}});
    // Working from the latest window back keeps the earlier one valid in the original frames.
    // Cutting 50..60 and then 10..30 leaves 0..10, 30..50 and 60..100 of O, which close up to
    // [0,10), [10,30) and [30,70). S starts after both and moves from 70 to 40.
    expectCases({
        {"overlapping windows merge; the sync track closes up",
         base,
         [&](TimelineDraft& d) {
             return rippleDelete(d, {{"track_id", "v1"}, {"ranges", merged}});
         },
         {{"v1", "O[0,10) O[10,30) O[30,70)"}, {"a1", "S[40,60)"}},
         {{"track", "v1"}, {"removed_span", 30}, {"ranges", 2}, {"notes", nullptr}}},
        {"an empty list falls back to start and end",
         base,
         [](TimelineDraft& d) {
             // The id is trimmed before the lookup, and an empty list counts as no list. a2 is
             // excluded from the sync shift, so U stays at 70 while S moves to 60.
             return rippleDelete(d, {{"track_id", " v1 "},
                                     {"ranges", Json::array()},
                                     {"start", 10},
                                     {"end", 20},
                                     {"ignore_sync_locked_tracks", {"a2"}}});
         },
         {{"v1", "O[0,10) O[10,90)"}, {"a1", "S[60,80)"}, {"a2", "U[70,90)"}},
         {{"removed_span", 10}, {"ranges", 1}}},
        {"a list wins over start and end, with a note",
         base,
         [&](TimelineDraft& d) {
             return rippleDelete(
                 d, {{"track_id", "v1"}, {"ranges", merged}, {"start", 0}, {"end", 90}});
         },
         {{"v1", "O[0,10) O[10,30) O[30,70)"}},
         {{"notes", {"used the ranges list; the single start/end you also passed was ignored."}}}},
        {"a clip id clamps the cut to the clip and wins over the track",
         base,
         [](TimelineDraft& d) {
             // O ends at 100, so 90..150 is cut back to 90..100 and 10 frames go. The cut lands on
             // v1, where O is, and not on the a1 given as the track.
             return rippleDelete(
                 d, {{"clip_id", "O"}, {"track_id", "a1"}, {"start", 90}, {"end", 150}});
         },
         {{"v1", "O[0,90)"}},
         {{"removed_span", 10},
          {"notes",
           {"used clip_id (the cut is clamped to that one clip's span); the track_id you also "
            "passed was ignored — pass just track_id to cut across the whole track."}}}},
        {"an unknown clip id falls back to the track",
         base,
         [](TimelineDraft& d) {
             // The clip id is a number here. It matches nothing, is quoted as text in the note,
             // and the valid track takes over.
             return rippleDelete(d, {{"clip_id", 7}, {"track_id", "v1"}, {"start", 0}, {"end", 5}});
         },
         {{"v1", "O[0,95)"}},
         {{"notes",
           {"clip_id '7' didn't match any clip, so the cut ran across track_id 'v1' instead."}}}},
    });
}

TEST(LinksAndTransitions, GroupsMergeAndTransitionsAreOnlyADuration) {
    const TimelinePtr base =
        doc({track("v1", "video", {pairVideo("V", 0, 100), media("W", "video", 100, 150)}),
             track("a1", "audio", {pairAudio("A", 0, 100)})});
    // V is in a group already and W isn't. A comes along through V's group, so the merged group
    // has three clips though two were named.
    const Outcome linked = run(base, [](TimelineDraft& d) { return linkClips(d, {"V", "W"}); });
    ASSERT_TRUE(linked.ok) << linked.error;
    EXPECT_EQ(linked.lanes.at("v1"), "V[0,100)g1 W[100,150)g1");
    EXPECT_EQ(linked.lanes.at("a1"), "A[0,100)g1");
    EXPECT_EQ(linked.result["linked"], 3);
    EXPECT_EQ(clipNamed(linked.next, "W", 100)->json()["link_group"], linked.result["link_group"]);

    // Unlinking one member dissolves the group: A and V both lose it and count as 2, while the
    // unknown id is passed over.
    const Outcome unlinked = run(base, [](TimelineDraft& d) { return unlinkClips(d, {"A", "x"}); });
    ASSERT_TRUE(unlinked.ok) << unlinked.error;
    EXPECT_EQ(unlinked.lanes.at("v1"), "V[0,100) W[100,150)");
    EXPECT_EQ(unlinked.result, Json({{"unlinked", 2}}));

    // The duration is stored in whole frames, 12 for 12.4, and the spaces around the expression
    // are dropped. The result reports the stored duration, not the one passed in.
    const Outcome set = run(base, [](TimelineDraft& d) {
        return setTransition(d, "W",
                             {{"kind", "wipe_left"}, {"duration", 12.4}, {"expr", "  ease(t) "}});
    });
    ASSERT_TRUE(set.ok) << set.error;
    EXPECT_EQ(set.result, Json({{"clip_id", "W"}, {"kind", "wipe_left"}, {"duration", 12}}));
    EXPECT_EQ(clipNamed(set.next, "W", 100)->json()["transition_in"],
              Json({{"kind", "wipe_left"}, {"duration", 12}, {"expr", "ease(t)"}}));
    // Runs on the timeline the previous edit returned, so there is a transition to remove. Null
    // means removal, and the key goes away instead of being set to null.
    const Outcome cleared =
        run(set.next, [](TimelineDraft& d) { return setTransition(d, "W", nullptr); });
    ASSERT_TRUE(cleared.ok) << cleared.error;
    EXPECT_EQ(cleared.result, Json({{"clip_id", "W"}, {"removed", true}}));
    EXPECT_FALSE(clipNamed(cleared.next, "W", 100)->json().contains("transition_in"));
}

TEST(SetClipProperties, SpeedLengthWindowAndAudioReachPartners) {
    const TimelinePtr pair =
        doc({track("v1", "video", {pairVideo("V", 0, 120)}),
             track("a1", "audio", {pairAudio("A", 0, 120)}),
             track("m", "audio", {media("M", "audio", 200, 300, {{"loop", true}})})});
    ClipPropertyPlan speed;
    speed.props = {{"speed", 2}};
    speed.speedChanged = true;
    // At double speed the same 120 source frames last 60, and the partner has to follow or it
    // would run on past the picture. `updated` counts the one clip named in the call, not the
    // partner.
    const Outcome fast =
        run(pair, [&](TimelineDraft& d) { return setClipProperties(d, {"V"}, speed, {}, {}); });
    ASSERT_TRUE(fast.ok) << fast.error;
    EXPECT_EQ(fast.lanes.at("v1"), "V[0,60)g1");
    EXPECT_EQ(fast.lanes.at("a1"), "A[0,60)g1");
    EXPECT_EQ(clipNamed(fast.next, "A", 0)->json()["speed"], 2);
    EXPECT_EQ(fast.result, Json({{"updated", 1}}));

    ClipPropertyPlan edge;
    edge.window.sourceIn = 30;
    edge.namesEdge = true;
    // The source is 130 frames long, so from 30 on only 100 of the 120 are left. V is shortened to
    // fit, and A takes both the new length and the new source range.
    const Outcome slipped = run(pair, [&](TimelineDraft& d) {
        return setClipProperties(d, {"V"}, edge, {{"V", 130}}, {});
    });
    ASSERT_TRUE(slipped.ok) << slipped.error;
    EXPECT_EQ(slipped.lanes.at("v1"), "V[0,100)g1");
    EXPECT_EQ(slipped.lanes.at("a1"), "A[0,100)g1");
    EXPECT_EQ(window(slipped.next, "A", 0), Json({30, 130}));

    // One shared and one private property: the fade is copied to the audio partner, the opacity is
    // not.
    ClipPropertyPlan fade;
    fade.props = {{"fade", {{"in", 5}}}, {"opacity", 0.5}};
    const Outcome faded =
        run(pair, [&](TimelineDraft& d) { return setClipProperties(d, {"V"}, fade, {}, {}); });
    ASSERT_TRUE(faded.ok) << faded.error;
    EXPECT_EQ(clipNamed(faded.next, "A", 0)->json()["fade"], Json({{"in", 5}}));
    EXPECT_FALSE(clipNamed(faded.next, "A", 0)->json().contains("opacity"));

    ClipPropertyPlan longer;
    longer.durationRaw = 250;
    longer.window.duration = 250;
    longer.explicitLen = true;
    // M is set to loop and is asked to last 250 frames where it had 100. Its start holds, so it
    // ends at 200 + 250 = 450.
    const Outcome bed =
        run(pair, [&](TimelineDraft& d) { return setClipProperties(d, {"M"}, longer, {}, {}); });
    ASSERT_TRUE(bed.ok) << bed.error;
    EXPECT_EQ(bed.lanes.at("m"), "M[200,450)");
}

TEST(SetTrack, PatchesFlagsEvenOnALockedTrack) {
    const TimelinePtr base = doc({track("v1", "video", Json::array()),
                                  track("lk", "video", Json::array(), {{"locked", true}})});
    // The lock guards the clips, not the track's own flags; otherwise this call couldn't unlock a
    // track. The null for mute means no change, so no key is written.
    const Outcome unlocked = run(base, [](TimelineDraft& d) {
        return setTrack(d, {{"track_id", "lk"}, {"locked", false}, {"mute", nullptr}});
    });
    ASSERT_TRUE(unlocked.ok) << unlocked.error;
    EXPECT_EQ(unlocked.result, Json({{"track_id", "lk"}}));
    EXPECT_EQ(unlocked.next->tracks()[1]->fields()["locked"], false);
    EXPECT_FALSE(unlocked.next->tracks()[1]->fields().contains("mute"));

    const Outcome restacked = run(base, [](TimelineDraft& d) {
        return setTracks(d, {{{"track_id", "lk"}, {"z", 0.9}, {"solo", true}},
                             {{"track_id", "v1"}, {"z", -2.7}, {"hidden", 1}}});
    });
    ASSERT_TRUE(restacked.ok) << restacked.error;
    EXPECT_EQ(restacked.result, Json({{"track_ids", {"lk", "v1"}}}));
    const Json& lk = restacked.next->tracks()[1]->fields();
    const Json& v1 = restacked.next->tracks()[0]->fields();
    // The fraction is cut off towards zero: 0.9 gives 0, where rounding would give 1, and -2.7
    // gives -2, where rounding or flooring would give -3.
    EXPECT_EQ(lk["z"], 0);
    EXPECT_EQ(lk["solo"], true);
    EXPECT_EQ(v1["z"], -2);
    // The number 1 is stored as a boolean; JSON 1 and true don't compare equal.
    EXPECT_EQ(v1["hidden"], true);
}

TEST(EditOperations, RefuseLockedClipsAndPartnersWithTheLockText) {
    // L sits on the locked track; V's partner B does.
    const TimelinePtr base = doc({track("v1", "video",
                                        {media("X", "video", 0, 100), pairVideo("V", 100, 200),
                                         media("Y", "video", 200, 300)}),
                                  track("lk", "video",
                                        {media("K", "video", 0, 100), media("L", "video", 100, 200),
                                         pairAudio("B", 100, 200)},
                                        {{"locked", true}})});
    ClipPropertyPlan speed;
    speed.props = {{"speed", 2}};
    speed.speedChanged = true;
    ClipPropertyPlan opacity;
    // Opacity stays on the named clip, so it is asked only of L; the case for V uses speed, which
    // reaches the partner.
    opacity.props = {{"opacity", 0.5}};
    // The returned lambda runs later, so it copies the id and the target; references to these
    // parameters would dangle by then.
    const auto ripple = [](const char* id, double to) {
        return [=](TimelineDraft& d) { return rippleTrim(d, id, ClipEdge::Tail, to, {}); };
    };
    // Where they can, the edits come in pairs: once on L, which is locked itself, and once on V,
    // whose own track is open but whose partner B is not. Changing V alone would break the pair,
    // so one locked member is enough to refuse the edit.
    std::vector<Refusal> cases = {
        {ripple("L", 150), LOCKED},
        {ripple("V", 150), LOCKED},
        {[](TimelineDraft& d) { return rollEdit(d, "K", 50, {}); }, LOCKED},
        {[](TimelineDraft& d) { return rollEdit(d, "V", 250, {}); }, LOCKED},
        {[](TimelineDraft& d) { return slipClip(d, "L", 5, {}); }, LOCKED},
        {[](TimelineDraft& d) { return slipClip(d, "V", 5, {}); }, LOCKED},
        {[](TimelineDraft& d) { return slideClip(d, "L", 5, {}); }, LOCKED},
        {[](TimelineDraft& d) { return slideClip(d, "V", 5, {}); }, LOCKED},
        {[](TimelineDraft& d) {
             return splitClips(d, {{"L", 150}});
         },
         LOCKED},
        {[](TimelineDraft& d) {
             return splitClips(d, {{"V", 150}});
         },
         LOCKED},
        {[](TimelineDraft& d) {
             return pasteClips(d, Json::array({media("P", "video", 0, 9)}), "lk", 0);
         },
         LOCKED},
        {[](TimelineDraft& d) { return removeClips(d, {"L"}); }, LOCKED},
        {[](TimelineDraft& d) { return removeClips(d, {"V"}); }, LOCKED},
        {[](TimelineDraft& d) {
             return linkClips(d, {"L", "X"});
         },
         LOCKED},
        {[](TimelineDraft& d) {
             return linkClips(d, {"V", "X"});
         },
         LOCKED},
        {[](TimelineDraft& d) { return unlinkClips(d, {"L"}); }, LOCKED},
        {[](TimelineDraft& d) { return unlinkClips(d, {"V"}); }, LOCKED},
        {[](TimelineDraft& d) { return setTransition(d, "L", nullptr); }, LOCKED},
        {[](TimelineDraft& d) {
             return rippleDelete(d, {{"clip_id", "L"}, {"start", 100}, {"end", 110}});
         },
         LOCKED},
        {[](TimelineDraft& d) {
             return rippleDelete(d, {{"track_id", "lk"}, {"start", 0}, {"end", 10}});
         },
         LOCKED},
        {[&](TimelineDraft& d) { return setClipProperties(d, {"L"}, opacity, {}, {}); }, LOCKED},
        {[&](TimelineDraft& d) { return setClipProperties(d, {"V"}, speed, {}, {}); }, LOCKED},
    };
    expectRefusals(base, cases);
}

TEST(EditOperations, RefuseTheirInputsWithTheirOwnTexts) {
    // V and W abut at 100, and a gap from 200 to 300 separates W from Z. P is an image without a
    // source range, and Q is 30 frames long. The refusals below depend on these facts.
    const TimelinePtr base =
        doc({track("v1", "video",
                   {media("V", "video", 0, 100), media("W", "video", 100, 200),
                    media("Z", "video", 300, 400)}),
             track("v2", "video",
                   {namedClip("P", 0, 50, {{"kind", "image"}, {"media_ref", "p.png"}}),
                    media("Q", "video", 50, 80)})});
    const auto ripple = [](ClipEdge edge, double to) {
        return [=](TimelineDraft& d) { return rippleTrim(d, "W", edge, to, {}); };
    };
    // Copies the arguments, since the lambda runs after this call has returned. In the cases below
    // a track id of spaces counts as none, a window from 20 to 20 is empty, and 0..50 misses W,
    // which starts at 100, so clamping leaves nothing.
    const auto cut = [](Json args) {
        return [args](TimelineDraft& d) { return rippleDelete(d, args); };
    };
    // The limits are exact. W's tail is at 200 already, and at 100 it would leave no frame; a roll
    // to 200 uses up W, one to 0 uses up V. W can't roll at its tail because Z starts 100 frames
    // on. A slip of 0.4 comes to no whole frame. Sliding W by -100 uses up V, and P by 30 uses up
    // Q.
    expectRefusals(
        base,
        {
            {ripple(ClipEdge::Tail, 200), "the edge is already there"},
            {ripple(ClipEdge::Head, 100), "the edge is already there"},
            {ripple(ClipEdge::Tail, 100), "a ripple trim cannot consume the whole clip"},
            {ripple(ClipEdge::Head, 200), "a ripple trim cannot consume the whole clip"},
            {[](TimelineDraft& d) { return rollEdit(d, "V", 200, {}); },
             "the roll would consume one of the two clips"},
            {[](TimelineDraft& d) { return rollEdit(d, "V", 0, {}); },
             "the roll would consume one of the two clips"},
            {[](TimelineDraft& d) { return rollEdit(d, "W", 250, {}); },
             "a roll needs a clip on BOTH sides of the cut"},
            {[](TimelineDraft& d) { return slipClip(d, "P", 5, {}); },
             "this clip has no source window to slip (a still plays no content)"},
            {[](TimelineDraft& d) { return slipClip(d, "V", 0.4, {}); }, "nothing to slip"},
            {[](TimelineDraft& d) { return slideClip(d, "V", 0, {}); }, "nothing to slide"},
            {[](TimelineDraft& d) { return slideClip(d, "Z", 5, {}); },
             "a slide needs a neighbour to absorb the move"},
            {[](TimelineDraft& d) { return slideClip(d, "W", -100, {}); },
             "the slide would consume the left neighbour"},
            {[](TimelineDraft& d) { return slideClip(d, "P", 30, {}); },
             "the slide would consume the right neighbour"},
            {[](TimelineDraft& d) {
                 return splitClips(d, {{"V", 0}});
             },
             "split 'at' (0f) must be strictly inside the clip (0..100f)"},
            {[](TimelineDraft& d) {
                 // The first split is valid, but the second has no number for its frame, so the
                 // whole call is refused.
                 return splitClips(d, {{"V", 50}, {"W", "x"}});
             },
             nullptr},
            {[](TimelineDraft& d) { return pasteClips(d, Json::array(), "v9", 0); },
             "track 'v9' not found"},
            {[](TimelineDraft& d) { return removeClips(d, {"zz"}); }, "no matching clip ids"},
            {[](TimelineDraft& d) {
                 // Linking insists on every id, unlike removing, which passes over unknown ones
                 // when another matches.
                 return linkClips(d, {"V", "zz"});
             },
             "clip 'zz' not found"},
            {[](TimelineDraft& d) {
                 return unlinkClips(d, {"V", "zz"});
             },
             "no linked clips to unlink"},
            {[](TimelineDraft& d) {
                 return setTransition(d, "V", {{"kind", "x"}, {"duration", 5}});
             },
             "a transition needs a preceding clip on the same track"},
            {[](TimelineDraft& d) {
                 return setTransition(d, "W", {{"kind", ""}, {"duration", 5}});
             },
             "transition_in needs a non-empty kind and duration > 0"},
            {[](TimelineDraft& d) {
                 return setTransition(d, "W", {{"kind", "wipe"}, {"duration", "5"}});
             },
             "transition_in needs a non-empty kind and duration > 0"},
            {[](TimelineDraft& d) {
                 // 40 fits into P, which is 50 long, but not into Q's 30.
                 return setTransition(d, "Q", {{"kind", "wipe"}, {"duration", 40}});
             },
             "transition duration can't exceed either clip's length"},
            {cut({{"start", 0}, {"end", 5}}),
             "provide track_id or clip_id — track_id cuts across a whole track; clip_id cuts "
             "within "
             "one clip."},
            {cut({{"track_id", "  "}, {"clip_id", nullptr}, {"start", 0}, {"end", 5}}),
             "provide track_id or clip_id — track_id cuts across a whole track; clip_id cuts "
             "within "
             "one clip."},
            {cut({{"track_id", "v1"}, {"start", 20}, {"end", 20}}),
             "ripple range end must be after start (got 20..20)"},
            {cut({{"track_id", "v1"}, {"ranges", {{{"start", 5}, {"end", 9}}, {{"start", 9}}}}}),
             nullptr},
            {cut({{"track_id", "v1"}, {"start", 5}}),
             "give the cut window: a non-empty ranges list ([{start,end}, ...] in frames) OR a "
             "single "
             "start+end pair."},
            {cut({{"clip_id", "zz"}, {"start", 0}, {"end", 5}}), "clip 'zz' not found"},
            {cut({{"clip_id", "zz"}, {"track_id", "v9"}, {"start", 0}, {"end", 5}}),
             "neither clip_id 'zz' nor track_id 'v9' matched anything on the timeline."},
            {cut({{"track_id", "v9"}, {"start", 0}, {"end", 5}}), "track 'v9' not found"},
            {cut({{"clip_id", "W"}, {"start", 0}, {"end", 50}}),
             "no range overlaps clip 'W' span [100, 200)"},
            {[](TimelineDraft& d) {
                 return setTrack(d, {{"track_id", "v9"}, {"mute", true}});
             },
             "track 'v9' not found"},
            {[](TimelineDraft& d) {
                 // The id 3 isn't a string and is read as an empty one, which is why the text
                 // quotes nothing. The valid patch before it doesn't save the call.
                 return setTracks(d, {{{"track_id", "v1"}, {"mute", true}}, {{"track_id", 3}}});
             },
             "track '' not found"},
            {[](TimelineDraft& d) {
                 // A finite number, but far beyond what an integer can hold.
                 return setTrack(d, {{"track_id", "v1"}, {"z", 1e300}});
             },
             nullptr},
            {[](TimelineDraft& d) {
                 return setTrack(d, {{"track_id", "v1"}, {"z", "top"}});
             },
             nullptr},
        });
}

}  // namespace
}  // namespace reelmint::ops_test
