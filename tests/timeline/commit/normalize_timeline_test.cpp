/*
 * Checks the pass that settles a timeline after a change: it fills in z, orders clips, derives
 * source ends, makes linked clips follow their lead and clamps knobs, returning a note for each
 * clamp seen here. The first tests run normalizeTimeline over whole documents. The later ones run
 * detail::normalizeEdit, which takes the snapshot from before the edit and a draft of the edited
 * one, and hold it to the whole pass. That shortcut relies on the earlier snapshot being
 * normalised already, so those tests normalise their starting document first.
 */
#include "timeline/commit/normalize_timeline.h"

#include <gtest/gtest.h>

#include <random>

#include "commit_fixture.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::media;
using test::track;

std::vector<std::string> idsOf(const Track& t) {
    std::vector<std::string> ids;
    for (const ClipPtr& c : t.clips()) ids.push_back(c->id());
    return ids;
}

// A missing z becomes the track's index, so t1 gets 1, while v1 keeps its own 7. Clips sort by
// start alone, with ties left in their old order: "first" (30 to 40) stays ahead of "second" (30
// to 35) although it ends later. A start that is not a number sorts as 0, which puts "no_start"
// level with "zero" and, being listed earlier, before it.
TEST(NormalizeTimeline, FillsZAndOrdersClipsStably) {
    TimelinePtr timeline = Timeline::fromJson(
        {{"units", "frames"},
         {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
         {"tracks",
          {{{"id", "v1"}, {"kind", "video"}, {"z", 7}, {"clips", Json::array()}},
           {{"id", "t1"},
            {"kind", "text"},
            {"clips",
             {clip("late", 90, 100), clip("first", 30, 40), clip("second", 30, 35),
              clip("no_start", 0, 10, {{"timeline_in", "00:01"}}), clip("zero", 0, 5)}}}}}});
    const std::vector<std::string> notes = normalizeTimeline(timeline);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(timeline->tracks()[0]->toJson()["z"], 7);
    EXPECT_EQ(timeline->tracks()[1]->toJson()["z"], 1);
    EXPECT_EQ(idsOf(*timeline->tracks()[1]),
              (std::vector<std::string>{"no_start", "zero", "first", "second", "late"}));
}

TEST(NormalizeTimeline, DerivesSourceEndsFromSpanAndSpeed) {
    struct Case {
        const char* name;
        Json clip;
        Json sourceOut;  // null: left as it was
    };
    // The end is source_in plus span times speed, whatever source_out held before: 10 + 60 * 2 =
    // 130 at speed 2, and 5 * 1.5 = 7.5 is stored as 8. Looping or stretched clips, and clips
    // whose source_in is missing or not a number, are left as they were.
    const Case cases[] = {
        {"speed 1", media("c", "m.mp4", 0, 60, {{"source_in", 10}, {"source_out", 5}}), 70},
        {"speed 2", media("c", "m.mp4", 0, 60, {{"source_in", 10}, {"speed", 2}}), 130},
        {"speed 0 reads as 1", media("c", "m.mp4", 0, 60, {{"speed", 0}}), 60},
        {"halves round up", media("c", "m.mp4", 0, 5, {{"speed", 1.5}}), 8},
        {"looping clips keep theirs",
         media("c", "m.mp4", 0, 60, {{"loop", true}, {"source_out", 9}}), 9},
        {"stretched clips keep theirs",
         media("c", "m.mp4", 0, 60, {{"stretch", true}, {"source_out", 9}}), 9},
        {"no numeric source_in",
         media("c", "m.mp4", 0, 60, {{"source_in", "0"}, {"source_out", 9}}), 9},
        {"no source window", clip("c", 0, 60), nullptr},
    };
    for (const Case& c : cases) {
        TimelinePtr timeline = doc(Json::array({track("v1", "video", {c.clip})}));
        normalizeTimeline(timeline);
        const Json& stored = timeline->tracks()[0]->clips()[0]->json();
        if (c.sourceOut.is_null())
            EXPECT_FALSE(stored.contains("source_out")) << c.name;
        else
            EXPECT_EQ(stored["source_out"], c.sourceOut) << c.name;
    }
}

TEST(NormalizeTimeline, KeepsLinksAndClampsWithNotesThenIsAFixedPoint) {
    TimelinePtr timeline = doc(Json::array(
        {track("v1", "video",
               {media("V", "m.mp4", 0, 100,
                      {{"speed", 2}, {"link_group", "lg_1"}, {"opacity", 1.4}})}),
         track("a1", "audio",
               {media("A", "m.mp4", 10, 60,
                      {{"kind", "audio"}, {"link_group", "lg_1"}, {"fade", {{"in", 200}}}})})}));
    const std::vector<std::string> notes = normalizeTimeline(timeline);
    // V leads, so A takes its length and speed before the fade is clamped. A then runs from 10 to
    // 110, and its fade-in is cut to that new length of 100, not to the 50 frames it had. Its
    // source end follows as 100 * 2 = 200.
    EXPECT_EQ(notes, (std::vector<std::string>{"v1.clips[0]: opacity 1.4->1",
                                               "a1.clips[0]: fade.in 200->100"}));
    const Json partner = timeline->tracks()[1]->clips()[0]->json();
    EXPECT_EQ(partner["timeline_out"], 110);
    EXPECT_EQ(partner["speed"], 2);
    EXPECT_EQ(partner["source_out"], 200);

    const TimelinePtr settled = timeline;
    EXPECT_TRUE(normalizeTimeline(timeline).empty());
    // The pointers are compared: a pass with nothing to change hands back the same snapshot, not
    // an equal copy.
    EXPECT_EQ(timeline, settled);
}

// After an edit of a normalised snapshot only what the edit reached is normalised; the
// result must be the document the whole pass gives, notes included.
TEST(NormalizeTimeline, AnEditsOwnPassEqualsTheWholePass) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        // The seed fixes both the document and the edits, so the seed and step printed on failure
        // are enough to replay a case with the same standard library.
        std::mt19937 rng(seed);
        TimelinePtr current = test::randomDoc(rng);
        normalizeTimeline(current);
        for (int step = 0; step < 40; ++step) {
            TimelineDraft edit(current);
            const int edits = std::uniform_int_distribution<int>(1, 3)(rng);
            for (int e = 0; e < edits; ++e) test::randomEdit(edit, rng);
            const TimelinePtr edited = edit.build();

            TimelineDraft draft(edited);
            // Both passes start from the same edited snapshot; the one under test also gets the
            // snapshot before the edit, to find what was reached.
            const std::vector<std::string> notes = detail::normalizeEdit(*current, draft);
            const TimelinePtr incremental = draft.build();
            TimelinePtr whole = edited;
            const std::vector<std::string> wholeNotes = normalizeTimeline(whole);

            ASSERT_EQ(toJsonText(incremental->toJson(), 0), toJsonText(whole->toJson(), 0))
                << "seed " << seed << " step " << step;
            ASSERT_EQ(notes, wholeNotes) << "seed " << seed << " step " << step;
            // Tracks the edit did not reach stay the very same nodes.
            for (std::size_t t = 0; t < edited->tracks().size() && t < current->tracks().size();
                 ++t) {
                // Sharing the node before the pass is not enough to expect it afterwards, since a
                // clip on an untouched track may still have to follow a lead elsewhere. The whole
                // pass decides whether the track's content should have stayed.
                if (edited->tracks()[t] == current->tracks()[t] &&
                    whole->tracks()[t]->toJson() == current->tracks()[t]->toJson()) {
                    ASSERT_EQ(incremental->tracks()[t], current->tracks()[t]);
                }
            }
            // The incremental result becomes the next baseline, which keeps the baseline
            // normalised and lets a slip carry into later steps.
            current = incremental;
        }
    }
}

// A partner on a track the edit never touched still follows its lead, and a group whose
// lead was removed, alone or with its whole track, gets a new one.
TEST(NormalizeTimeline, AnEditsOwnPassReachesPartnersOnOtherTracks) {
    const auto sound = [](const char* id, const char* ref, double in, double out,
                          const char* group) {
        return media(id, ref, in, out, {{"kind", "audio"}, {"link_group", group}});
    };
    const TimelinePtr base = doc(Json::array(
        {track("v1", "video", {media("V", "m.mp4", 0, 60, {{"link_group", "lg_1"}})}),
         track("a1", "audio",
               {sound("A", "m.mp4", 0, 60, "lg_1"), sound("B", "m.mp4", 100, 130, "lg_1")}),
         track("a2", "audio",
               {sound("C", "x.mp4", 0, 30, "lg_2"), sound("D", "n.mp4", 40, 50, "lg_2"),
                sound("E", "n.mp4", 80, 100, "lg_2"), sound("F", "k.mp4", 200, 210, "lg_3"),
                sound("G", "k.mp4", 220, 240, "lg_3")}),
         track("v9", "video", {media("L", "x.mp4", 0, 30, {{"link_group", "lg_3"}})})}));
    TimelinePtr current = base;
    normalizeTimeline(current);
    const auto endOf = [](const TimelinePtr& t, std::size_t track, std::size_t clip) {
        return t->tracks()[track]->clips()[clip]->json()["timeline_out"];
    };
    // B takes V's 60 frames and ends at 100 + 60 = 160. E and G keep their own ends, because the
    // leads C and L play another source than they do.
    ASSERT_EQ(endOf(current, 1, 1), 160);
    ASSERT_EQ(endOf(current, 2, 2), 100);
    ASSERT_EQ(endOf(current, 2, 4), 240);

    TimelineDraft draft(current);
    // V now spans 90 frames, C goes from the front of a2, and v9 goes with L on it. Track a1 is
    // not edited at all.
    draft.setClip(0, 0, draft.track(0).clips()[0]->with("timeline_out", 90));
    draft.editClips(2).erase(draft.editClips(2).begin());
    draft.editTracks().pop_back();
    detail::normalizeEdit(*current, draft);
    const TimelinePtr next = draft.build();
    EXPECT_EQ(endOf(next, 1, 0), 90);
    EXPECT_EQ(endOf(next, 1, 1), 190);
    // D leads lg_2 with C gone, F leads lg_3 with v9 gone; each partner shares its source.
    EXPECT_EQ(endOf(next, 2, 1), 90);
    // With C gone the clips of a2 move down one place, so index 1 is E and index 3 is G. Both take
    // their new lead's 10 frames: 80 + 10 = 90 and 220 + 10 = 230.
    EXPECT_EQ(endOf(next, 2, 3), 230);
}

}  // namespace
}  // namespace reelmint
