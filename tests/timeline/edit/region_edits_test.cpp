/*
 * Drives the ripple, clear and clone-insert edits through tables of small documents and compares
 * the outcome as short text per track. Each case builds a base document, opens a draft on it,
 * applies one edit lambda and then builds the next document, unless the edit throws. Ripples take
 * the anchor track by index plus a list of sync-locked track indices, which is worked out from the
 * draft just before the edit. Clearing takes no such list, because it moves nothing in time.
 */
#include "timeline/edit/region_edits.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "edit_fixture.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/track_choice.h"
#include "timeline/model/op_error.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {
namespace {

using test::doc;
using test::lanes;
using test::namedClip;
using test::track;

using Lanes = std::map<std::string, std::string>;

// One row of a table: starting tracks, the edit to apply, and either the resulting lanes or the
// exact refusal text. Lambdas get a draft and name the anchor track by its position in the array,
// so reordering the tracks changes which one is edited.
struct Case {
    const char* name;
    Json tracks;
    std::function<void(TimelineDraft&)> edit;
    // Keyed by track id. A value such as "V[0,30)g1" gives clip name, half-open frame range and
    // link group. Group numbers are labels within one result, not ids: a lone surviving lg_2 still
    // prints as g1.
    Lanes expected;  // checked when no refusal is expected
    // Null means the edit must succeed. Otherwise the whole message has to match, so rewording an
    // error breaks these rows.
    const char* refusal = nullptr;
};

// Runs each case on its own document: the result's lanes (or the refusal), clips and
// tracks the edit did not change still shared, and the published base never touched.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelinePtr base = doc(c.tracks);
        // Taken as text before the edit, because a change made in place would show through the
        // same base pointer and compare equal to itself.
        const std::string baseText = serializeTimeline(*base);
        TimelineDraft draft(base);
        try {
            c.edit(draft);
            // Reached only when the edit returned normally. The failure is non-fatal, so the lanes
            // are still compared and show what the edit did instead of refusing.
            if (c.refusal != nullptr) ADD_FAILURE() << "expected: " << c.refusal;
        } catch (const OpError& e) {
            if (c.refusal == nullptr)
                ADD_FAILURE() << "refused: " << e.what();
            else
                EXPECT_STREQ(e.what(), c.refusal);
            // A refused draft is never built, so there is no next document to compare. The loop
            // goes on with the following row.
            continue;
        }
        const TimelinePtr next = draft.build();
        EXPECT_EQ(lanes(next), c.expected);
        // Equal lanes would also come from copying the whole document, so sharing between base and
        // next needs its own check.
        test::expectUntouchedShared(base, next);
        EXPECT_EQ(serializeTimeline(*base), baseText);
    }
}

// Turns a track id into the index the edit functions take. The lookup result is dereferenced
// unchecked, so the id must exist in the draft.
std::size_t at(TimelineDraft& d, const char* id) {
    return *findTrack(d.tracks(), id);
}

// Gives the indices of the tracks that follow a ripple on the anchor. It is evaluated as a call
// argument, so the list is complete before the edit starts changing the draft. Ids in ignore are
// left out, which lets a track that cannot absorb the ripple stay in place.
std::vector<std::size_t> sync(TimelineDraft& d, const char* anchor,
                              std::vector<std::string> ignore = {}) {
    return syncLockedTracks(d.tracks(), at(d, anchor), ignore);
}

// Takes extra by value, so adding the group never alters the caller's object. Clips on different
// tracks become partners simply by carrying the same group string.
Json linked(const char* group, Json extra = Json::object()) {
    extra["link_group"] = group;
    return extra;
}

// Takes a track out of the sync set. Tracks without this key do follow the ripple, as a1 shows in
// the first case below. Its clips can still move or split when a linked partner does.
const Json RELEASED = {{"sync_locked", false}};
// Has two effects: a locked track is passed over when it would merely follow a ripple, but the
// edit is refused when a clip on it has to change, for instance as a linked partner.
const Json LOCKED = {{"locked", true}};

// Clips starting at or after the gap move by its length. Only a straddler on the anchor, or a
// partner of one, is split: with 60 frames opened at 30, V[0,90) leaves [0,30) and its rest
// [30,90) lands at [90,150). Partners move even if they start before the gap, so M[10,300) shifts
// by 15 to [25,315), once, though two of its partners move as well.
TEST(RippleOpenGap, SplitsTheAnchorAndPushesLaterClipsAndTheirPartners) {
    run({
        {"insert 60 at 30: the straddler splits, a sync-locked clip moves",
         Json::array({track("v1", "video", {namedClip("V", 0, 90)}),
                      track("a1", "audio", {namedClip("A", 40, 70)}),
                      track("a2", "audio", {namedClip("R", 40, 70)}, RELEASED)}),
         [](TimelineDraft& d) { rippleOpenGap(d, 0, 30, 60, sync(d, "v1")); },
         {{"v1", "V[0,30) V[90,150)"}, {"a1", "A[100,130)"}, {"a2", "R[40,70)"}}},
        {"a linked pair splits on both tracks; the right halves share a new group",
         Json::array({track("v1", "video", {namedClip("V", 0, 100, linked("lg_1"))}),
                      track("a1", "audio", {namedClip("A", 0, 100, linked("lg_1"))}, RELEASED)}),
         [](TimelineDraft& d) { rippleOpenGap(d, 0, 40, 20, sync(d, "v1")); },
         {{"v1", "V[0,40)g1 V[60,120)g2"}, {"a1", "A[0,40)g1 A[60,120)g2"}}},
        {"a sync-track straddler is neither split nor moved",
         Json::array({track("v1", "video", {namedClip("V", 50, 60)}),
                      track("a1", "audio", {namedClip("A", 20, 50), namedClip("B", 50, 60)})}),
         [](TimelineDraft& d) { rippleOpenGap(d, 0, 30, 10, sync(d, "v1")); },
         {{"v1", "V[60,70)"}, {"a1", "A[20,50) B[60,70)"}}},
        {"a partner rides along from a released track, and moves once",
         Json::array(
             {track("v1", "video", {namedClip("V", 50, 80, linked("lg_1"))}),
              track("a1", "audio", {namedClip("A", 50, 80, linked("lg_1"))}),
              track("music", "audio", {namedClip("M", 10, 300, linked("lg_1"))}, RELEASED)}),
         [](TimelineDraft& d) { rippleOpenGap(d, 0, 40, 15, sync(d, "v1")); },
         {{"v1", "V[65,95)g1"}, {"a1", "A[65,95)g1"}, {"music", "M[25,315)g1"}}},
        {"a clip starting exactly at the gap moves; one ending there stays",
         Json::array({track("v1", "video", {namedClip("A", 0, 30), namedClip("B", 30, 60)})}),
         [](TimelineDraft& d) { rippleOpenGap(d, 0, 30, 5); },
         {{"v1", "A[0,30) B[35,65)"}}},
        {"a locked sync-locked track keeps its place",
         Json::array({track("v1", "video", {namedClip("V", 50, 60)}),
                      track("a1", "audio", {namedClip("A", 50, 60)}, LOCKED)}),
         [](TimelineDraft& d) { rippleOpenGap(d, 0, 0, 10, sync(d, "v1")); },
         {{"v1", "V[60,70)"}, {"a1", "A[50,60)"}}},
        {"a partner on a locked track refuses",
         Json::array({track("v1", "video", {namedClip("V", 50, 60, linked("lg_1"))}),
                      track("a1", "audio", {namedClip("A", 50, 60, linked("lg_1"))}, LOCKED)}),
         [](TimelineDraft& d) { rippleOpenGap(d, 0, 0, 10, sync(d, "v1")); },
         {},
         "track 'a1' is locked — unlock it to edit its clips"},
        {"nothing after the gap: nothing changes",
         Json::array({track("v1", "video", {namedClip("V", 0, 30)}), track("a1", "audio", {})}),
         [](TimelineDraft& d) { rippleOpenGap(d, 0, 30, 10, sync(d, "v1")); },
         {{"v1", "V[0,30)"}, {"a1", ""}}},
    });
}

// Removing [20,50) from V[0,100) keeps [0,20) and pulls the tail [50,100) back by 30 to [20,70). A
// sync track is shifted, not cut, so it needs room: B at 60 would land at 30, inside A[0,40), and
// the edit is refused. B at 90 lands at 60, just where A[40,60) ends, and half-open ranges that
// touch do not overlap.
TEST(RippleDeleteRange, RemovesTheMaterialAndClosesTheGap) {
    run({
        {"across a linked pair: both halves stay linked, the right pair under a new group",
         Json::array({track("v1", "video", {namedClip("V", 0, 100, linked("lg_1"))}),
                      track("a1", "audio", {namedClip("A", 0, 100, linked("lg_1"))})}),
         [](TimelineDraft& d) { rippleDeleteRange(d, 0, 20, 50, sync(d, "v1")); },
         {{"v1", "V[0,20)g1 V[20,70)g2"}, {"a1", "A[0,20)g1 A[20,70)g2"}}},
        {"inside clips go with their whole group, later ones close up",
         Json::array({track("v1", "video",
                            {namedClip("A", 0, 30), namedClip("B", 30, 50, linked("lg_1")),
                             namedClip("C", 50, 80)}),
                      track("a1", "audio",
                            {namedClip("X", 30, 50, linked("lg_1")), namedClip("Y", 60, 70)}),
                      track("t1", "text", {namedClip("T", 35, 45, linked("lg_1"))}, RELEASED)}),
         [](TimelineDraft& d) { rippleDeleteRange(d, 0, 30, 50, sync(d, "v1")); },
         {{"v1", "A[0,30) C[30,60)"}, {"a1", "Y[40,50)"}, {"t1", ""}}},
        {"a clip spanning the range keeps its head and tail",
         Json::array({track("v1", "video", {namedClip("V", 0, 100)})}),
         [](TimelineDraft& d) { rippleDeleteRange(d, 0, 20, 50); },
         {{"v1", "V[0,20) V[20,70)"}}},
        {"a sync track that cannot absorb the ripple refuses the whole edit",
         Json::array({track("v1", "video", {namedClip("V", 0, 100)}),
                      track("a1", "audio", {namedClip("A", 0, 40), namedClip("B", 60, 90)})}),
         [](TimelineDraft& d) { rippleDeleteRange(d, 0, 20, 50, sync(d, "v1")); },
         {},
         "sync-locked track 'a1' can't absorb the 30-frame ripple (its clips would overlap); "
         "pass 'a1' in ignore_sync_locked_tracks to leave it in place"},
        {"the same track ignored stays in place",
         Json::array({track("v1", "video", {namedClip("V", 0, 100)}),
                      track("a1", "audio", {namedClip("A", 0, 40), namedClip("B", 60, 90)})}),
         [](TimelineDraft& d) { rippleDeleteRange(d, 0, 20, 50, sync(d, "v1", {"a1"})); },
         {{"v1", "V[0,20) V[20,70)"}, {"a1", "A[0,40) B[60,90)"}}},
        {"a sync track with room shifts along, its straddler untouched",
         Json::array({track("v1", "video", {namedClip("V", 0, 100)}),
                      track("a1", "audio", {namedClip("A", 40, 60), namedClip("B", 90, 99)})}),
         [](TimelineDraft& d) { rippleDeleteRange(d, 0, 20, 50, sync(d, "v1")); },
         {{"v1", "V[0,20) V[20,70)"}, {"a1", "A[40,60) B[60,69)"}}},
        {"a released track stays, except for partners",
         Json::array(
             {track("v1", "video", {namedClip("V", 60, 90, linked("lg_1"))}),
              track("a1", "audio", {namedClip("A", 60, 90, linked("lg_1")), namedClip("B", 95, 99)},
                    RELEASED)}),
         [](TimelineDraft& d) { rippleDeleteRange(d, 0, 10, 40, sync(d, "v1")); },
         {{"v1", "V[30,60)g1"}, {"a1", "A[30,60)g1 B[95,99)"}}},
        {"a group member on a locked track refuses",
         Json::array({track("v1", "video", {namedClip("V", 20, 40, linked("lg_1"))}),
                      track("a1", "audio", {namedClip("A", 20, 40, linked("lg_1"))}, LOCKED)}),
         [](TimelineDraft& d) { rippleDeleteRange(d, 0, 20, 40, sync(d, "v1")); },
         {},
         "track 'a1' is locked — unlock it to edit its clips"},
        {"an empty or inverted range does nothing",
         Json::array({track("v1", "video", {namedClip("V", 0, 100)})}),
         [](TimelineDraft& d) {
             // Start equal to end, then start after end. Neither may mark the draft as changed,
             // which equal lanes alone would not prove.
             rippleDeleteRange(d, 0, 50, 50);
             rippleDeleteRange(d, 0, 60, 20);
             EXPECT_FALSE(d.changed());
         },
         {{"v1", "V[0,100)"}}},
    });
}

// Frames are cleared on the given track alone and nothing closes up: clearing [30,60) trims
// B[20,40) to [20,30) and C[40,70) to [60,70), while X[25,35) on the other track stays. Links are
// the exception. Once a clip is cut or removed, its partners elsewhere lose their group, and that
// counts as an edit, so a partner on a locked track refuses the clear.
TEST(ClearRegion, EmptiesTheRangeOnOneTrackAndUnlinksWhatItBreaks) {
    run({
        {"overwriting half of a linked pair unlinks the other half",
         Json::array({track("v1", "video", {namedClip("V", 0, 90, linked("lg_1"))}),
                      track("a1", "audio", {namedClip("A", 0, 90, linked("lg_1"))})}),
         [](TimelineDraft& d) { clearRegion(d, 1, 30, 60); },
         {{"v1", "V[0,90)"}, {"a1", "A[0,30) A[60,90)"}}},
        {"inside clips are removed, boundary clips trimmed, nothing shifts",
         Json::array({track("v1", "video",
                            {namedClip("A", 0, 20), namedClip("B", 20, 40), namedClip("C", 40, 70),
                             namedClip("D", 70, 99)}),
                      track("a1", "audio", {namedClip("X", 25, 35)})}),
         [](TimelineDraft& d) { clearRegion(d, 0, 30, 60); },
         {{"v1", "A[0,20) B[20,30) C[60,70) D[70,99)"}, {"a1", "X[25,35)"}}},
        {"a removed clip's partners lose the link but stay",
         Json::array({track("v1", "video",
                            {namedClip("V", 30, 40, linked("lg_1")),
                             namedClip("W", 50, 60, linked("lg_2"))}),
                      track("a1", "audio",
                            {namedClip("A", 30, 40, linked("lg_1")),
                             namedClip("B", 50, 60, linked("lg_2"))})}),
         [](TimelineDraft& d) { clearRegion(d, 0, 30, 45); },
         {{"v1", "W[50,60)g1"}, {"a1", "A[30,40) B[50,60)g1"}}},
        {"unlinking a partner on a locked track refuses",
         Json::array({track("v1", "video", {namedClip("V", 0, 90, linked("lg_1"))}, LOCKED),
                      track("a1", "audio", {namedClip("A", 0, 90, linked("lg_1"))})}),
         [](TimelineDraft& d) { clearRegion(d, 1, 30, 60); },
         {},
         "track 'v1' is locked — unlock it to edit its clips"},
        {"a clear over empty space changes nothing",
         Json::array({track("v1", "video", {namedClip("V", 0, 10)})}),
         [](TimelineDraft& d) {
             // The first range lies past the clip's end at 10 and the second is inverted. Both
             // must leave the draft unmarked.
             clearRegion(d, 0, 20, 40);
             clearRegion(d, 0, 40, 20);
             EXPECT_FALSE(d.changed());
         },
         {{"v1", "V[0,10)"}}},
    });
}

// The gap is as long as the clip, with a minimum of one frame: a 30-frame copy at 40 pushes B from
// 40 to 70, and the empty Z[5,5) takes [0,1) and pushes B by 1. A[10,40) on the sync track starts
// before the gap, so it stays.
TEST(InsertClipClone, OpensAGapAndFillsItWithAStandaloneCopy) {
    const Json source =
        namedClip("V", 10, 40,
                  {{"source_in", 5}, {"source_out", 35}, {"link_group", "lg_1"}, {"opacity", 0.5}});
    const Json doc1 = Json::array({track("v1", "video", {source, namedClip("B", 40, 70)}),
                                   track("a1", "audio", {namedClip("A", 10, 40, linked("lg_1"))})});
    // Declared outside the table so that the clone's properties, which the lanes do not show, can
    // be checked once the cases have run.
    ClipPtr copy;
    run({
        {"duplicate in place after the clip",
         doc1,
         [&](TimelineDraft& d) {
             // Holds its own pointer to the clip, since the insert rearranges the list that this
             // element sits in.
             const ClipPtr original = d.track(0).clips()[0];
             copy = insertClipClone(d, 0, original, 40, sync(d, "v1"));
         },
         {{"v1", "V[10,40)g1 V[40,70) B[70,100)"}, {"a1", "A[10,40)g1"}}},
        {"a zero-length clip still gets one frame",
         Json::array({track("v1", "video", {namedClip("B", 0, 30)})}),
         [](TimelineDraft& d) { insertClipClone(d, 0, Clip::make(namedClip("Z", 5, 5)), 0); },
         {{"v1", "Z[0,1) B[1,31)"}}},
        {"onto a locked track refuses",
         Json::array({track("v1", "video", {}, LOCKED)}),
         [](TimelineDraft& d) { insertClipClone(d, 0, Clip::make(namedClip("Z", 0, 5)), 0); },
         {},
         "track 'v1' is locked — unlock it to edit its clips"},
    });
    // Stops the test here if the first case threw before assigning the copy. The lines below would
    // otherwise dereference null.
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->id().starts_with("clip_"));
    // With the group kept, the clone would be a partner of V and A, and later ripples would drag
    // them along together.
    EXPECT_FALSE(copy->find("link_group"));
    // The clone starts at 40 instead of 10 on the timeline, yet plays the same source frames. Only
    // its place and its link differ, not its look.
    EXPECT_EQ(copy->json()["source_in"], 5);
    EXPECT_EQ(copy->json()["opacity"], 0.5);
}

}  // namespace
}  // namespace reelmint
