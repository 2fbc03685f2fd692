/*
 * Checks the list of things offered for a mention: the playhead, the selected range, gaps, clips
 * and media, in that order. A MentionSource describes the editor's state, buildMentionOptions
 * turns it into options, and the tests compare mostly the option keys, which show content and
 * order at once. One source covers the full list, variations of it cover selections that do not
 * resolve, and a long one covers filtering and the limit of twenty.
 */
#include "timeline/read/mention_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/timeline_builders.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::track;

std::vector<std::string> keysOf(const std::vector<MentionOption>& options) {
    std::vector<std::string> keys;
    for (const MentionOption& option : options) keys.push_back(option.key);
    return keys;
}

// Gaps: v1 [0, 10) and [30, 50); v2 is locked; a1 [20, 40). Clips on every track.
MentionSource editorSource() {
    MentionSource source;
    // The a1 clip with an empty id still occupies frames 25 to 28, so the track yields the gaps
    // 20-25 and 28-40. It has no id to be mentioned by and is left out of the clip options.
    source.timeline = doc(Json::array({
        track("v1", "video", {clip("c1", 10, 30), clip("c2", 50, 80)}),
        track("v2", "video", {clip("c3", 40, 60)}, {{"locked", true}}),
        track("a1", "audio", {clip("s1", 0, 20), clip("", 25, 28), clip("s2", 40, 60)}),
    }));
    source.playheadFrame = 75;
    // The ends are given in reverse on purpose; the option comes out ordered, as range:30-90.
    source.selectedRange = FrameRange{90, 30};
    // A gap is selected by a point inside it. Frame 35 lies between c1 and c2, so it resolves to
    // the whole gap 30-50.
    source.selectedGap = GapPoint{"v1", 35};
    // The second entry has no name, so its label falls back to its ref.
    source.media = {{"media_a", "Beach.mp4", "video"}, {"media_b", "", ""}};
    return source;
}

TEST(BuildMentionOptions, OffersEverythingInOrder) {
    const std::vector<MentionOption> options = buildMentionOptions(editorSource());
    // The selected gap moves to the front of the gaps and is not repeated among those of v1.
    const std::vector<std::string> keys = {
        "playhead:75", "range:30-90",   "gap:v1:30-50",  // the selected gap first
        "gap:v1:0-10", "gap:a1:20-25",  "gap:a1:28-40",  // then each unlocked track's gaps
        "clip:c1",     "clip:c2",       "clip:c3",       "clip:s1",
        "clip:s2",     "media:media_a", "media:media_b",
    };
    EXPECT_EQ(keysOf(options), keys);

    // Stops here on a wrong count, because the lines below index up to options[12].
    ASSERT_EQ(options.size(), keys.size());
    // At 30 fps, frame 75 is 2 seconds and 15 frames, and frame 50 is 1 second and 20 frames.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"playhead", "playhead 00:00:02:15"},
        {"range", "range 00:00:01:00\u201300:00:03:00"},
        {"gap", "gap v1 00:00:01:00\u201300:00:01:20"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(options[i].group, rows[i].first);
        EXPECT_EQ(options[i].label, rows[i].second);
    }
    // c3 sits on the locked track v2: a lock withholds the track's gaps but not its clips.
    EXPECT_EQ(options[8].label, "clip c3");
    EXPECT_EQ(toJsonText(mentionJson(options[8].mention), 0),
              R"({"kind":"clip","clipId":"c3","trackId":"v2","startFrame":40,"endFrame":60})");
    EXPECT_EQ(options[11].label, "Beach.mp4");
    EXPECT_EQ(options[12].label, "media_b");
}

TEST(BuildMentionOptions, SelectionsAndTimelineAreOptional) {
    struct Case {
        const char* name;
        MentionSource source;
        std::vector<std::string> keys;
    };
    MentionSource filled = editorSource();
    filled.selectedGap = GapPoint{"v1", 55};  // on c2: nothing to resolve
    MentionSource locked = editorSource();
    // Frame 10 on v2 is free, since c3 starts at 40, so the lock alone keeps this gap out.
    locked.selectedGap = GapPoint{"v2", 10};
    MentionSource noTimeline;
    noTimeline.playheadFrame = 45;
    // Set although there is no timeline, to show that the point is then dropped without an error.
    noTimeline.selectedGap = GapPoint{"v1", 5};
    noTimeline.media = {{"media_a", "Beach.mp4", "video"}};
    const Case cases[] = {
        {"a gap point that no longer resolves is left out",
         filled,
         {"playhead:75", "range:30-90", "gap:v1:0-10", "gap:v1:30-50", "gap:a1:20-25",
          "gap:a1:28-40", "clip:c1", "clip:c2", "clip:c3", "clip:s1", "clip:s2", "media:media_a",
          "media:media_b"}},
        {"a locked track's gap is not selectable",
         locked,
         {"playhead:75", "range:30-90", "gap:v1:0-10", "gap:v1:30-50", "gap:a1:20-25",
          "gap:a1:28-40", "clip:c1", "clip:c2", "clip:c3", "clip:s1", "clip:s2", "media:media_a",
          "media:media_b"}},
        {"without a timeline: the playhead at 30 fps and the media",
         noTimeline,
         {"playhead:45", "media:media_a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keysOf(buildMentionOptions(c.source)), c.keys);
    }
    EXPECT_EQ(buildMentionOptions(noTimeline)[0].label, "playhead 00:00:01:15");
}

// 30 gaps on v1 (one before each clip) and 30 clips, at 25 fps.
MentionSource longSource() {
    Json clips = Json::array();
    // Clip i covers i * 100 + 50 to i * 100 + 100, which leaves the gaps 0-50, 100-150, 200-250
    // and so on.
    for (int i = 0; i < 30; ++i)
        clips.push_back(clip("clip_" + std::to_string(i), i * 100 + 50, i * 100 + 100));
    MentionSource source;
    source.timeline = doc(Json::array({track("v1", "video", clips)}), 25);
    // "Gap year.MOV" also matches the query "gap", but media come after the 30 gaps, so the limit
    // cuts it off.
    source.media = {{"media_x", "Gap year.MOV", "video"}, {"media_y", "\u00c9t\u00e9.mp4", ""}};
    return source;
}

TEST(BuildMentionOptions, TheQueryKeepsLabelOrKeyMatchesUpToTwenty) {
    std::vector<std::string> clips;
    for (int i = 0; i < 20; ++i) clips.push_back("clip:clip_" + std::to_string(i));
    std::vector<std::string> gaps;
    for (int i = 0; i < 20; ++i)
        gaps.push_back("gap:v1:" + std::to_string(i * 100) + "-" + std::to_string(i * 100 + 50));
    struct Case {
        const char* query;
        std::vector<std::string> keys;
    };
    // The limit applies after filtering: "clip_" returns twenty clips although 30 gaps stand
    // before them in the full list. The query is trimmed and compared without regard to case. At
    // 25 fps frame 100 is 00:00:04:00, so "v1 00:00:04" finds one gap by its label.
    const Case cases[] = {
        {"", gaps},
        {"gap", gaps},
        {" GAP ", gaps},
        {"clip_", clips},
        {"clip:clip_2",
         {"clip:clip_2", "clip:clip_20", "clip:clip_21", "clip:clip_22", "clip:clip_23",
          "clip:clip_24", "clip:clip_25", "clip:clip_26", "clip:clip_27", "clip:clip_28",
          "clip:clip_29"}},
        {"v1 00:00:04", {"gap:v1:100-150"}},  // the label only
        {"gap:v1:200-", {"gap:v1:200-250"}},  // the key only
        {"year", {"media:media_x"}},
        {"\u00c9T\u00c9", {"media:media_y"}},  // Unicode-aware case
        {"nothing", {}},
    };
    const MentionSource source = longSource();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(keysOf(buildMentionOptions(source, c.query)), c.keys);
    }
}

}  // namespace
}  // namespace reelmint
