/*
 * Checks the JSON that a read of the timeline returns, from the words of one clip up to the whole
 * result. Raw arguments pass through timelineReadArgs, and getTimelineRead then either reports an
 * error or returns the tracks, cut to a window, with caption groups collapsed and default values
 * left out. What the user has selected in the editor is added after the timeline if it belongs to
 * the same project. The text and caption helpers are tested directly first, then the full read
 * that shows their effect.
 */
#include "timeline/read/timeline_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/timeline_builders.h"
#include "timeline/read/caption_groups.h"
#include "timeline/read/clip_text.h"
#include "timeline/read/mention.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::track;

// The project id is fixed to "p1", so an EditorContext must carry that id for its contents to
// appear in the result.
Json read(const TimelinePtr& timeline, TimelineReadArgs args = {},
          std::optional<EditorContext> context = std::nullopt) {
    return getTimelineRead(*timeline, args, "p1", context);
}

// The ids (or group names) of a read track's rows.
std::vector<std::string> rowNames(const Json& track) {
    std::vector<std::string> names;
    // A collapsed caption row has no id and is named by its group. A row with neither shows as
    // "?", which turns up as a mismatch instead of an exception.
    for (const Json& row : track["clips"])
        names.push_back(row.value("id", row.value("caption_group", std::string("?"))));
    return names;
}

TEST(ClipText, ReadsTheWordsATextClipShows) {
    struct Case {
        const char* name;
        Json clip;
        const char* text;
    };
    // A string in `content` wins over `text`, and an array there is read as runs. Entries that are
    // not objects with a text, such as the 7, are skipped without leaving a second space. Content
    // of another type, such as 12, falls back to `text`, which must itself be a string.
    const Case cases[] = {
        {"content string", {{"content", "Hello"}, {"text", "old"}}, "Hello"},
        {"runs joined by a space",
         {{"content", Json::array({{{"text", "Hello"}, {"bold", true}}, {{"text", "there"}}})}},
         "Hello there"},
        {"runs without text add nothing",
         {{"content", Json::array({{{"text", "a"}}, {{"bold", true}}, 7, {{"text", "b"}}})}},
         "a b"},
        {"legacy text", {{"text", "Legacy"}}, "Legacy"},
        {"content of another type falls back", {{"content", 12}, {"text", "Legacy"}}, "Legacy"},
        {"nothing", {{"text", 12}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(clipText(Clip(c.clip)), c.text) << c.name;
}

// A caption group of `texts`, one clip each, 30 frames apart.
std::vector<ClipPtr> captionGroup(const std::vector<std::string>& texts) {
    std::vector<ClipPtr> clips;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Clip i starts where the previous one ends: the third one, i = 2, runs from 60 to 90.
        const double in = static_cast<double>(i) * 30;
        clips.push_back(Clip::make(
            clip("txt_" + std::to_string(i), in, in + 30,
                 {{"kind", "text"}, {"content", texts[i]}, {"caption_group", "cap_a"}})));
    }
    return clips;
}

// The limit is counted in UTF-16 code units over the joined text, and the ellipsis is added on top
// of the 240 units, not counted among them.
TEST(CollapseCaptionGroups, TheGroupTextIsCutAt240Units) {
    std::vector<std::string> lines;
    std::string joined;
    for (int i = 0; i < 200; ++i) {
        lines.push_back("caption line " + std::to_string(i));
        // Joined with one space, as the collapsed row does. The lines are ASCII, so a byte is a
        // unit and substr(0, 240) below cuts at the right place.
        joined += (i > 0 ? " " : "") + lines.back();
    }
    // 120 letters, a space and 119 more make exactly 240 units; one more letter makes 241 and
    // brings in the ellipsis.
    std::string exact(120, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::string text;
    };
    const Case cases[] = {
        {"200 lines", lines, joined.substr(0, 240) + "\u2026"},
        {"exactly 240 units stay whole",
         {exact, std::string(119, 'b')},
         exact + " " + std::string(119, 'b')},
        {"241 units are cut",
         {exact, std::string(120, 'b')},
         exact + " " + std::string(119, 'b') + "\u2026"},
        // "ab" plus a character of two units: the cut at 240 would split it, so it ends
        // before it.
        {"a character beyond U+FFFF is not split",
         std::vector<std::string>(30, "abcdefgh\U0001F3AC"),
         [] {
             // Each text is eight letters and a two-unit character, and with the joining space
             // takes 11 units. Twenty-one of them fill 231 units and eight more letters reach 239.
             // The next character would end at 241, so the text stops at 239.
             std::string s;
             for (int i = 0; i < 21; ++i) s += "abcdefgh\U0001F3AC ";
             return s + "abcdefgh\u2026";
         }()},
        {"empty texts are skipped", {"", "one", "", "two"}, "one two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json rows = collapseCaptionGroups(captionGroup(c.texts));
        // A single row is required before rows[0] is read below.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["text"], c.text);
        // The count covers members with empty text too: the last case joins two words but counts
        // four clips.
        EXPECT_EQ(rows[0]["count"], c.texts.size());
    }
}

TEST(CollapseCaptionGroups, OneRowPerGroupAtItsFirstMember) {
    // The content repeats the id, so the joined text of a group shows the order in which its
    // members were read. The opacity of 1 is there to be dropped: the expected rows do not have
    // it.
    const auto textClip = [](const std::string& id, double in, double out, const char* group) {
        Json extra = {{"kind", "text"}, {"content", id}, {"opacity", 1}};
        // A null group leaves the key out altogether, whereas "" writes an empty group name, which
        // is then kept in the row.
        if (group != nullptr) extra["caption_group"] = group;
        return Clip::make(clip(id, in, out, extra));
    };
    // The members of cap_a are neither adjacent nor in time order: a1 starts at 40 and a2 at 20.
    // The row must take the place of a1, the first in the list, and span the smallest start to the
    // largest end, 20 to 95, while the text keeps list order.
    const std::vector<ClipPtr> clips = {
        textClip("t0", 0, 10, nullptr),    textClip("a1", 40, 50, "cap_a"),
        textClip("b1", 10, 20, "cap_b"),   textClip("a2", 20, 35, "cap_a"),
        textClip("solo", 60, 70, "cap_s"), textClip("a3", 90, 95, "cap_a"),
        textClip("e", 100, 110, ""),
    };
    const Json rows = collapseCaptionGroups(clips);
    const Json expected = Json::array({
        {{"id", "t0"},
         {"timeline_in", 0},
         {"timeline_out", 10},
         {"kind", "text"},
         {"content", "t0"}},
        {{"kind", "caption_group"},
         {"caption_group", "cap_a"},
         {"timeline_in", 20},
         {"timeline_out", 95},
         {"count", 3},
         {"text", "a1 a2 a3"},
         {"note",
          "collapsed; restyle with update_text{caption_group}, or pass "
          "caption_detail:true for each clip"}},
        // A group of one stays a clip, in compact shape.
        {{"id", "b1"},
         {"timeline_in", 10},
         {"timeline_out", 20},
         {"kind", "text"},
         {"content", "b1"},
         {"caption_group", "cap_b"}},
        {{"id", "solo"},
         {"timeline_in", 60},
         {"timeline_out", 70},
         {"kind", "text"},
         {"content", "solo"},
         {"caption_group", "cap_s"}},
        {{"id", "e"},
         {"timeline_in", 100},
         {"timeline_out", 110},
         {"kind", "text"},
         {"content", "e"},
         {"caption_group", ""}},
    });
    // Compared as text so that the order of the keys counts as well as their values.
    EXPECT_EQ(toJsonText(rows, 0), toJsonText(expected, 0));
}

TEST(GetTimelineRead, ACaptionGroupOf200IsOneRowUnlessDetailIsAsked) {
    Json captions = Json::array();
    // The 200 clips follow one another without a break, 30 frames each, so the group ends at frame
    // 6000.
    for (int i = 0; i < 200; ++i)
        captions.push_back(clip("txt_" + std::to_string(i), i * 30, i * 30 + 30,
                                {{"kind", "text"},
                                 {"content", Json::array({{{"text", "caption line"}}})},
                                 {"style", Json::object()},
                                 {"caption_group", "cap_1"}}));
    const TimelinePtr timeline = doc(Json::array({track("captions", "text", captions)}));

    const Json collapsed = read(timeline)["timeline"]["tracks"][0]["clips"];
    ASSERT_EQ(collapsed.size(), 1u);
    EXPECT_EQ(collapsed[0]["count"], 200);
    EXPECT_EQ(collapsed[0]["timeline_in"], 0);
    EXPECT_EQ(collapsed[0]["timeline_out"], 6000);
    // size() counts bytes. The 240 units are ASCII, one byte each, and the ellipsis adds its own
    // UTF-8 length.
    EXPECT_EQ(collapsed[0]["text"].get<std::string>().size(), 240 + std::string("\u2026").size());

    const Json detailed = read(
        timeline, timelineReadArgs({{"caption_detail", true}}))["timeline"]["tracks"][0]["clips"];
    // Guards the access to detailed[199] below.
    ASSERT_EQ(detailed.size(), 200u);
    EXPECT_EQ(detailed[199]["id"], "txt_199");
    // Asking for detail brings back one row per clip, but not the full clip: the empty style is
    // still omitted.
    EXPECT_FALSE(detailed[0].contains("style")) << "compact shape";

    // The tool's flag is read only when it is true.
    EXPECT_FALSE(timelineReadArgs({{"caption_detail", "true"}}).captionDetail);
}

// Windows are half-open and keep any clip that overlaps them. With [0, 30), c1 stays and c2, which
// starts at 30, does not. The rows kept are whole clips, and total_clips appears on a track only
// when the window left some of its clips out.
TEST(GetTimelineRead, WindowsKeepTheClipsThatOverlap) {
    const TimelinePtr timeline = doc(Json::array({
        track("v1", "video", {clip("c1", 0, 30), clip("c2", 30, 60), clip("c3", 100, 130)}),
        track("a1", "audio", {clip("s1", 0, 200)}),
        track("t1", "text", Json::array()),
    }));
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        const char* name;
        Json args;
        Json window;  // null: no window
        Rows rows;
        Json totals;  // total_clips per track, null where absent
    };
    // Shared by the cases that end up without a window; the empty third entry is the track t1,
    // which has no clips.
    const Rows all = {{"c1", "c2", "c3"}, {"s1"}, {}};
    const Json noTotals = {nullptr, nullptr, nullptr};
    // Fractions are cut off, not rounded: 35.9 to 100.7 becomes [35, 100), which excludes c3 at
    // 100. A missing end is taken from the timeline's length, 200 here because of s1. If that
    // derived end is not after the start, as with 500, the whole timeline is read instead of an
    // error being returned.
    const Case cases[] = {
        {"no arguments read everything", Json::object(), nullptr, all, noTotals},
        {"a window",
         {{"start_frame", 35.9}, {"end_frame", 100.7}},
         {35, 100},
         {{"c2"}, {"s1"}, {}},
         {3, nullptr, nullptr}},
        {"the start is at least 0",
         {{"start_frame", -20}, {"end_frame", 30}},
         {0, 30},
         {{"c1"}, {"s1"}, {}},
         {3, nullptr, nullptr}},
        {"an end alone starts at 0",
         {{"end_frame", 31}},
         {0, 31},
         {{"c1", "c2"}, {"s1"}, {}},
         {3, nullptr, nullptr}},
        {"a start alone ends at the timeline's length",
         {{"start_frame", 60}},
         {60, 200},
         {{"c3"}, {"s1"}, {}},
         {3, nullptr, nullptr}},
        {"a derived end before the start reads everything",
         {{"start_frame", 500}},
         nullptr,
         all,
         noTotals},
        {"arguments of another type are absent",
         {{"start_frame", "100"}, {"end_frame", true}},
         nullptr,
         all,
         noTotals},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json result = read(timeline, timelineReadArgs(c.args));
        ASSERT_EQ(result["ok"], true);
        // The key is tested before it is read, because [] on a const Json requires it to exist. An
        // absent window is mapped to null to match the table.
        EXPECT_EQ(result.contains("window") ? result["window"] : Json(nullptr), c.window);
        const Json& tracks = result["timeline"]["tracks"];
        // Tracks stay in the result even when the window leaves them without rows, and the loop
        // below indexes all three.
        ASSERT_EQ(tracks.size(), 3u);
        for (std::size_t t = 0; t < 3; ++t) {
            EXPECT_EQ(rowNames(tracks[t]), c.rows[t]) << "track " << t;
            EXPECT_EQ(tracks[t].contains("total_clips") ? tracks[t]["total_clips"] : Json(nullptr),
                      c.totals[t])
                << "track " << t;
        }
    }
}

// An end the caller gave is held to a stricter rule than one derived from the length: if it is not
// after the start, the read fails and the message names the window after clamping.
TEST(GetTimelineRead, RefusesAGivenEndAtOrBeforeTheStart) {
    const TimelinePtr empty = doc(Json::array({track("v1", "video", Json::array())}));
    const TimelinePtr timeline = doc(Json::array({track("v1", "video", {clip("c1", 0, 300)})}));
    // The shared tail of the messages. It begins with the parenthesis that closes the half-open
    // window, so the cases supply just the two frames.
    const std::string advice =
        ") \u2014 end_frame must be greater than start_frame. Omit both to read the WHOLE "
        "timeline; you don't need to know its length.";
    struct Case {
        const char* name;
        TimelinePtr timeline;
        Json args;
        std::string error;  // empty: the whole timeline is read
    };
    // On the empty timeline a start of 0 gets a derived end of 0 and reads everything, while a
    // given end of 0 is refused. 40.2 and 40.9 are both cut to 40 and leave an empty window. 1e300
    // and 1e301 are both held at 2^53, so they too become equal and are refused.
    const Case cases[] = {
        {"start 0 on an empty timeline reads it", empty, {{"start_frame", 0}}, ""},
        {"an end before the start",
         timeline,
         {{"start_frame", 100}, {"end_frame", 50}},
         "invalid window [100, 50" + advice},
        {"an empty window",
         timeline,
         {{"start_frame", 40.2}, {"end_frame", 40.9}},
         "invalid window [40, 40" + advice},
        {"end 0 on an empty timeline", empty, {{"end_frame", 0}}, "invalid window [0, 0" + advice},
        {"frames beyond 2^53 stop there",
         timeline,
         {{"start_frame", 1e300}, {"end_frame", 1e301}},
         "invalid window [9007199254740992, 9007199254740992" + advice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json result = read(c.timeline, timelineReadArgs(c.args));
        if (c.error.empty()) {
            EXPECT_EQ(result["ok"], true);
            // Although a start was passed, no window is reported, since none was applied.
            EXPECT_FALSE(result.contains("window"));
        } else {
            // A refusal consists of these two keys alone; no timeline is sent along with it.
            EXPECT_EQ(toJsonText(result, 0), toJsonText({{"ok", false}, {"error", c.error}}, 0));
        }
    }
}

TEST(GetTimelineRead, OmitsTrackFlagsAtTheirDefaultAndKeepsEverythingElse) {
    // Holds the obsolete sentence between two others that must survive the read.
    const std::string oldNote =
        "Units are frames. Only VIDEO sources may be placed; do NOT place image or audio files "
        "on the timeline. Text clips hold captions.";
    // v1 has mute, hidden and sync_locked at their defaults, false, false and true, so they
    // disappear, while its solo of false stays. The values on v2 differ from the defaults and are
    // kept. On a1, 0 and null are not the boolean defaults and are kept as well. The clip on v1
    // loses its speed of 1.
    const TimelinePtr timeline = Timeline::fromJson({
        {"units", "frames"},
        {"_schema_note", oldNote},
        {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
        {"tracks",
         {track("v1", "video", {clip("c1", 0, 30, {{"speed", 1}, {"media_ref", "media_a"}})},
                {{"mute", false}, {"hidden", false}, {"sync_locked", true}, {"solo", false}}),
          track("v2", "video", Json::array(),
                {{"mute", true}, {"hidden", true}, {"sync_locked", false}, {"x_tag", 1}}),
          track("a1", "audio", Json::array(), {{"mute", 0}, {"sync_locked", nullptr}})}},
        {"failures", Json::array()},
        {"x_custom", {{"kept", true}}},
    });
    // Empty lists and unknown keys such as x_custom and x_tag pass through, so a reader sees them
    // just as they are stored.
    const Json expected = {
        {"ok", true},
        {"timeline",
         {{"units", "frames"},
          {"_schema_note", "Units are frames. Text clips hold captions."},
          {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
          {"tracks",
           {{{"id", "v1"},
             {"kind", "video"},
             {"z", 0},
             {"solo", false},
             {"clips", {clip("c1", 0, 30, {{"media_ref", "media_a"}})}}},
            track("v2", "video", Json::array(),
                  {{"mute", true}, {"hidden", true}, {"sync_locked", false}, {"x_tag", 1}}),
            track("a1", "audio", Json::array(), {{"mute", 0}, {"sync_locked", nullptr}})}},
          {"failures", Json::array()},
          {"x_custom", {{"kept", true}}}}},
    };
    // Comparing text checks the key order too: what remains must keep its place after the defaults
    // are taken out.
    EXPECT_EQ(toJsonText(read(timeline), 2), toJsonText(expected, 2));
    EXPECT_EQ(*timeline->find("_schema_note"), oldNote) << "the stored note is not changed";
}

// The cut takes the white space before "Only VIDEO" and runs through "on the timeline", with a
// period directly after it. A semicolon there stays, as in the second case. A note without the ban
// on image files, or without "on the timeline", is returned whole.
TEST(SchemaNoteForRead, DropsOnlyTheObsoleteImageRule) {
    struct Case {
        const char* note;
        const char* read;
    };
    const Case cases[] = {
        {"Frames.\n  Only VIDEO sources go on the timeline. do NOT place image files.",
         "Frames. do NOT place image files."},
        {"Only VIDEO sources go on the timeline; do NOT place image files.",
         "; do NOT place image files."},
        {"Frames. Only VIDEO sources go on the timeline.",
         "Frames. Only VIDEO sources go on "
         "the timeline."},
        {"do NOT place image files. Only VIDEO sources, please.",
         "do NOT place image files. Only VIDEO sources, please."},
        {"Frames.", "Frames."},
    };
    for (const Case& c : cases) EXPECT_EQ(schemaNoteForRead(c.note), c.read) << c.note;
}

TEST(GetTimelineRead, CarriesTheEditorContextOfThisProjectOnly) {
    const TimelinePtr timeline = doc(Json::array({
        track("v1", "video", {clip("c1", 0, 30), clip("c2", 50, 80)}),
    }));
    // The user clicked the gap at frame 40; an edit has since filled it.
    const TimelinePtr filled = doc(Json::array({
        track("v1", "video", {clip("c1", 0, 30), clip("c3", 30, 50), clip("c2", 50, 80)}),
    }));
    // The project id matches the one used by read(). The range is reversed and must be reported as
    // 30 to 90, and the point at frame 40 lies in the gap between c1 and c2, which resolves to 30
    // to 50.
    const EditorContext here{"p1", 75, sharedIds({"c1", "c2"}), FrameRange{90, 30},
                             GapPoint{"v1", 40}};
    struct Case {
        const char* name;
        TimelinePtr timeline;
        std::optional<EditorContext> context;
        Json ambient;  // the result's keys after `timeline`
    };
    // The gap is looked up again in the timeline being read, so the same context reports it in one
    // case and not in the next, where c3 covers frame 40. The other keys do not depend on it.
    // Fields without a value add no key at all, not even a null, and a context from project "p2"
    // adds nothing although its fields are filled.
    const Case cases[] = {
        {"no snapshot", timeline, std::nullopt, Json::object()},
        {"the whole context",
         timeline,
         here,
         {{"current_frame", 75},
          {"current_timecode", "00:00:02:15"},
          {"selected_clip_ids", {"c1", "c2"}},
          {"selected_range", mentionJson(buildRangeMention(30, 90, 30))},
          {"selected_gap", mentionJson(buildGapMention("v1", {30, 50}, 30))}}},
        {"a gap filled since the click is not reported",
         filled,
         here,
         {{"current_frame", 75},
          {"current_timecode", "00:00:02:15"},
          {"selected_clip_ids", {"c1", "c2"}},
          {"selected_range", mentionJson(buildRangeMention(30, 90, 30))}}},
        {"no project open: nothing known", timeline, EditorContext{"p1", {}, {}, {}, {}},
         Json::object()},
        {"another project's snapshot is ignored", timeline,
         EditorContext{"p2", 75, sharedIds({"c1"}), FrameRange{0, 30}, GapPoint{"v1", 40}},
         Json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json result = read(c.timeline, {}, c.context);
        // With these two keys removed, what is left is exactly what the context contributed, and
        // an empty object means that it added nothing.
        result.erase("ok");
        result.erase("timeline");
        EXPECT_EQ(toJsonText(result, 0), toJsonText(c.ambient, 0));
    }
}

}  // namespace
}  // namespace reelmint
