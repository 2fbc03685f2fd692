/*
 * Tests placing one media clip on a draft: choosing or creating its track, working out its source
 * range, and adding a linked audio clip when a video has sound. Each test builds a small document,
 * calls appendMediaClip on a draft, then builds the draft and looks up the returned rows by clip
 * id. Rows come back with the main clip first and its sound second. Ids and link groups are
 * generated, so the tests check their prefixes or compare them with each other.
 */
#include "timeline/edit/append_media.h"

#include <gtest/gtest.h>

#include "edit_fixture.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/model/op_error.h"

namespace reelmint {
namespace {

using test::doc;
using test::lanes;
using test::namedClip;
using test::track;

// Leaves the source range, track, loop, stretch and sound at their defaults, so each test sets
// just the fields it is about.
MediaSpec placement(std::string kind, double tin, double tout) {
    MediaSpec s;
    s.source = "media_0123456789ab";
    s.kind = std::move(kind);
    s.tin = tin;
    s.tout = tout;
    return s;
}

TEST(AppendMediaClip, BuildsTheClipForItsKind) {
    struct Case {
        const char* name;
        MediaSpec placement;
        const char* trackId;
        Json expected;  // the stored clip without its id
    };
    MediaSpec trimmed = placement("video", 10, 40);
    // With no source end given, it follows from the length on the timeline: 90 + (40 - 10) = 120.
    trimmed.sIn = 90;
    MediaSpec windowed = placement("audio", 0, 300);
    windowed.sIn = 5;
    // An explicit end is kept as it is. The window of 90 frames is shorter than the 300 on the
    // timeline, so the end is not worked out from the length here.
    windowed.sOut = 95;
    windowed.loop = true;
    windowed.stretch = true;
    MediaSpec onTitle = placement("image", 0, 50);
    // The document has no track with this id, so the placement has to create it.
    onTitle.trackId = "overlay";
    MediaSpec stretchedVideo = placement("video", 0, 30);
    stretchedVideo.loop = true;  // loop and stretch are for audio only

    const Case cases[] = {
        {"video from the start of its source", placement("video", 0, 60), "v1",
         Json::parse(R"({"media_ref":"media_0123456789ab","timeline_in":0,"timeline_out":60,
                         "kind":"video","source_in":0,"source_out":60})")},
        {"video trimmed in", trimmed, "v1",
         Json::parse(R"({"media_ref":"media_0123456789ab","timeline_in":10,"timeline_out":40,
                         "kind":"video","source_in":90,"source_out":120})")},
        {"audio bed", windowed, "music",
         Json::parse(R"({"media_ref":"media_0123456789ab","timeline_in":0,"timeline_out":300,
                         "kind":"audio","loop":true,"stretch":true,"source_in":5,
                         "source_out":95})")},
        {"still on a new lane", onTitle, "overlay",
         Json::parse(R"({"media_ref":"media_0123456789ab","timeline_in":0,"timeline_out":50,
                         "kind":"image"})")},
        {"lottie records no kind", placement("lottie", 0, 50), "v1",
         Json::parse(R"({"media_ref":"media_0123456789ab","timeline_in":0,"timeline_out":50})")},
        {"video ignores loop", stretchedVideo, "v1",
         Json::parse(R"({"media_ref":"media_0123456789ab","timeline_in":0,"timeline_out":30,
                         "kind":"video","source_in":0,"source_out":30})")},
    };
    for (const Case& c : cases) {
        // There is no music track here either, so the audio bed, which names no track, gets a new
        // one and does not land on a1.
        TimelineDraft draft(doc({track("v1", "video", {}), track("a1", "audio", {})}));
        const std::vector<CreatedClip> rows = appendMediaClip(draft, c.placement);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0].trackId, c.trackId) << c.name;
        // The row reports the kind that was asked for, even for lottie, where the stored clip has
        // none.
        EXPECT_EQ(rows[0].kind, c.placement.kind) << c.name;
        const TimelinePtr next = draft.build();
        const auto found = findClip(next->tracks(), rows[0].clipId);
        ASSERT_TRUE(found) << c.name;
        Json stored = found->clip->json();
        EXPECT_TRUE(stored["id"].get<std::string>().starts_with("clip_")) << c.name;
        // The id differs on each run, so it is removed once its prefix has been checked.
        stored.erase("id");
        EXPECT_EQ(stored, c.expected) << c.name;
        EXPECT_EQ(rows[0].toJson(), Json({{"clip_id", rows[0].clipId},
                                          {"kind", c.placement.kind},
                                          {"track_id", c.trackId}}));
    }
}

TEST(AppendMediaClip, PutsAVideosSoundOnTheFirstFreeAudioLane) {
    struct Case {
        const char* name;
        Json tracks;
        const char* lane;
    };
    // Covers 30 to 60, inside the span of 0 to 90 that each case below asks for, so a1 is never
    // free when this lane is used.
    const Json busyA1 = track("a1", "audio", {namedClip("X", 30, 60)});
    // Ends are exclusive: a clip starting at 90 just touches the new one and leaves a2 free, while
    // one starting at 89 shares a frame and makes it busy. In the last case a2 is a video track,
    // so its id is taken but it cannot carry sound, and the new lane becomes a3.
    const Case cases[] = {
        {"a1 is free", Json::array({track("v1", "video", {}), track("a1", "audio", {})}), "a1"},
        {"a1 busy, a2 free",
         Json::array(
             {track("v1", "video", {}), busyA1, track("a2", "audio", {namedClip("Y", 90, 99)})}),
         "a2"},
        {"a1 and a2 busy",
         Json::array(
             {track("v1", "video", {}), busyA1, track("a2", "audio", {namedClip("Y", 89, 99)})}),
         "a3"},
        {"the music bed is never the lane",
         Json::array({track("v1", "video", {}), track("music", "audio", {})}), "a1"},
        {"a locked lane is passed over",
         Json::array({track("v1", "video", {}), track("a1", "audio", {}, {{"locked", true}}),
                      track("a2", "audio", {})}),
         "a2"},
        {"new lanes skip ids in use",
         Json::array({track("v1", "video", {}), track("a2", "video", {}), busyA1}), "a3"},
    };
    for (const Case& c : cases) {
        const TimelinePtr base = doc(c.tracks);
        TimelineDraft draft(base);
        MediaSpec s = placement("video", 0, 90);
        s.sIn = 12;
        // This is what asks for the second, linked clip; without it a single row comes back.
        s.hasAudio = true;
        const std::vector<CreatedClip> rows = appendMediaClip(draft, s, true);
        const TimelinePtr next = draft.build();
        ASSERT_EQ(rows.size(), 2u) << c.name;
        EXPECT_EQ(rows[1].trackId, c.lane) << c.name;
        EXPECT_EQ(rows[1].kind, "audio");
        EXPECT_EQ(rows[1].linkedTo, rows[0].clipId);
        EXPECT_EQ(rows[1].toJson()["linked_to"], rows[0].clipId);
        EXPECT_TRUE(rows[1].clipId.starts_with("aud_")) << rows[1].clipId;

        const Json video = findClip(next->tracks(), rows[0].clipId)->clip->json();
        const Json audio = findClip(next->tracks(), rows[1].clipId)->clip->json();
        EXPECT_TRUE(video["link_group"].get<std::string>().starts_with("lg_"));
        // Picture and sound must cover the same frames of the same source, here 12 to 102, and
        // share one link group, or they would drift apart.
        for (const char* key :
             {"media_ref", "timeline_in", "timeline_out", "source_in", "source_out", "link_group"})
            EXPECT_EQ(audio[key], video[key]) << c.name << " " << key;
        EXPECT_EQ(audio["kind"], "audio");

        // The lane is chosen, never cleared: what was there stays, shared.
        for (std::size_t t = 0; t < base->tracks().size(); ++t)
            for (const ClipPtr& old : base->tracks()[t]->clips())
                EXPECT_EQ(findClip(next->tracks(), old->id())->clip, old) << c.name;
        const auto lane = findTrack(next->tracks(), c.lane);
        // Checked only when the lane is missing from the starting document, which means the
        // placement created it.
        if (!findTrack(base->tracks(), c.lane)) {
            EXPECT_EQ(next->tracks()[*lane]->find("z")->get<int>(), 1) << c.name;
        }
    }
}

TEST(AppendMediaClip, OverwriteClearsTheSpanOnTheTargetTrackOnly) {
    const auto place = [](double tin, double tout, bool overwrite) {
        // The old clip's source range matches its timeline range, so after a cut each source value
        // can be read straight from the timeline position.
        TimelineDraft draft(
            doc({track("v1", "video",
                       {namedClip("O", 0, 100,
                                  {{"source_in", 0}, {"source_out", 100}, {"kind", "video"}})}),
                 track("a1", "audio", {namedClip("A", 0, 100)})}));
        MediaSpec s = placement("video", tin, tout);
        s.hasAudio = true;
        const std::vector<CreatedClip> rows = appendMediaClip(draft, s, overwrite);
        const TimelinePtr next = draft.build();
        // Turns each track into a short text: clip name, its span with the end excluded, and the
        // link group if it has one.
        const auto l = lanes(next);
        return std::make_pair(l, next);
    };

    // Clip O loses frames 30 to 100 to the new video. The sound may not clear anything, and A
    // fills a1 from 0 to 100, so it goes to a new lane, a2.
    auto [l, next] = place(30, 120, true);
    EXPECT_EQ(l["v1"], "O[0,30) new[30,120)g1");
    EXPECT_EQ(l["a1"], "A[0,100)");
    EXPECT_EQ(l["a2"], "new[30,120)g1");

    // A span inside O splits it in two pieces with the same name.
    std::tie(l, next) = place(40, 60, true);
    EXPECT_EQ(l["v1"], "O[0,40) new[40,60)g1 O[60,100)");
    // Both pieces are called O, so the start at 60 picks the second one. Its source must also
    // start at 60, or the picture would jump back to the beginning after the cut.
    const ClipPtr tail = test::clipNamed(next, "O", 60);
    EXPECT_EQ(tail->json()["source_in"], 60);
    EXPECT_EQ(tail->json()["source_out"], 100);

    std::tie(l, next) = place(40, 60, false);  // insert paths open room themselves
    // Without overwrite the clips overlap in the built document. Making room beforehand is up to
    // the caller.
    EXPECT_EQ(l["v1"], "O[0,100) new[40,60)g1");
}

TEST(AppendMediaClip, RefusesALockedTargetOrAWrongKindAndChangesNothingShared) {
    const TimelinePtr base =
        doc({track("v1", "video", {namedClip("O", 0, 100)}, {{"locked", true}}),
             track("a1", "audio", {})});
    // The first case names no track and falls to v1, which is locked. The second names the same
    // locked track, yet the error is about the kind, so that check comes first.
    const std::pair<MediaSpec, const char*> cases[] = {
        {placement("video", 0, 50), "track 'v1' is locked — unlock it to edit its clips"},
        {[] {
             MediaSpec s = placement("audio", 0, 50);
             s.trackId = "v1";
             return s;
         }(),
         "track 'v1' is a video track; a audio clip needs a audio track"},
    };
    for (const auto& [s, message] : cases) {
        TimelineDraft draft(base);
        try {
            // Overwrite is on, so a refusal that came after clearing the span would already have
            // cut the old clip in the draft.
            appendMediaClip(draft, s, true);
            ADD_FAILURE() << "placed on " << message;
        } catch (const OpError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // Both drafts were made from this snapshot, which must still hold its one clip.
    EXPECT_EQ(base->tracks()[0]->clips().size(), 1u);
}

}  // namespace
}  // namespace reelmint
