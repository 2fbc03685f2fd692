/*
 * Checks helpers that find tracks and clips by id, collect linked partners, refuse locked tracks,
 * and turn entry times or source seconds into frame spans. The first two lookup tests and the
 * first lock test query linkedDoc, where three linked clips sit on three tracks, one of them
 * locked. Refusals are read through refusal, which gives the message text, or "(no refusal)" when
 * the action ends normally. A further lock test holds isTrackLocked, requireClip and gapAt to the
 * same reading of the locked field.
 */
#include <gtest/gtest.h>

#include <functional>

#include "edit_fixture.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/frame_span.h"
#include "timeline/edit/track_lock.h"
#include "timeline/model/gaps.h"
#include "timeline/model/op_error.h"

namespace reelmint {
namespace {

using test::doc;
using test::namedClip;
using test::refusal;
using test::track;

// A video with its own sound, a music bed linked to both, and a lone title.
TimelinePtr linkedDoc() {
    // Tests address these tracks by position, v1 as 0, a1 as 1, music as 2 and captions as 3, so
    // reordering them or adding one in front breaks the expected indices.
    return doc({track("v1", "video",
                      {namedClip("V", 0, 90, {{"link_group", "lg_1"}}), namedClip("W", 90, 120)}),
                track("a1", "audio", {namedClip("A", 0, 90, {{"link_group", "lg_1"}})}),
                track("music", "audio", {namedClip("M", 0, 300, {{"link_group", "lg_1"}})},
                      {{"locked", true}}),
                track("captions", "text", {namedClip("T", 10, 20)})});
}

TEST(ClipLookup, FindsTracksAndClipsByIdAndWhereTheySit) {
    const TimelinePtr tl = linkedDoc();
    EXPECT_EQ(findTrack(tl->tracks(), "music"), 2u);
    // A missing track gives an empty result here, while requireEditableTrack throws for one.
    EXPECT_EQ(findTrack(tl->tracks(), "v9"), std::nullopt);

    const auto w = findClip(tl->tracks(), "W");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->track, 0u);
    EXPECT_EQ(w->index, 1u);
    EXPECT_EQ(w->clip, tl->tracks()[0]->clips()[1]);
    EXPECT_FALSE(findClip(tl->tracks(), "nope"));
    EXPECT_FALSE(findClip(tl->tracks(), ""));
}

// The clip asked about is left out of its own partners, and a member on a locked track is still
// included, since linkPartners does not look at locks. W has no group, so it has no partners.
TEST(ClipLookup, PartnersAreTheOtherMembersOfTheGroupOnAnyTrack) {
    const TimelinePtr tl = linkedDoc();
    const ClipPtr v = tl->tracks()[0]->clips()[0];
    std::vector<std::string> ids;
    for (const ClipRef& p : linkPartners(tl->tracks(), *v)) ids.push_back(p.clip->id());
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "M"}));
    EXPECT_TRUE(linkPartners(tl->tracks(), *tl->tracks()[0]->clips()[1]).empty());

    // In contrast to linkPartners, the asked clip is part of the result, at its place in track
    // order: asking for A gives V, A, M.
    EXPECT_EQ(linkGroupIds(tl->tracks(), "A"), (std::vector<std::string>{"V", "A", "M"}));
    EXPECT_EQ(linkGroupIds(tl->tracks(), "W"), std::vector<std::string>{"W"});
    // An unknown id comes back as a list of itself, so a caller has to check for existence
    // separately.
    EXPECT_EQ(linkGroupIds(tl->tracks(), "gone"), std::vector<std::string>{"gone"});
}

TEST(ClipLookup, NextZIsOneAboveTheHighestTruncatedZ) {
    // Truncation goes toward zero: 2.7 becomes 2 and gives 3, and -3.5 becomes -3 and gives -2,
    // where rounding down would give -3. A z stored as text is ignored, and with no numeric z the
    // result is 0, not 1.
    const std::pair<Json, double> cases[] = {
        {Json::array(), 0},
        {{{{"id", "a"}}, {{"id", "b"}, {"z", "7"}}}, 0},  // no numeric z at all
        {{{{"id", "a"}, {"z", 2.7}}, {{"id", "b"}, {"z", -4}}}, 3},
        {{{{"id", "a"}, {"z", -3.5}}}, -2},
    };
    for (const auto& [tracks, z] : cases) {
        EXPECT_EQ(nextZ(doc(tracks)->tracks()), z) << tracks;
    }
}

TEST(LockGuard, RefusesLockedTracksAndMissingClipsOrTracks) {
    const TimelinePtr tl = linkedDoc();
    const auto& tracks = tl->tracks();
    EXPECT_EQ(requireClip(tracks, "A").track, 1u);
    EXPECT_EQ(requireEditableTrack(tracks, "captions"), 3u);

    // The actions are wrapped in functions because each of them throws. A locked track gives the
    // same text whether it is reached through a clip, an id or the track itself, while a missing
    // clip and a missing track have their own messages.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { requireClip(tracks, "M"); },
         "track 'music' is locked — unlock it to edit its clips"},
        {[&] { requireClip(tracks, "X1"); }, "clip 'X1' not found"},
        {[&] { requireEditableTrack(tracks, "music"); },
         "track 'music' is locked — unlock it to edit its clips"},
        {[&] { requireEditableTrack(tracks, "v2"); }, "track 'v2' not found"},
        {[&] { assertEditable(*tracks[2]); },
         "track 'music' is locked — unlock it to edit its clips"},
    };
    for (const auto& [action, message] : cases) EXPECT_EQ(refusal(action), message);
}

// One reading of `locked`: any truthy value. A track the gap finder treats as locked
// refuses edits, and one that accepts edits offers its gaps.
TEST(LockGuard, ReadsLockedAsTheGapFinderDoes) {
    // An empty object or the number 1 locks a track, while 0 and null do not, so testing only for
    // a boolean true would not be enough.
    const std::pair<Json, bool> cases[] = {
        {true, true},   {1, true},  {"yes", true}, {Json::object(), true},
        {false, false}, {0, false}, {"", false},   {nullptr, false},
    };
    for (const auto& [value, locked] : cases) {
        SCOPED_TRACE(value.dump());
        const TimelinePtr tl =
            doc({track("v1", "video", {namedClip("V", 30, 60)}, {{"locked", value}})});
        EXPECT_EQ(isTrackLocked(*tl->tracks()[0]), locked);
        EXPECT_EQ(refusal([&] { requireClip(tl->tracks(), "V"); }),
                  locked ? "track 'v1' is locked — unlock it to edit its clips" : "(no refusal)");
        // V starts at 30, so frame 10 lies in the gap before it. That gap is reported only when
        // the track is not locked.
        EXPECT_EQ(gapAt(tl.get(), "v1", 10).has_value(), !locked);
    }
}

TEST(SpanFrames, TurnsEntriesIntoFrameSpans) {
    // At 30 fps "00:01" is frame 30, and a duration of 15 ends the span at 45. When both are
    // given, timeline_out wins over duration, so the third entry ends at 40 and not 15. A null
    // timeline_out counts as absent, so the fourth falls back to 10 + 5.
    const std::pair<Json, FrameSpan> spans[] = {
        {{{"timeline_in", 30}, {"timeline_out", 60}}, {30, 60}},
        {{{"timeline_in", "00:01"}, {"duration", 15}}, {30, 45}},
        {{{"timeline_in", 10}, {"timeline_out", 40}, {"duration", 5}}, {10, 40}},
        {{{"timeline_in", 10}, {"timeline_out", nullptr}, {"duration", 5}}, {10, 15}},
    };
    for (const auto& [entry, span] : spans) EXPECT_EQ(spanFrames(entry, 30), span) << entry;

    // A null timeline_in is refused like a missing one. Empty and backward spans are refused too,
    // and the message shows the resolved end: 40 with a duration of -5 is reported as out=35.
    const std::pair<Json, const char*> refusals[] = {
        {{{"timeline_out", 10}}, "each entry needs 'timeline_in'"},
        {{{"timeline_in", nullptr}, {"duration", 10}}, "each entry needs 'timeline_in'"},
        {{{"timeline_in", 10}}, "each entry needs 'timeline_out' or 'duration'"},
        {{{"timeline_in", 40}, {"timeline_out", 40}},
         "timeline_out must be after timeline_in (got in=40, out=40 frames)"},
        {{{"timeline_in", 40}, {"duration", -5}},
         "timeline_out must be after timeline_in (got in=40, out=35 frames)"},
    };
    for (const auto& [entry, message] : refusals)
        EXPECT_EQ(refusal([&] { spanFrames(entry, 30); }), message) << entry;
}

TEST(ClipSpanToFrames, MapsSourceSecondsThroughTrimSpeedAndPosition) {
    // Placed at 100, showing source frames from 60 at double speed, for 50 frames.
    const ClipPtr fast =
        Clip::make({{"timeline_in", 100}, {"timeline_out", 150}, {"source_in", 60}, {"speed", 2}});
    const ClipPtr plain = Clip::make({{"timeline_in", 10}, {"timeline_out", 40}});
    // A speed of 0 could not serve as a divisor in the mapping, so it has to behave as 1.
    const ClipPtr oddSpeed =
        Clip::make({{"timeline_in", 0}, {"timeline_out", 90}, {"speed", 0}, {"source_in", 30}});
    struct Case {
        ClipPtr clip;
        double start, end;
        std::optional<FrameSpan> frames;
    };
    // Seconds become source frames at 30 fps, then the position is timeline_in + (source frame -
    // source_in) / speed, cut to the clip's own range. For fast, 5 s is frame 150, which lands on
    // 100 + 90 / 2 = 145, and 9 s would land on 205, so it stops at 150. A span with no overlap
    // gives nullopt, not an empty span.
    const Case cases[] = {
        {fast, 3, 4, FrameSpan{115, 130}},    // source 90..120 -> 100 + 15 .. 100 + 30
        {fast, 0, 2.5, FrameSpan{100, 108}},  // starts before the trim: clamped, 107.5 rounds up
        {fast, 5, 9, FrameSpan{145, 150}},    // runs past the end: clamped
        {fast, 0, 1, std::nullopt},           // wholly before the trim
        {fast, 6, 7, std::nullopt},           // wholly after the clip
        {plain, 0.5, 1, FrameSpan{25, 40}},   // no trim, no speed
        {oddSpeed, 2, 3, FrameSpan{30, 60}},  // speed 0 reads as 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(clipSpanToFrames(*c.clip, c.start, c.end, 30), c.frames)
            << c.clip->json() << " " << c.start << ".." << c.end;
}

}  // namespace
}  // namespace reelmint
