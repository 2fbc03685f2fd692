/*
 * Checks which track a clip lands on, for a single clip and for a run of captions, and which other
 * tracks count as sync-locked. The two lookups work on a TimelineDraft and return an index into
 * it, which also holds when the lookup had to add the track. In the single-clip cases the built
 * draft is compared with the base timeline it started from. Refusals arrive as OpError.
 */
#include "timeline/edit/track_choice.h"

#include <gtest/gtest.h>

#include "edit_fixture.h"
#include "timeline/model/op_error.h"

namespace reelmint {
namespace {

using test::doc;
using test::namedClip;
using test::track;

// The only z given is a1's 4, so a new lane must get 5. With two lanes here, index 2 in the cases
// below means that a lane was added.
TimelinePtr starter() {
    return doc(
        {track("v1", "video", {namedClip("V", 0, 60)}), track("a1", "audio", {}, {{"z", 4}})});
}

TEST(ResolveTrack, FindsOrCreatesTheLaneForTheClipKind) {
    struct Case {
        std::optional<std::string> id;
        const char* kind;
        std::size_t index;
        const char* trackId;
    };
    const Case cases[] = {
        {std::nullopt, "video", 0, "v1"},  // pictures default to the starter lane
        {std::nullopt, "lottie", 0, "v1"},
        {std::nullopt, "image", 0, "v1"},
        {"a1", "audio", 1, "a1"},
        {"", "audio", 2, "music"},  // an empty id is no id
        {std::nullopt, "audio", 2, "music"},
        {std::nullopt, "text", 2, "captions"},
        {"overlay", "image", 2, "overlay"},
    };
    for (const Case& c : cases) {
        // A fresh draft for each case keeps a lane added by one case from being found by the next.
        const TimelinePtr base = starter();
        TimelineDraft draft(base);
        EXPECT_EQ(resolveTrack(draft, c.id, c.kind, true), c.index) << c.kind;
        EXPECT_EQ(draft.track(c.index).id(), c.trackId);
        if (c.index == 2) {
            // A new lane sits one above the highest z, empty, and shares the other lanes.
            const TimelinePtr next = draft.build();
            EXPECT_EQ(next->tracks()[2]->toJson(), Json({{"id", c.trackId},
                                                         {"kind", trackKindFor(c.kind)},
                                                         {"z", 5},
                                                         {"clips", Json::array()}}));
            EXPECT_EQ(next->tracks()[0], base->tracks()[0]);
            EXPECT_EQ(next->tracks()[1], base->tracks()[1]);
        }
    }
}

TEST(ResolveTrack, RefusesAWrongKindAndAMissingTrackWithoutCreate) {
    // The create flag only helps with a missing track: an existing one of the wrong kind is
    // refused even when it is set. The last case gets "track 'music' not found" although a1 is an
    // audio track, because the default lane is looked up by id, not by kind.
    const std::tuple<std::optional<std::string>, const char*, bool, const char*> cases[] = {
        {"v1", "audio", true, "track 'v1' is a video track; a audio clip needs a audio track"},
        {"a1", "text", true, "track 'a1' is a audio track; a text clip needs a text track"},
        {"a1", "lottie", true, "track 'a1' is a audio track; a lottie clip needs a video track"},
        {"v7", "video", false, "track 'v7' not found"},
        {std::nullopt, "audio", false, "track 'music' not found"},
    };
    for (const auto& [id, kind, create, message] : cases) {
        TimelineDraft draft(starter());
        try {
            resolveTrack(draft, id, kind, create);
            ADD_FAILURE() << "no refusal for " << kind;
        } catch (const OpError& e) {
            EXPECT_STREQ(e.what(), message);
        }
        // A refusal must leave no trace, such as a lane added before the check failed.
        EXPECT_FALSE(draft.changed());
    }
}

TEST(ResolveCaptionTrack, PicksAFreeTextTrackElseOpensTheNextCaptionsLane) {
    // A clip filling 0 to 10 leaves the first span free, since touching at frame 10 is no overlap.
    // Clips starting at 15 or 45 fall inside a span and make their track busy.
    const std::vector<FrameSpan> spans{{10, 20}, {40, 50}};
    struct Case {
        const char* name;
        Json tracks;
        std::optional<std::string> id;
        const char* chosen;
    };
    // An id is taken whatever its track holds: in the captions3 case, captions is empty but a
    // video track, and captions2 is text but busy, so the count goes on to 3.
    const Case cases[] = {
        {"no text track", Json::array({track("v1", "video", {})}), std::nullopt, "captions"},
        {"one title on captions does not fail the run",
         Json::array({track("captions", "text", {namedClip("T", 45, 60)})}), std::nullopt,
         "captions2"},
        {"first text track that fits",
         Json::array({track("t1", "text", {namedClip("T", 0, 10)}), track("t2", "text", {})}),
         std::nullopt, "t1"},
        {"a busy one is passed over",
         Json::array({track("t1", "text", {namedClip("T", 15, 16)}), track("t2", "text", {})}),
         std::nullopt, "t2"},
        {"a locked one is passed over", Json::array({track("t1", "text", {}, {{"locked", true}})}),
         std::nullopt, "captions"},
        {"captions and captions2 taken",
         Json::array(
             {track("captions", "video", {}), track("captions2", "text", {namedClip("T", 0, 99)})}),
         std::nullopt, "captions3"},
        {"an explicit id is honoured even when busy",
         Json::array({track("t1", "text", {namedClip("T", 0, 99)})}), "t1", "t1"},
        {"an explicit new id is created", Json::array(), "subs", "subs"},
    };
    for (const Case& c : cases) {
        TimelineDraft draft(doc(c.tracks));
        const std::size_t index = resolveCaptionTrack(draft, c.id, spans);
        EXPECT_EQ(draft.track(index).id(), c.chosen) << c.name;
        EXPECT_EQ(draft.track(index).kind(), "text") << c.name;
    }

    // An explicit id is never swapped for another lane, so a wrong kind throws instead of opening
    // captions.
    TimelineDraft wrongKind(doc({track("t1", "video", {})}));
    EXPECT_THROW(resolveCaptionTrack(wrongKind, "t1", spans), OpError);
}

TEST(SyncLockedTracks, AreTheOtherTracksNotReleasedNorIgnored) {
    const TimelinePtr tl = doc({track("v1", "video", {}), track("a1", "audio", {}),
                                track("a2", "audio", {}, {{"sync_locked", false}}),
                                track("a3", "audio", {}, {{"sync_locked", true}}),
                                track("t1", "text", {}, {{"locked", true}})});
    // Track 2 is out because it sets sync_locked to false. A missing member counts as true, and
    // the locked flag on t1 plays no part.
    EXPECT_EQ(syncLockedTracks(tl->tracks(), 0), (std::vector<std::size_t>{1, 3, 4}));
    // Ignored tracks are named by id, and an id that matches no track, such as zz, has no effect.
    EXPECT_EQ(syncLockedTracks(tl->tracks(), 1, {"t1", "zz"}), (std::vector<std::size_t>{0, 3}));
}

}  // namespace
}  // namespace reelmint
