// The edit operations through the commit pipeline, over small documents: what lands where,
// the result records, and every refusal with its text.
#include <gtest/gtest.h>

#include "edit_ops_fixture.h"
#include "timeline/commit/timeline_transition.h"
#include "timeline/edit/enable_clips.h"
#include "timeline/edit/move_clips.h"
#include "timeline/edit/place_clips.h"
#include "timeline/edit/trim_clips.h"

namespace reelmint::ops_test {
namespace {

using test::clipNamed;
using test::doc;
using test::namedClip;
using test::track;

// Asks for a clip on [tin, tout). The track is passed as Json so that a test can leave it null;
// trackId then stays unset and the operation picks the track itself, which is v1 for a video in
// the tests below.
MediaSpec mediaAt(const std::string& kind, double tin, double tout, Json track = nullptr) {
    MediaSpec s;
    s.source = "m_new.mp4";
    s.kind = kind;
    s.tin = tin;
    s.tout = tout;
    if (track.is_string()) s.trackId = track.get<std::string>();
    return s;
}

// An insert carries only a length, since the position belongs to the whole call: specs of 40 and
// 20 inserted at frame 30 land on [30,70) and [70,90).
InsertSpec insertSpec(double dur, const char* note = nullptr) {
    InsertSpec s;
    s.source = "m_new.mp4";
    s.kind = "video";
    s.dur = dur;
    if (note != nullptr) s.note = note;
    return s;
}

// The empty audio track gives the sound of a placed video somewhere to land.
TimelinePtr oneVideo() {
    return doc(
        {track("v1", "video", {media("O", "video", 0, 100)}), track("a1", "audio", Json::array())});
}

// In the lane strings a clip reads name[start,end), and an equal g number marks members of the
// same link group. Placing [30,120) over O[0,100) leaves O only its first 30 frames.
TEST(PlaceClips, OverwritesWhatTheClipCoversAndKeepsEachRemaindersWindow) {
    const Outcome over = run(
        oneVideo(), [](TimelineDraft& d) { return placeClips(d, {mediaAt("video", 30, 120)}); });
    ASSERT_TRUE(over.ok) << over.error;
    EXPECT_EQ(over.lanes.at("v1"), "O[0,30) new[30,120)");

    MediaSpec noted = mediaAt("video", 40, 60);
    noted.note = "clamped";
    MediaSpec sound = mediaAt("video", 200, 230);
    sound.hasAudio = true;
    sound.note = "clamped";
    const Outcome inside = run(oneVideo(), [&](TimelineDraft& d) {
        return placeClips(d, {noted, sound});
    });
    ASSERT_TRUE(inside.ok) << inside.error;
    // The first spec cuts a hole in the middle of O and leaves a piece on either side. The second
    // lands on free space at 200 and brings a linked sound, which is why both new clips there
    // carry g1.
    EXPECT_EQ(inside.lanes.at("v1"), "O[0,40) new[40,60) O[60,100) new[200,230)g1");
    EXPECT_EQ(inside.lanes.at("a1"), "new[200,230)g1");
    // The right-hand piece begins 60 frames into O, so its source window has to begin at 60 as
    // well and still end at 100. Without that shift it would play the footage from the start
    // again.
    EXPECT_EQ(clipNamed(inside.next, "O", 60)->json()["source_in"], 60);
    EXPECT_EQ(clipNamed(inside.next, "O", 60)->json()["source_out"], 100);
    // Two specs make three clips, because the second one adds its sound. Both specs carry the same
    // note, yet it is reported once.
    EXPECT_EQ(inside.result["count"], 3);
    EXPECT_EQ(inside.result["notes"], Json::array({"clamped"}));
    // The records follow the order of placing: the clip at 40, then the video at 200, then its
    // sound, which points back to that video.
    EXPECT_EQ(inside.result["created"][2]["linked_to"], inside.result["created"][1]["clip_id"]);
}

TEST(PlaceClips, RefusesALockedTargetBeforePlacingAnythingAndCreatesAMissingOne) {
    const TimelinePtr locked =
        doc({track("v1", "video", {media("O", "video", 0, 100)}, {{"locked", true}}),
             track("v2", "video", Json::array())});
    // The first spec alone could land on the unlocked v2. The second names the locked v1, and that
    // fails the call as a whole.
    const Outcome refused = run(locked, [](TimelineDraft& d) {
        return placeClips(d, {mediaAt("video", 0, 10, "v2"), mediaAt("video", 200, 300, "v1")});
    });
    EXPECT_EQ(refused.error, "track 'v1' is locked — unlock it to edit its clips");

    // No track v9 exists in this document, so the placement has to create it; O on v1 is left as
    // it was.
    const Outcome created = run(oneVideo(), [](TimelineDraft& d) {
        return placeClips(d, {mediaAt("video", 0, 10, "v9")});
    });
    ASSERT_TRUE(created.ok) << created.error;
    EXPECT_EQ(created.lanes.at("v9"), "new[0,10)");
    EXPECT_EQ(created.lanes.at("v1"), "O[0,100)");
}

// An insert pushes later material to the right instead of overwriting it. Whether a1 moves too
// depends on its sync_locked flag, so the same layout is built with the flag on and off.
TEST(InsertClips, OpensTheGapOnTheTrackAndItsSyncLockedCompanions) {
    const auto base = [](bool syncLocked) {
        return doc(
            {track("v1", "video", {media("V", "video", 0, 90)}),
             track("a1", "audio", {media("A", "audio", 40, 70)}, {{"sync_locked", syncLocked}})});
    };
    // The position is given as text without a colon; the check after the table contrasts it with
    // the time code used there.
    const Op insert = [](TimelineDraft& d) {
        return insertClips(d, {insertSpec(40), insertSpec(20)}, std::nullopt, "1");
    };
    expectCases({
        {"sync-locked a1 moves along",
         base(true),
         [](TimelineDraft& d) {
             // The two lengths add up to a gap of 60. V is split at 30 and its rest moves from
             // [30,90) to [90,150), while A moves from 40 to 100. The note given twice appears
             // once in the result.
             return insertClips(d, {insertSpec(40, "n"), insertSpec(20, "n")}, std::nullopt, 30);
         },
         {{"v1", "V[0,30) new[30,70) new[70,90) V[90,150)"}, {"a1", "A[100,130)"}},
         {{"count", 2},
          {"at", 30},
          {"pushed_by", 60},
          {"track_id", "v1"},
          {"notes", Json::array({"n"})}}},
        {"a1 that is not sync-locked stays",
         base(false),
         [](TimelineDraft& d) { return insertClips(d, {insertSpec(60)}, "v1", 30); },
         {{"v1", "V[0,30) new[30,90) V[90,150)"}, {"a1", "A[40,70)"}},
         {{"count", 1}, {"pushed_by", 60}}},
        {"a time code is read at the document's rate",
         base(true),
         [](TimelineDraft& d) {
             // At 30 frames per second 0:01 is frame 30, so v1 ends up exactly as in the first
             // row.
             return insertClips(d, {insertSpec(40), insertSpec(20)}, std::nullopt, "0:01");
         },
         {{"v1", "V[0,30) new[30,70) new[70,90) V[90,150)"}},
         nullptr},
    });
    // "1" is a digit string: frame 1, splitting V there.
    EXPECT_EQ(run(base(false), insert).lanes.at("v1"), "V[0,1) new[1,41) new[41,61) V[61,150)");
}

TEST(TextClips, AddAndUpdateWithoutTouchingTiming) {
    const TimelinePtr base =
        doc({track("v1", "video", {media("V", "video", 0, 90)}),
             track("captions", "text",
                   {namedClip("T", 0, 30,
                              {{"kind", "text"},
                               {"content", "Hi"},
                               {"style", {{"outline", {{"color", "#000"}, {"width", 2}}}}},
                               {"rotate", 5}})})});
    const Outcome added = run(base, [](TimelineDraft& d) {
        // The first entry gives a duration and no track, so it ends at 60 on the existing captions
        // track. The second gives an end instead: 0:02 is frame 60, which makes [60,80), and its
        // track titles has to be created. A rotate of "12.5" given as text is stored as the number
        // 12.5.
        return addTextClips(
            d, {{{"timeline_in", 40}, {"duration", 20}, {"content", "Hello"}, {"rotate", "12.5"}},
                {{"timeline_in", "0:02"},
                 {"timeline_out", 80},
                 {"raw_ass", "{\\b1}x"},
                 {"track_id", "titles"},
                 {"style", nullptr}}});
    });
    ASSERT_TRUE(added.ok) << added.error;
    EXPECT_EQ(added.lanes.at("captions"), "T[0,30) new[40,60)");
    EXPECT_EQ(added.lanes.at("titles"), "new[60,80)");
    EXPECT_EQ(added.result["count"], 2);
    EXPECT_EQ(added.result["created"][1]["track_id"], "titles");
    const Json first =
        findClip(added.next->tracks(), added.result["created"][0]["clip_id"].get<std::string>())
            ->clip->json();
    // Plain text is stored as a list of runs, here a single run holding the whole string. An
    // update normalises content in the same way.
    EXPECT_EQ(first["content"], Json::array({{{"text", "Hello"}}}));
    EXPECT_EQ(first["rotate"], 12.5);
    EXPECT_EQ(first["id"].get<std::string>().substr(0, 4), "txt_");

    const Outcome updated = run(base, [](TimelineDraft& d) {
        // A patch merges into nested objects instead of replacing them: the outline keeps its
        // color #000 while its width goes from 2 to 4. A null removes the field, as with rotate,
        // and fields that are not named, such as timeline_out, stay as they are.
        return updateTextClips(d, {"T"},
                               {{"content", "Bye"},
                                {"style", {{"outline", {{"width", 4}}}}},
                                {"transform", {{"x", 1}}},
                                {"rotate", nullptr}});
    });
    ASSERT_TRUE(updated.ok) << updated.error;
    const Json t = updated.next->tracks()[1]->clips()[0]->json();
    EXPECT_EQ(t["content"], Json::array({{{"text", "Bye"}}}));
    EXPECT_EQ(t["style"]["outline"], Json({{"color", "#000"}, {"width", 4}}));
    EXPECT_EQ(t["transform"], Json({{"x", 1}}));
    EXPECT_FALSE(t.contains("rotate"));
    EXPECT_EQ(t["timeline_out"], 30);
    EXPECT_EQ(updated.result["updated"],
              Json::array({Json({{"clip_id", "T"}, {"track_id", "captions"}})}));
    EXPECT_EQ(updated.result["count"], 1);
}

TEST(MoveClips, PartnersFollowUnlessAltAndAGroupNeverEatsABystander) {
    // The sound starts ten frames after its video, so a partner that was snapped to the same start
    // instead of moved by the same delta would show up in the lanes.
    const TimelinePtr linked = doc({track("v1", "video", {pairVideo("V", 0, 50)}),
                                    track("a1", "audio", {pairAudio("A", 10, 60)}),
                                    track("v2", "video", {media("B", "video", 120, 200)})});
    expectCases({
        {"the audio moves by the same delta",
         linked,
         [](TimelineDraft& d) {
             // V goes from 0 to 100, a delta of 100, which takes A from 10 to 110. Only the named
             // clip counts as moved, so the result says 1.
             return moveClips(d, {{"V", 100}});
         },
         {{"v1", "V[100,150)g1"}, {"a1", "A[110,160)g1"}},
         {{"moved", 1}}},
        {"Alt moves the video alone",
         linked,
         [](TimelineDraft& d) {
             // The first option ignores links: A stays at 10, but the pair keeps its group, as g1
             // on both lanes shows.
             return moveClips(d, {{"V", 100}}, {true, false});
         },
         {{"v1", "V[100,150)g1"}, {"a1", "A[10,60)g1"}},
         nullptr},
        {"one clip dragged onto another trims it",
         linked,
         [](TimelineDraft& d) {
             // B is 80 frames long and lands on [20,100), which cuts V down to [0,20). Losing part
             // of V also dissolves its link with A, so neither lane shows a group any more.
             return moveClips(d, {{"B", 20, "v1"}}, {false, false});
         },
         {{"v1", "V[0,20) B[20,100)"}, {"v2", ""}, {"a1", "A[10,60)"}},
         nullptr},
        {"a new track id creates a track of the clip's kind",
         linked,
         [](TimelineDraft& d) {
             // A null position keeps the clip at its current frames, so only the track changes.
             return moveClips(d, {{"B", nullptr, "v7"}});
         },
         {{"v7", "B[120,200)"}, {"v2", ""}},
         nullptr},
    });
    const Outcome group =
        run(linked, [](TimelineDraft& d) { return nudgeClips(d, {"B"}, -100, true); });
    EXPECT_TRUE(group.ok) << "alone on its track, a group drag lands: " << group.error;
    // The same move succeeds in the table above. With the second option set, a drop onto a clip
    // outside the moved group is refused instead of trimming that clip.
    const Outcome refused = run(linked, [](TimelineDraft& d) {
        return moveClips(d, {{"B", 20, "v1"}}, {false, true});
    });
    EXPECT_EQ(refused.error,
              "that would drop 'B' on top of 'V' — move the group somewhere clear, or drag the "
              "clips one at a time to overwrite");
}

TEST(DuplicateClips, CopiesLandByTheMoveRulesOrInPlace) {
    const TimelinePtr linked =
        doc({track("v1", "video", {pairVideo("V", 0, 50), media("C", "video", 50, 80)}),
             track("a1", "audio", {pairAudio("A", 0, 50)})});
    // Only V is named, but its sound is copied along. The copies form a group of their own, g2, so
    // later edits to them do not reach the originals. The ids list the video's copy first and the
    // sound's second.
    const Outcome copied = run(linked, [](TimelineDraft& d) {
        return duplicateClipsToPositions(d, {{"V", 200}});
    });
    ASSERT_TRUE(copied.ok) << copied.error;
    EXPECT_EQ(copied.lanes.at("v1"), "V[0,50)g1 C[50,80) V[200,250)g2");
    EXPECT_EQ(copied.lanes.at("a1"), "A[0,50)g1 A[200,250)g2");
    ASSERT_EQ(copied.result["new_clip_ids"].size(), 2u);
    EXPECT_EQ(copied.result["new_clip_ids"][1].get<std::string>().substr(0, 4), "aud_");

    // With links ignored the copy lands alone on [30,80). It cuts the original V at 30 and covers
    // C on [50,80) completely, so C is gone from the lane.
    const Outcome alt = run(linked, [](TimelineDraft& d) {
        return duplicateClipsToPositions(d, {{"V", 30}}, true);
    });
    ASSERT_TRUE(alt.ok) << alt.error;
    EXPECT_EQ(alt.lanes.at("v1"), "V[0,30) V[30,80)");
    EXPECT_EQ(alt.lanes.at("a1"), "A[0,50)") << "overwriting half of the pair unlinks it";

    // A copy in place starts where its original ends: C on [50,80) gives a second one on [80,110).
    // C has no partner, so a1 stays unchanged.
    const Outcome inPlace = run(linked, [](TimelineDraft& d) { return duplicateClips(d, {"C"}); });
    ASSERT_TRUE(inPlace.ok) << inPlace.error;
    EXPECT_EQ(inPlace.lanes.at("v1"), "V[0,50)g1 C[50,80) C[80,110)");
    EXPECT_EQ(inPlace.lanes.at("a1"), "A[0,50)g1");
}

TEST(NudgeClips, TheSelectionMovesAsOneAndStopsAtFrameZero) {
    const TimelinePtr spaced =
        doc({track("v1", "video", {media("P", "video", 5, 20), media("Q", "video", 40, 60)})});
    const TimelinePtr jCut = doc({track("v1", "video", {pairVideo("V", 5, 50)}),
                                  track("a1", "audio", {pairAudio("A", 3, 48)})});
    const TimelinePtr early = doc({track("a1", "audio", {media("S", "audio", -10, 20)})});
    expectCases({
        {"5 and 40 by -10",
         spaced,
         [](TimelineDraft& d) {
             // P can go left by only 5 frames before reaching 0, so the whole selection moves by
             // -5 and Q goes from 40 to 35. The gap of 20 frames between the two is kept.
             return nudgeClips(d, {"P", "Q"}, -10);
         },
         {{"v1", "P[0,15) Q[35,55)"}},
         {{"moved", 2}}},
        {"a J-cut partner at 3 limits a -10 nudge to -3",
         jCut,
         [](TimelineDraft& d) { return nudgeClips(d, {"V"}, -10); },
         {{"v1", "V[2,47)g1"}, {"a1", "A[0,45)g1"}},
         nullptr},
        {"right is never limited",
         early,
         [](TimelineDraft& d) { return nudgeClips(d, {"S"}, "0:01"); },
         {{"a1", "S[20,50)"}},
         nullptr},
    });
    // An audio clip already before 0 nudged left stays put instead of jumping right.
    EXPECT_EQ(run(early, [](TimelineDraft& d) { return nudgeClips(d, {"S"}, -5); }).error,
              "the selection is already at frame 0");
}

TEST(SetClipEnabled, ReachesEveryPartner) {
    const TimelinePtr linked = doc({track("v1", "video", {pairVideo("V", 0, 50)}),
                                    track("a1", "audio", {pairAudio("A", 0, 50)})});
    // Naming the sound alone switches off its video too, so two clips count as updated.
    const Outcome off =
        run(linked, [](TimelineDraft& d) { return setClipEnabled(d, {"A"}, false); });
    ASSERT_TRUE(off.ok) << off.error;
    EXPECT_EQ(off.result, Json({{"updated", 2}, {"enabled", false}}));
    EXPECT_EQ(off.next->tracks()[0]->clips()[0]->json()["disabled"], true);
    const Outcome on = run(off.next, [](TimelineDraft& d) {
        return setClipEnabled(d, {"V", "A"}, true);
    });
    ASSERT_TRUE(on.ok) << on.error;
    // Both halves are named and each one reaches its partner, so the count is 4 although there are
    // two clips. Enabling removes the disabled field instead of storing false.
    EXPECT_EQ(on.result["updated"], 4);
    for (const TrackPtr& t : on.next->tracks())
        EXPECT_FALSE(t->clips()[0]->json().contains("disabled"));
}

TEST(TrimClips, BoundsTheWindowByTheFootageAndDragsPartners) {
    const TimelinePtr base = doc({track("v1", "video", {pairVideo("V", 0, 100)}),
                                  track("a1", "audio", {pairAudio("A", 0, 100)}),
                                  track("v2", "video", {media("W", "video", 0, 100, {}, 50)})});
    // Footage lengths are looked up by clip id. Only W has one here, so no known length limits the
    // pair.
    const SourceLengths lengths{{"W", 120}};
    const Outcome shortened = run(base, [&](TimelineDraft& d) {
        // The values after the id are source in, source out, timeline in and timeline out; null
        // leaves a value unnamed. W starts at source frame 50 of 120, so of the 100 frames asked
        // for only 120 - 50 = 70 are left.
        return trimClips(d, {{"W", nullptr, nullptr, nullptr, 100}}, lengths);
    });
    ASSERT_TRUE(shortened.ok) << shortened.error;
    EXPECT_EQ(shortened.lanes.at("v2"), "W[0,70)");
    EXPECT_EQ(shortened.result,
              Json({{"trimmed", 1},
                    {"notes", Json::array({"only 70 source frames remain after source_in=50; "
                                           "shortened the clip to 70 frames."})}}));

    const Outcome pair = run(base, [&](TimelineDraft& d) {
        // The trim names V alone, yet A takes the same edges, and the check on its source_in shows
        // that its footage window moved along with them.
        return trimClips(d, {{"V", 20, nullptr, 10, 60}}, lengths);
    });
    ASSERT_TRUE(pair.ok) << pair.error;
    EXPECT_EQ(pair.lanes.at("v1"), "V[10,60)g1");
    EXPECT_EQ(pair.lanes.at("a1"), "A[10,60)g1");
    EXPECT_EQ(clipNamed(pair.next, "A", 10)->json()["source_in"], 20);
}

TEST(SetEdge, AHeadPulledPastTheFootageStopsAtItsFirstFrame) {
    // The window starts at source frame 10, so the head can move left by ten frames at most, from
    // 100 to 90. Within that limit source_in follows the head: 95 gives 5 and 150 gives 60. Moving
    // the tail leaves source_in at 10.
    const TimelinePtr base = doc({track("v1", "video", {media("V", "video", 100, 200, {}, 10)})});
    struct EdgeCase {
        const char* name;
        ClipEdge edge;
        double to;
        const char* lane;
        double sourceIn;
        Json notes;
    };
    const EdgeCase cases[] = {
        {"the head stops where the footage starts",
         ClipEdge::Head,
         50,
         "V[90,200)",
         0,
         {"no footage before source frame 0; the head stopped at frame 90."}},
        {"a head within the footage moves freely", ClipEdge::Head, 95, "V[95,200)", 5, nullptr},
        {"a head pulled in", ClipEdge::Head, 150, "V[150,200)", 60, nullptr},
        {"a tail pulled in", ClipEdge::Tail, 120, "V[100,120)", 10, nullptr},
    };
    for (const EdgeCase& c : cases) {
        const Outcome out =
            run(base, [&](TimelineDraft& d) { return setEdge(d, "V", c.edge, c.to, {}); });
        ASSERT_TRUE(out.ok) << c.name << ": " << out.error;
        EXPECT_EQ(out.lanes.at("v1"), c.lane) << c.name;
        const Json v = out.next->tracks()[0]->clips()[0]->json();
        EXPECT_EQ(v["source_in"], c.sourceIn) << c.name;
        // The source window and the timeline span have to stay equally long, because the clip
        // plays at 1x.
        EXPECT_EQ(v["source_out"].get<double>() - v["source_in"].get<double>(),
                  v["timeline_out"].get<double>() - v["timeline_in"].get<double>())
            << c.name;
        // A result without notes reads as null here, so the rows that expect null also check that
        // no note was added.
        EXPECT_EQ(out.result.value("notes", Json()), c.notes) << c.name;
    }
    const Outcome playhead =
        run(base, [](TimelineDraft& d) { return trimToPlayhead(d, "V", ClipEdge::Tail, 130, {}); });
    ASSERT_TRUE(playhead.ok) << playhead.error;
    EXPECT_EQ(playhead.lanes.at("v1"), "V[100,130)");
}

TEST(EditOperations, MovingTheClipBeforeACrossfadeDropsTheCrossfadeWithANote) {
    // X ends at 60 exactly where Y starts, which gives Y's crossfade a clip to blend from. Both
    // edits below take that support away, in different ways.
    const TimelinePtr base =
        doc({track("v1", "video",
                   {media("X", "video", 0, 60),
                    media("Y", "video", 60, 120,
                          {{"transition_in", {{"kind", "crossfade"}, {"duration", 10}}}})}),
             track("v2", "video", Json::array())});
    const Outcome moved = run(base, [](TimelineDraft& d) {
        return moveClips(d, {{"X", nullptr, "v2"}});
    });
    ASSERT_TRUE(moved.ok) << moved.error;
    EXPECT_EQ(moved.lanes.at("v1"), "Y[60,120)");
    EXPECT_EQ(moved.lanes.at("v2"), "X[0,60)");
    EXPECT_FALSE(moved.next->tracks()[0]->clips()[0]->json().contains("transition_in"));
    EXPECT_EQ(moved.result["notes"],
              Json::array({"removed the crossfade transition of 'Y' — no clip precedes it"}));

    // Placing [0,55) leaves only [55,60) of X. Five frames are fewer than the ten the crossfade
    // lasts, so it is dropped even though a clip still touches Y.
    const Outcome shortened =
        run(base, [](TimelineDraft& d) { return placeClips(d, {mediaAt("video", 0, 55)}); });
    ASSERT_TRUE(shortened.ok) << shortened.error;
    EXPECT_EQ(shortened.result["notes"],
              Json::array({"removed the crossfade transition of 'Y' — it is longer than one of "
                           "the two clips"}));
    EXPECT_EQ(shortened.lanes.at("v1"), "new[0,55) X[55,60) Y[60,120)");
}

TEST(EditOperations, RefuseWithTheirOwnTexts) {
    const TimelinePtr base = doc(
        {track("v1", "video", {media("V", "video", 0, 100), media("W", "video", 200, 300)}),
         track("a1", "audio", {media("A", "audio", 0, 50)}),
         track("lk", "video", Json::array(), {{"locked", true}}),
         track("captions", "text", {namedClip("T", 0, 30, {{"kind", "text"}, {"content", "x"}})})});
    // Each row runs against the same base. The playhead rows sit exactly on W's start at 200 and
    // its end at 300, which shows that an edge does not count as inside. Rows with a null text
    // only require some refusal.
    expectRefusals(
        base,
        {
            {[](TimelineDraft& d) {
                 return addTextClips(d, {{{"timeline_in", 0}, {"duration", 5}}});
             },
             "each entry needs 'content' (the text to show)"},
            {[](TimelineDraft& d) {
                 // The content is still missing, but the message also names the unexpected key
                 // that was given, unlike in the row before.
                 return addTextClips(d, {{{"timeline_in", 0}, {"duration", 5}, {"text", "hi"}}});
             },
             "each entry needs 'content' (the text to show) — got 'text'"},
            {[](TimelineDraft& d) {
                 return addTextClips(d, {{{"duration", 5}, {"content", "x"}}});
             },
             "each entry needs 'timeline_in'"},
            {[](TimelineDraft& d) {
                 // T exists and could be updated; the unknown id next to it makes the whole call
                 // fail.
                 return updateTextClips(d, {"T", "zz"}, {{"content", "y"}});
             },
             "clip not found: zz"},
            {[](TimelineDraft& d) {
                 return updateTextClips(d, {"V"}, {{"content", "y"}});
             },
             "update_text only applies to text clips; 'V' is video"},
            {[](TimelineDraft& d) {
                 return updateTextClips(d, {"T"}, {{"style", "bold"}});
             },
             "style must be an object"},
            {[](TimelineDraft& d) {
                 // A JSON boolean is not taken as 1, although a numeric string such as "12.5" is
                 // accepted for the same field.
                 return updateTextClips(d, {"T"}, {{"rotate", true}});
             },
             "rotate must be a number"},
            {[](TimelineDraft& d) {
                 return updateTextClips(d, {"T"}, {{"rotate", "1:2:3:4"}});
             },
             "rotate must be a number"},
            {[](TimelineDraft& d) { return moveClips(d, {{"V"}}); },
             "move for 'V' needs to_timeline_in and/or to_track"},
            {[](TimelineDraft& d) {
                 return moveClips(d, {{"V", 500, "lk"}});
             },
             "track 'lk' is locked — unlock it to edit its clips"},
            {[](TimelineDraft& d) {
                 return moveClips(d, {{"V", nullptr, "a1"}});
             },
             "track 'a1' is a audio track; a video clip needs a video track"},
            {[](TimelineDraft& d) {
                 return moveClips(d, {{"nope", 5}});
             },
             "clip 'nope' not found"},
            {[](TimelineDraft& d) {
                 // The value is a valid number but far beyond any usable frame.
                 return moveClips(d, {{"V", 1e300}});
             },
             nullptr},
            {[](TimelineDraft& d) { return duplicateClipsToPositions(d, {}); },
             "nothing to duplicate"},
            {[](TimelineDraft& d) {
                 return trimClips(d, {{"V", 50, 40}}, {});
             },
             "source_out must be after source_in (got in=50, out=40 frames)"},
            {[](TimelineDraft& d) {
                 return trimClips(d, {{"V", nullptr, nullptr, 50, 40}}, {});
             },
             "timeline_out must be after timeline_in (got in=50, out=40 frames)"},
            {[](TimelineDraft& d) { return setEdge(d, "V", ClipEdge::Head, 100, {}); },
             "that edge would leave the clip with no length"},
            {[](TimelineDraft& d) { return setEdge(d, "V", ClipEdge::Tail, -5, {}); },
             "that edge would leave the clip with no length"},
            {[](TimelineDraft& d) { return trimToPlayhead(d, "W", ClipEdge::Head, 200, {}); },
             "the playhead (200f) is not inside the clip (200..300f) — nothing to trim to"},
            {[](TimelineDraft& d) { return trimToPlayhead(d, "W", ClipEdge::Tail, 300, {}); },
             "the playhead (300f) is not inside the clip (200..300f) — nothing to trim to"},
            {[](TimelineDraft& d) { return nudgeClips(d, {}, -3); }, "nothing selected to nudge"},
            {[](TimelineDraft& d) {
                 // V and A both start at frame 0, so the leftward nudge is limited to nothing and
                 // reported as an error instead of a move by zero.
                 return nudgeClips(d, {"V", "A"}, -3);
             },
             "the selection is already at frame 0"},
            {[](TimelineDraft& d) { return nudgeClips(d, {"W"}, true); }, nullptr},
            {[](TimelineDraft& d) { return setClipEnabled(d, {}, false); },
             "no clips to enable or disable"},
            {[](TimelineDraft& d) { return insertClips(d, {insertSpec(10)}, "lk", 0); },
             "track 'lk' is locked — unlock it to edit its clips"},
        });
}

}  // namespace
}  // namespace reelmint::ops_test
