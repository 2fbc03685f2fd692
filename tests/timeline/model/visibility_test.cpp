/*
 * Checks which tracks of a timeline are drawn, sounded and written to the output, and how one clip
 * can be silenced without touching the rest. Small builders assemble a timeline from JSON, with at
 * most one clip per lane, and the tests override the keys that matter. Track lists are compared
 * through their ids, in order. Suppression and the gate's admits match objects by identity, so
 * those tests take their clips and tracks from the timeline itself instead of rebuilding them.
 */
#include "timeline/model/visibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timeline/model/timeline_file.h"

namespace reelmint {
namespace {

Json clipOf(const char* kind) {
    return {{"kind", kind}, {"timeline_in", 0}, {"timeline_out", 30}};
}

// A track holding one clip of `clipKind` (none when null), with extra keys.
Json lane(const char* id, const char* kind, const char* clipKind, Json extra = Json::object()) {
    // With z 0 as the starting value, lanes that set no z of their own tie, and their ids decide
    // the drawing order.
    Json track = {{"id", id}, {"kind", kind}, {"z", 0}, {"clips", Json::array()}};
    if (clipKind != nullptr) track["clips"].push_back(clipOf(clipKind));
    // The merge comes last so that a key in `extra` replaces the default: {"z", 2} overwrites the
    // 0 set above.
    track.update(extra);
    return track;
}

// Tracks keep the order given here, which lets the tests pick one out by its index in tracks().
TimelinePtr timelineOf(std::vector<Json> tracks) {
    return Timeline::fromJson({{"units", "frames"}, {"tracks", tracks}});
}

std::vector<std::string> ids(const std::vector<TrackPtr>& tracks) {
    std::vector<std::string> out;
    for (const TrackPtr& track : tracks) out.push_back(track->id());
    return out;
}

using Ids = std::vector<std::string>;

// The flag counts when it is the JSON boolean true. The string "true", the number 1 and null all
// leave the clip playing.
TEST(ClipPlays, OnlyAnExplicitTrueDisables) {
    const std::pair<Json, bool> cases[] = {
        {Json::object(), true},        {{{"disabled", true}}, false},
        {{{"disabled", false}}, true}, {{{"disabled", "true"}}, true},
        {{{"disabled", 1}}, true},     {{{"disabled", nullptr}}, true},
    };
    for (const auto& [json, plays] : cases) {
        SCOPED_TRACE(json.dump());
        EXPECT_EQ(clipPlays(Clip(json)), plays);
    }
}

TEST(SuppressClip, DisablesOneClipOnACopyAndSharesTheRest) {
    const TimelinePtr base =
        timelineOf({lane("v1", "video", "video"), lane("a1", "audio", "audio")});
    // Taken before the call, so the comparison below would reveal a write into the shared
    // original.
    const std::string baseText = serializeTimeline(*base);
    // The target has to be the object held by `base`, because suppressClip finds it by address and
    // not by content.
    const ClipPtr target = base->tracks()[1]->clips()[0];

    const TimelinePtr copy = suppressClip(base, *target);
    ASSERT_NE(copy, base);
    EXPECT_FALSE(clipPlays(*copy->tracks()[1]->clips()[0]));
    // This compares pointers: the untouched v1 track is the same object in both timelines, not an
    // equal copy.
    EXPECT_EQ(copy->tracks()[0], base->tracks()[0]);
    EXPECT_EQ(serializeTimeline(*base), baseText);  // the original still plays it

    // A clip from elsewhere, even an equal one, is not in this timeline.
    const Clip lookalike(target->json());
    // When nothing changes, the pointer passed in comes back, so a caller can detect a no-op by
    // comparing pointers.
    EXPECT_EQ(suppressClip(base, lookalike), base);
    // Suppressing what no longer plays changes nothing.
    EXPECT_EQ(suppressClip(copy, *copy->tracks()[1]->clips()[0]), copy);
}

TEST(VisibleTracks, DrawsNonEmptyShownTracksInZThenIdOrder) {
    // Expected order: a1 at z -1, t1 at 0, v1 and v2 tied at 1 and settled by id, then v3 at 2.
    // With z -5, v0 would lead the list if empty tracks were not dropped.
    const TimelinePtr timeline = timelineOf({
        lane("v3", "video", "video", {{"z", 2}}), lane("v2", "video", "video", {{"z", 1}}),
        lane("v1", "video", "video", {{"z", 1}}),
        lane("t1", "text", "text", {{"z", "top"}}),  // not a number: z 0
        lane("v0", "video", nullptr, {{"z", -5}}),   // empty
        lane("v9", "video", "video", {{"hidden", true}}),
        lane("a1", "audio", "audio", {{"z", -1}}),  // audio lanes are drawable too
    });
    EXPECT_EQ(ids(visibleTracks(*timeline)), (Ids{"a1", "t1", "v1", "v2", "v3"}));
}

// Equal z falls back to string order in UTF-16 code units: U+1F600 is the surrogate pair
// D83D DE00 and so sorts before U+FF5E, although its UTF-8 bytes sort after.
TEST(VisibleTracks, EqualZOrdersIdsByCodeUnits) {
    // All four lanes have z 0, so the ids alone decide. Their first code units are 005A, 00E9,
    // D83D and FF5E, and the list is given in another order so that keeping it as it is would
    // fail.
    const TimelinePtr timeline = timelineOf({
        lane("\uFF5E", "video", "video"),
        lane("\U0001F600", "video", "video"),
        lane("Z", "video", "video"),
        lane("\u00E9", "video", "video"),
    });
    EXPECT_EQ(ids(visibleTracks(*timeline)), (Ids{"Z", "\u00E9", "\U0001F600", "\uFF5E"}));
}

// Solo narrows the lanes of its own kind, and a soloed lane counts only if it could draw itself: a
// hidden or empty one leaves the others showing.
TEST(VisibleTracks, SoloWorksWithinAKind) {
    struct Case {
        const char* name;
        std::vector<Json> tracks;
        // The lanes here share z 0, so the expected ids are in id order, not in the order the
        // tracks are listed.
        Ids drawing;
    };
    const Case cases[] = {
        {"soloing an audio lane leaves the picture alone",
         {lane("v1", "video", "video"), lane("v2", "video", "video"),
          lane("a1", "audio", "audio", {{"solo", true}}), lane("a2", "audio", "audio")},
         {"a1", "v1", "v2"}},
        {"a soloed video lane hides the other video lanes only",
         {lane("v1", "video", "video"), lane("v2", "video", "video", {{"solo", true}}),
          lane("t1", "text", "text")},
         {"t1", "v2"}},
        {"hiding the only soloed lane restores the others",
         {lane("v1", "video", "video"),
          lane("v2", "video", "video", {{"solo", true}, {"hidden", true}}),
          lane("v3", "video", "video")},
         {"v1", "v3"}},
        {"a soloed empty lane does not count",
         {lane("v1", "video", "video"), lane("v2", "video", nullptr, {{"solo", true}})},
         {"v1"}},
        {"a track without a kind solos as video",
         {lane("v1", "video", "video"),
          Json{{"id", "x"}, {"solo", true}, {"clips", {clipOf("video")}}}},
         {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(visibleTracks(*timelineOf(c.tracks))), c.drawing);
    }
}

// The kind of the clip, not of the lane, makes a track audible, and the result follows the
// timeline's list order. That is why "music" precedes "a1" below, where sorting by id would
// reverse them.
TEST(AudibleTracks, SoundsUnmutedAudioLanesWithSoloAmongThem) {
    struct Case {
        const char* name;
        std::vector<Json> tracks;
        Ids sounding;
    };
    const Case cases[] = {
        {"every unmuted lane with an audio clip, in list order",
         {lane("music", "audio", "audio"), lane("v1", "video", "video"),
          lane("a1", "audio", "audio"), lane("a2", "audio", nullptr),
          lane("a3", "audio", "audio", {{"mute", true}})},
         {"music", "a1"}},
        {"solo narrows to the soloed lanes",
         {lane("v1", "video", "video", {{"solo", true}}), lane("a1", "audio", "audio"),
          lane("a2", "audio", "audio", {{"solo", true}})},
         {"a2"}},
        {"a muted soloed lane is not heard, so solo does not apply",
         {lane("a1", "audio", "audio"),
          lane("a2", "audio", "audio", {{"solo", true}, {"mute", true}})},
         {"a1"}},
        {"an audio clip on a video lane sounds", {lane("v1", "video", "audio")}, {"v1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelinePtr timeline = timelineOf(c.tracks);
        EXPECT_EQ(ids(audibleTracks(timeline.get())), c.sounding);
    }
    // A null timeline is accepted and yields an empty list.
    EXPECT_TRUE(audibleTracks(nullptr).empty());
}

TEST(OutputGate, AdmitsExactlyWhatThePreviewShowsAndPlays) {
    const TimelinePtr timeline = timelineOf({
        lane("a1", "audio", "audio", {{"z", 3}}),
        lane("v1", "video", "video", {{"z", 1}}),
        lane("music", "audio", "audio", {{"hidden", true}}),
        lane("a2", "audio", "audio", {{"mute", true}}),
        lane("v2", "video", "video", {{"hidden", true}}),
    });
    // a2, v1 and a1 draw at z 0, 1 and 3. The hidden music lane still sounds, so it is appended
    // after them, while v2 is hidden and has no audio clip, so it appears in neither part.
    const OutputGate gate = outputGate(*timeline);
    // Drawing lanes in compositing order, then the sounding lanes that do not draw.
    EXPECT_EQ(ids(gate.tracks), (Ids{"a2", "v1", "a1", "music"}));

    const auto& tracks = timeline->tracks();
    const Track& a1 = *tracks[0];
    const Track& v1 = *tracks[1];
    const Track& music = *tracks[2];
    const Track& a2 = *tracks[3];
    const Track& v2 = *tracks[4];
    EXPECT_TRUE(gate.admits(a1, "audio"));
    EXPECT_TRUE(gate.admits(music, "audio"));  // hidden does not silence
    // Being listed in gate.tracks is not enough. For "audio" the track must sound, and for a
    // picture kind it must draw; music does the first but not the second.
    EXPECT_FALSE(gate.admits(music, "video"));
    EXPECT_FALSE(gate.admits(a2, "audio"));  // drawn, but muted: silent as in the preview
    EXPECT_TRUE(gate.admits(v1, "video"));
    EXPECT_TRUE(gate.admits(v1, "image"));
    EXPECT_FALSE(gate.admits(v1, "audio"));
    EXPECT_FALSE(gate.admits(v2, "video"));
    // Tracks are matched by identity, not by id.
    const TrackPtr twin = Track::fromJson(v1.toJson());
    // The twin has the same JSON as v1 but is another object, so the gate does not know it.
    EXPECT_FALSE(gate.admits(*twin, "video"));
}

}  // namespace
}  // namespace reelmint
