/*
 * Checks the delta between two snapshots: changed clips, runs of clips slid together, removed ids
 * and created tracks. A table of small edits is compared both with a written-out delta and with
 * the plain whole-document diff from the fixture, so the two guard each other. Null snapshots come
 * next, and random edits then hold diffTimeline to the plain diff alone.
 */
#include "timeline/commit/timeline_diff.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "commit_fixture.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::shiftClips;
using test::track;

// A clip as the delta lists it, with its track added as the last key. That position matters,
// because the table compares texts.
Json row(const std::string& id, double in, double out, const std::string& on) {
    Json c = clip(id, in, out);
    c["track"] = on;
    return c;
}

// Clips laid end to end with ids numbered from 0: lane("v1", 3) gives v1_0 at 0 to 30, v1_1 at 30
// to 60 and v1_2 at 60 to 90.
Json lane(const std::string& id, int count, int length = 30) {
    Json clips = Json::array();
    for (int i = 0; i < count; ++i)
        clips.push_back(clip(id + "_" + std::to_string(i), i * length, (i + 1) * length));
    return track(id, "video", clips);
}

TEST(DiffTimeline, ReportsWhatAnEditChangedInTheReadsVocabulary) {
    struct Case {
        const char* name;
        Json tracks;
        std::function<void(TimelineDraft&)> edit;
        Json delta;
    };
    const Case cases[] = {
        {"a retimed clip",
         Json::array({lane("v1", 3)}),
         [](TimelineDraft& d) { d.setClip(0, 1, d.track(0).clips()[1]->with("timeline_out", 50)); },
         {{"clips", {row("v1_1", 30, 50, "v1")}}}},
        {"four clips slid together are one shift rule",
         Json::array({lane("v1", 5)}),
         [](TimelineDraft& d) {
             // The rule's from_frame is the earliest start before the slide: v1_1 began at 30 and
             // now begins at 60.
             shiftClips(d, 0, {1, 2, 3, 4}, 30);
         },
         {{"shifted", {{{"track", "v1"}, {"from_frame", 30}, {"by", 30}, {"count", 4}}}}}},
        {"two slid clips are listed",
         Json::array({lane("v1", 3)}),
         [](TimelineDraft& d) {
             // Two clips are too few for a rule, while three are enough in the cases below. The
             // indices are given backwards, yet the rows come out by start.
             shiftClips(d, 0, {2, 1}, 30);
         },
         {{"clips", {row("v1_1", 60, 90, "v1"), row("v1_2", 90, 120, "v1")}}}},
        {"slides by different amounts do not group",
         Json::array({lane("v1", 4)}),
         [](TimelineDraft& d) {
             // Four clips moved, but with two per distance neither group is large enough for a
             // rule.
             shiftClips(d, 0, {0, 1}, 10);
             shiftClips(d, 0, {2, 3}, 20);
         },
         {{"clips",
           {row("v1_0", 10, 40, "v1"), row("v1_1", 40, 70, "v1"), row("v1_2", 80, 110, "v1"),
            row("v1_3", 110, 140, "v1")}}}},
        {"a slide that also changes a property is a change",
         Json::array({lane("v1", 4)}),
         [](TimelineDraft& d) {
             shiftClips(d, 0, {0, 1, 2, 3}, 5);
             // The changed volume takes v1_3 out of the group. The other three still make a rule,
             // and v1_3 is listed in full at 90 + 5 = 95.
             d.setClip(0, 3, d.track(0).clips()[3]->with("volume", 0.5));
         },
         {{"clips", {[] {
               Json c = clip("v1_3", 95, 125, {{"volume", 0.5}});
               c["track"] = "v1";
               return c;
           }()}},
          {"shifted", {{{"track", "v1"}, {"from_frame", 0}, {"by", 5}, {"count", 3}}}}}},
        {"the same clip on another track",
         Json::array({lane("a", 2), lane("b", 1)}),
         [](TimelineDraft& d) {
             // The same clip object changes tracks, so its own JSON is equal on both sides. It
             // must still be listed under its new track, and not as removed.
             const ClipPtr moved = d.track(0).clips()[1];
             d.editClips(0).pop_back();
             d.editClips(1).push_back(moved);
         },
         {{"clips", {row("a_1", 30, 60, "b")}}}},
        {"removed ids in the document's order and new tracks",
         Json::array({lane("v1", 2), lane("a1", 2)}),
         [](TimelineDraft& d) {
             // The a1 clip is erased first, but the ids are expected in the order of the earlier
             // document, where v1 comes before a1.
             d.editClips(1).erase(d.editClips(1).begin());
             d.editClips(0).erase(d.editClips(0).begin() + 1);
             d.editTracks().push_back(Track::make({{"id", "v2"}, {"kind", "video"}, {"z", 2}}, {}));
         },
         {{"removed_ids", {"v1_1", "a1_0"}}, {"created_tracks", {"v2"}}}},
        {"an equal copy is no change", Json::array({lane("v1", 2)}),
         [](TimelineDraft& d) { d.setClip(0, 0, Clip::make(d.track(0).clips()[0]->json())); },
         Json::object()},
        {"keys in another order are a change",
         Json::array({lane("v1", 1)}),
         [](TimelineDraft& d) {
             d.setClip(0, 0,
                       Clip::make({{"timeline_in", 0}, {"id", "v1_0"}, {"timeline_out", 30}}));
         },
         {{"clips",
           {{{"timeline_in", 0}, {"id", "v1_0"}, {"timeline_out", 30}, {"track", "v1"}}}}}},
        {"sorted by track id, then start; shift rules too",
         Json::array({lane("b", 4), lane("a", 4)}),
         [](TimelineDraft& d) {
             // Track 0 is "b" and track 1 is "a", so both lists must come out against the
             // document's order. The rules keep the starts from before the slide: 0 for a_0 and 30
             // for b_1.
             shiftClips(d, 0, {1, 2, 3}, 15);
             shiftClips(d, 1, {0, 1, 2}, 60);
             d.setClip(0, 0, d.track(0).clips()[0]->with("timeline_out", 10));
             d.setClip(1, 3, d.track(1).clips()[3]->with("timeline_out", 100));
         },
         {{"clips", {row("a_3", 90, 100, "a"), row("b_0", 0, 10, "b")}},
          {"shifted",
           {{{"track", "a"}, {"from_frame", 0}, {"by", 60}, {"count", 3}},
            {{"track", "b"}, {"from_frame", 30}, {"by", 15}, {"count", 3}}}}}},
        {"at most 30 clips, with a note", Json::array({lane("v1", 35)}),
         [](TimelineDraft& d) {
             for (std::size_t i = 0; i < 35; ++i)
                 d.setClip(0, i, d.track(0).clips()[i]->with("volume", 0.5));
         },
         Json::object()},
    };
    for (const Case& c : cases) {
        const TimelinePtr before = doc(c.tracks);
        TimelineDraft draft(before);
        c.edit(draft);
        const TimelinePtr after = draft.build();
        const Json delta = diffTimeline(before, after).toJson();
        // Comparing texts makes key order part of the check, as the reordered-keys case needs.
        EXPECT_EQ(toJsonText(delta, 0),
                  toJsonText(test::referenceDiff(before->toJson(), after->toJson()), 0))
            << c.name;
        // This case has no written-out delta; its empty object is a filler. The limit keeps the 30
        // earliest clips, v1_0 to v1_29, and the note gives the full count of 35.
        if (std::string(c.name) == "at most 30 clips, with a note") {
            EXPECT_EQ(delta["clips"].size(), 30u);
            EXPECT_EQ(delta["clips"][29]["id"], "v1_29");
            EXPECT_EQ(delta["clips_note"],
                      "showing 30 of 35 changed clips — re-read get_timeline for the rest");
            continue;
        }
        EXPECT_EQ(toJsonText(delta, 0), toJsonText(c.delta, 0)) << c.name;
    }
}

TEST(DiffTimeline, NullSnapshotsReadAsEmptyDocuments) {
    const TimelinePtr one = doc(Json::array({lane("v1", 1)}));
    EXPECT_EQ(diffTimeline(nullptr, one).toJson(),
              Json({{"clips", {row("v1_0", 0, 30, "v1")}}, {"created_tracks", {"v1"}}}));
    // With nothing after, the clip is reported as removed, but the track that went with it gets no
    // entry of its own.
    EXPECT_EQ(diffTimeline(one, nullptr).toJson(), Json({{"removed_ids", {"v1_0"}}}));
}

// The fast diff looks only where the two snapshots' nodes differ; it must read exactly as
// the whole-document comparison does, duplicates and moves between tracks included.
TEST(DiffTimeline, MatchesTheWholeDocumentComparisonOnRandomEdits) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        std::vector<TimelinePtr> history{test::randomDoc(rng)};
        for (int step = 0; step < 40; ++step) {
            TimelineDraft draft(history.back());
            const int edits = std::uniform_int_distribution<int>(1, 3)(rng);
            for (int e = 0; e < edits; ++e) test::randomEdit(draft, rng);
            history.push_back(draft.build());
            // Looks back one to four snapshots in turn, so the diff also spans several rounds of
            // edits: step 5 gives 5 % 4 + 1 = 2. The minimum keeps the index from going before the
            // first snapshot.
            const std::size_t back = std::min<std::size_t>(history.size() - 1, step % 4 + 1);
            // These references point into the vector, so they are taken after this step's
            // push_back, which may move its elements.
            const TimelinePtr& before = history[history.size() - 1 - back];
            const TimelinePtr& after = history.back();
            ASSERT_EQ(toJsonText(diffTimeline(before, after).toJson(), 0),
                      toJsonText(test::referenceDiff(before->toJson(), after->toJson()), 0))
                << "seed " << seed << " step " << step;
        }
    }
}

}  // namespace
}  // namespace reelmint
