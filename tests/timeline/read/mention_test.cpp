/*
 * Checks how a mention is written out and how the @ token that asks for one is found in typed
 * text. The build functions first normalise their frames, and the label, key and JSON record are
 * then all derived from the resulting Mention. The label is readable text, the key tells subjects
 * apart, and the record carries the details. Timecodes are tested on their own first, since labels
 * and records contain them.
 */
#include "timeline/read/mention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "timeline/read/at_query.h"
#include "timeline/read/timecode.h"

namespace reelmint {
namespace {

// Frame and rate are both brought into range before dividing. For 111702 at 30, the whole seconds
// are 3723, or 01:02:03, and 12 frames remain.
TEST(FormatTimecode, CountsNonDropFramesAtTheRoundedRate) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    struct Case {
        double frame;
        double fps;
        const char* timecode;
    };
    // The frame is rounded and held between 0 and 2^53, and NaN counts as 0. The rate is rounded
    // and is at least 1, also for NaN, so 75 frames become 75 seconds, or 00:01:15:00. Hours do
    // not wrap at 24 and may take more than two digits.
    const Case cases[] = {
        {111702, 30, "01:02:03:12"},
        {0, 30, "00:00:00:00"},
        {-5, 30, "00:00:00:00"},
        {29.5, 30, "00:00:01:00"},   // the frame rounds half up
        {90, 29.97, "00:00:03:00"},  // 29.97 counts at 30
        {74, 24.5, "00:00:02:24"},   // 24.5 counts at 25
        {10800000, 30, "100:00:00:00"},
        {75, 0, "00:01:15:00"},  // a rate below one counts at one
        {NaN, 30, "00:00:00:00"},
        {75, NaN, "00:01:15:00"},
        {INF, 30, "83399993099:27:13:02"},  // the frame stops at 2^53
        {30, INF, "00:00:00:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << " at " << c.fps);
        EXPECT_EQ(formatTimecode(c.frame, c.fps), c.timecode);
    }
}

TEST(Mention, LabelKeyAndRecordOfEveryKind) {
    // Has a media ref and a speed other than 1, so both appear in its record.
    const ClipPtr retimed = Clip::make({{"id", "clip_1"},
                                        {"media_ref", "media_a"},
                                        {"timeline_in", 30},
                                        {"timeline_out", 90},
                                        {"speed", 2}});
    // The counterpart: an empty media ref and a speed of 1 are left out of the record, and so is
    // the track id when none is passed.
    const ClipPtr plain = Clip::make({{"id", "txt_9"},
                                      {"media_ref", ""},
                                      {"timeline_in", 5},
                                      {"timeline_out", 20},
                                      {"speed", 1}});
    struct Case {
        Mention mention;
        const char* label;
        const char* key;
        const char* json;
    };
    // Range and gap ends may come in either order and are sorted, as with 90 and 30. Frames are
    // rounded and clamped before the duration is taken: -10.5 to 14.5 becomes 0 to 15, lasting 15
    // frames. A rate of 29.97 stays as given in the record, although its timecode counts at 30.
    const Case cases[] = {
        {buildPlayheadMention(75, 30), "playhead 00:00:02:15", "playhead:75",
         R"({"kind":"playhead","frame":75,"fps":30,"timecode":"00:00:02:15"})"},
        {buildPlayheadMention(-3.2, 29.97), "playhead 00:00:00:00", "playhead:0",
         R"({"kind":"playhead","frame":0,"fps":29.97,"timecode":"00:00:00:00"})"},
        {buildRangeMention(90, 30, 30), "range 00:00:01:00\u201300:00:03:00", "range:30-90",
         R"({"kind":"range","startFrame":30,"endFrame":90,"durationFrames":60,"fps":30,)"
         R"("startTimecode":"00:00:01:00","endTimecode":"00:00:03:00",)"
         R"("durationTimecode":"00:00:02:00","semantics":"startInclusiveEndExclusive"})"},
        {buildRangeMention(-10.5, 14.5, 30), "range 00:00:00:00\u201300:00:00:15", "range:0-15",
         R"({"kind":"range","startFrame":0,"endFrame":15,"durationFrames":15,"fps":30,)"
         R"("startTimecode":"00:00:00:00","endTimecode":"00:00:00:15",)"
         R"("durationTimecode":"00:00:00:15","semantics":"startInclusiveEndExclusive"})"},
        {buildRangeMention(-40, -10, 30), "range 00:00:00:00\u201300:00:00:00", "range:0-0",
         R"({"kind":"range","startFrame":0,"endFrame":0,"durationFrames":0,"fps":30,)"
         R"("startTimecode":"00:00:00:00","endTimecode":"00:00:00:00",)"
         R"("durationTimecode":"00:00:00:00","semantics":"startInclusiveEndExclusive"})"},
        {buildClipMention(*retimed, "v1"), "clip clip_1", "clip:clip_1",
         R"({"kind":"clip","clipId":"clip_1","trackId":"v1","startFrame":30,"endFrame":90,)"
         R"("source":"media_a","speed":2})"},
        {buildClipMention(*plain), "clip txt_9", "clip:txt_9",
         R"({"kind":"clip","clipId":"txt_9","startFrame":5,"endFrame":20})"},
        {buildMediaMention("media_b", "Beach take 2.mp4", "video"), "Beach take 2.mp4",
         "media:media_b",
         R"({"kind":"media","ref":"media_b","name":"Beach take 2.mp4",)"
         R"("mediaKind":"video"})"},
        {buildMediaMention("clips/beach.mp4"), "clips/beach.mp4", "media:clips/beach.mp4",
         R"({"kind":"media","ref":"clips/beach.mp4"})"},
        {buildGapMention("v1", {30, 50}, 30), "gap v1 00:00:01:00\u201300:00:01:20", "gap:v1:30-50",
         R"({"kind":"gap","trackId":"v1","startFrame":30,"endFrame":50,"durationFrames":20,)"
         R"("fps":30,"startTimecode":"00:00:01:00","endTimecode":"00:00:01:20",)"
         R"("semantics":"startInclusiveEndExclusive"})"},
        {buildGapMention("v1", {80, 50}, 30), "gap v1 00:00:01:20\u201300:00:02:20", "gap:v1:50-80",
         R"({"kind":"gap","trackId":"v1","startFrame":50,"endFrame":80,"durationFrames":30,)"
         R"("fps":30,"startTimecode":"00:00:01:20","endTimecode":"00:00:02:20",)"
         R"("semantics":"startInclusiveEndExclusive"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(mentionLabel(c.mention), c.label);
        EXPECT_EQ(mentionKey(c.mention), c.key);
        // Comparing the serialized text also pins the order of the keys and shows that no
        // unexpected key is present.
        EXPECT_EQ(toJsonText(mentionJson(c.mention), 0), c.json);
    }

    // Two gaps on one track are different subjects; a gap and a range over the same frames
    // are different kinds.
    const std::vector<std::string> keys = {
        mentionKey(buildGapMention("v1", {0, 30}, 30)),
        mentionKey(buildGapMention("v1", {60, 90}, 30)),
        mentionKey(buildGapMention("v2", {0, 30}, 30)),
        mentionKey(buildRangeMention(0, 30, 30)),
    };
    // Compares each pair of keys once; j starts after i so that no key is compared with itself.
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]);
}

// The token must reach the end of the text, and its @ must open the text or follow white space. So
// "mail@host" fails for the letter before the @, "@cli " for the space after the token, and "@@a"
// because the last @ follows another one.
TEST(AtQuery, FindsAndStripsTheTrailingToken) {
    struct Case {
        const char* text;
        // An empty string is a result of its own: a bare "@" is a token with nothing typed after
        // it, while nullopt means there is no token.
        std::optional<std::string> query;
        // Stripping removes the @ and its letters but keeps the white space before them. Without a
        // token the text comes back unchanged.
        const char* stripped;
    };
    const Case cases[] = {
        {"trim this @cli", "cli", "trim this "},
        {"@", "", ""},
        {"@cli", "cli", ""},
        {"see @clip_1-b", "clip_1-b", "see "},
        {"line one\n@gap", "gap", "line one\n"},
        {"a\u00a0@x", "x", "a\u00a0"},  // any JavaScript white space
        {"mail@host", std::nullopt, "mail@host"},
        {"@cli ", std::nullopt, "@cli "},
        {"@cl!", std::nullopt, "@cl!"},
        {"x @\u00e9", std::nullopt, "x @\u00e9"},  // token letters are ASCII
        {"@@a", std::nullopt, "@@a"},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detectAtQuery(c.text), c.query);
        EXPECT_EQ(stripAtQuery(c.text), c.stripped);
    }
}

}  // namespace
}  // namespace reelmint
