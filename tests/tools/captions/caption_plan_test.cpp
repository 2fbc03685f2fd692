/*
 * Checks how transcript words and subtitle cues become caption clips on a timeline. Spoken words
 * go through spokenPhrases, which groups them, and clipCues, which maps source seconds to timeline
 * frames; subtitle cues go through subtitleCaptions. placeCues sorts spans, bridges short gaps and
 * removes overlaps, and captionBatch and appendCaptions turn finished cues into clips on a draft.
 * The tests feed these steps hand-built input, often from a table of cases, and compare texts and
 * frame spans at 30 frames per second.
 */
#include "tools/captions/caption_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "support/timeline_builders.h"

namespace reelmint {
namespace {

// Words one after another, 0.5 s each from `start`.
std::vector<TranscriptWord> spoken(const std::string& text, double start = 0) {
    std::vector<TranscriptWord> words;
    std::istringstream in(text);
    std::string word;
    // Word n starts 0.5 * n after `start` and lasts 0.4 s, so neighbours are 0.1 s apart and never
    // overlap.
    for (double at = start; in >> word; at += 0.5)
        words.push_back({0, 0, 0, word, at, at + 0.4, 1});
    return words;
}

std::vector<std::string> texts(const std::vector<CaptionCue>& cues) {
    std::vector<std::string> out;
    for (const CaptionCue& cue : cues) out.push_back(cue.text);
    return out;
}

std::vector<CaptionSpan> spans(const std::vector<CaptionCue>& cues) {
    std::vector<CaptionSpan> out;
    for (const CaptionCue& cue : cues) out.push_back(cue.span);
    return out;
}

// `extra` overrides the default fields. The clip covers frames 0 to 300, which is 10 s at 30 fps,
// so the short texts used here fall inside it and no phrase is lost to clipping.
ClipPtr audioClip(Json extra = Json::object()) {
    Json fields{{"kind", "audio"}, {"media_ref", "library/talk.wav"}, {"source_in", 0}};
    fields.update(extra);
    return Clip::make(test::clip("a", 0, 300, fields));
}

TEST(CaptionPlan, PhrasesFollowCapsSentencesAndCase) {
    struct Case {
        const char* name;
        std::vector<TranscriptWord> words;
        SpokenOptions options;
        std::vector<std::string> expected;
    };
    // The words that stay are joined with single spaces and stripped of their own padding. "c"
    // starts 2.1 s after "b" ends and still joins its phrase, so with default options a pause does
    // not split here.
    std::vector<TranscriptWord> messy = spoken("a b");
    messy.push_back({0, 0, 0, "   ", 2, 2.2, 1});
    messy.push_back({0, 0, 0, "lost", std::numeric_limits<double>::quiet_NaN(), 3, 1});
    messy.push_back({0, 0, 0, " c ", 3, 3.2, 1});
    // Options hold the two caps, words then characters, followed by the case. The upper case row
    // needs full Unicode mapping, as one sharp s becomes two letters. Its literal is split after
    // \x9F because a hex escape takes in every hex digit that follows, and the "e" would become
    // part of it.
    const Case cases[] = {
        {"sentences close phrases", spoken("Hi. there friend."), {}, {"Hi.", "there friend."}},
        {"max_words 2",
         spoken("one two three four five"),
         {{2.0, {}}, ""},
         {"one two", "three four", "five"}},
        {"a word past the character cap stands alone",
         spoken("extraordinary"),
         {{{}, 5.0}, ""},
         {"extraordinary"}},
        {"upper case",
         spoken("stra\xC3\x9F"
                "e \xC3\xA9t\xC3\xA9"),
         {{}, "upper"},
         {"STRASSE \xC3\x89T\xC3\x89"}},
        {"lower case", spoken("Hello World"), {{}, "lower"}, {"hello world"}},
        {"other case values keep the text", spoken("Hello"), {{}, "title"}, {"Hello"}},
        {"blank and untimed words are left out", messy, {}, {"a b c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(clipCues(spokenPhrases(c.words, c.options), *audioClip(), 30)), c.expected)
            << c.name;
}

TEST(CaptionPlan, PhrasesLandOnTheClipsFrames) {
    // Source 10-20 s at speed 2 placed at frame 300: source 12 s is frame 330.
    const ClipPtr clip = Clip::make(test::clip("a", 300, 450,
                                               {{"kind", "audio"},
                                                {"media_ref", "x"},
                                                {"source_in", 300},
                                                {"source_out", 600},
                                                {"speed", 2}}));
    const TranscriptWord before{0, 0, 0, "before.", 1, 2, 1};
    // The start is cut to the clip's in point at 10 s. The end is 0.5 s into the source, 0.25 s at
    // speed 2, so 7.5 frames, which rounds up to 308.
    const TranscriptWord across{0, 0, 0, "across.", 9.5, 10.5, 1};
    const TranscriptWord inside{0, 0, 0, "inside.", 12, 13, 1};
    // 19.4 s is 9.4 s into the source, 4.7 s at speed 2, so frame 300 + 141 = 441. The end at 21 s
    // is cut to the clip's end, 450.
    const TranscriptWord edge{0, 0, 0, "edge.", 19.4, 21, 1};
    const TranscriptWord after{0, 0, 0, "after.", 21, 22, 1};
    struct Case {
        const char* name;
        std::vector<TranscriptWord> words;
        std::vector<std::string> texts;
        std::vector<CaptionSpan> spans;
    };
    // Each word ends in a full stop and so becomes its own cue. Words wholly outside source 10-20
    // s give no cue, and the second case shows that cues come out in the order of the words;
    // sorting is left to placeCues.
    const Case cases[] = {
        {"in time order",
         {before, across, inside, edge, after},
         {"across.", "inside.", "edge."},
         {{300, 308}, {330, 345}, {441, 450}}},
        {"out of time order",
         {inside, after, before, edge, across},
         {"inside.", "edge.", "across."},
         {{330, 345}, {441, 450}, {300, 308}}},
    };
    for (const Case& c : cases) {
        const std::vector<CaptionCue> cues = clipCues(spokenPhrases(c.words, {}), *clip, 30);
        EXPECT_EQ(texts(cues), c.texts) << c.name;
        EXPECT_EQ(spans(cues), c.spans) << c.name;
    }
}

TEST(CaptionPlan, SpansAreFittedAndKeepTheirTexts) {
    struct Case {
        const char* name;
        std::vector<CaptionCue> cues;
        // Largest distance in frames that a cue is held over to reach the next one, and also how
        // long the last cue is held.
        double gap;
        // Frame at which the clip ends; no cue may reach past it.
        double limit;
        std::vector<CaptionCue> expected;
    };
    auto cue = [](std::string text, double in, double out) {
        return CaptionCue{std::move(text), {in, out}};
    };
    // With gap 15, a cue ending at 30 is held to a next start at 40, but with the next at 50 it
    // keeps its end and is not held part of the way. The last cue gets the full 15, so 70 becomes
    // 85, unless the limit comes first: 80 + 15 = 95 is cut to 88. Of two cues starting at 10, the
    // first would end at 10 and is dropped.
    const Case cases[] = {
        {"10 frames apart are joined",
         {cue("a", 0, 30), cue("b", 40, 70)},
         15,
         1000,
         {cue("a", 0, 40), cue("b", 40, 85)}},
        {"20 frames apart stay apart",
         {cue("a", 0, 30), cue("b", 50, 80)},
         15,
         1000,
         {cue("a", 0, 30), cue("b", 50, 95)}},
        {"the last is held only to the clip's end",
         {cue("a", 0, 30), cue("b", 50, 80)},
         15,
         88,
         {cue("a", 0, 30), cue("b", 50, 88)}},
        {"0 holds nothing",
         {cue("a", 0, 30), cue("b", 40, 70)},
         0,
         1000,
         {cue("a", 0, 30), cue("b", 40, 70)}},
        {"out of order input is sorted",
         {cue("b", 40, 70), cue("a", 0, 30)},
         0,
         1000,
         {cue("a", 0, 30), cue("b", 40, 70)}},
        {"a cue cut to nothing gives way to the one at its start",
         {cue("gone", 10, 20), cue("kept", 10, 30), cue("next", 40, 50)},
         0,
         1000,
         {cue("kept", 10, 30), cue("next", 40, 50)}},
        {"nothing past the limit",
         {cue("a", 0, 30), cue("late", 60, 90)},
         0,
         45,
         {cue("a", 0, 30)}},
    };
    for (const Case& c : cases) {
        const std::vector<CaptionCue> placed = placeCues(c.cues, c.gap, c.limit);
        EXPECT_EQ(texts(placed), texts(c.expected)) << c.name;
        EXPECT_EQ(spans(placed), spans(c.expected)) << c.name;
    }
}

TEST(CaptionPlan, TheTrackWithMostCuesWins) {
    const CaptionCue any{"x", {0, 1}};
    struct Case {
        std::vector<std::vector<CaptionCue>> tracks;
        std::optional<std::size_t> expected;
    };
    // Tracks are ranked by their number of cues, not by time covered. Tracks without cues yield no
    // winner, so a caller must handle nullopt even when tracks exist.
    const Case cases[] = {
        {{{any}, {any, any, any}}, 1},  // one long music phrase loses to the dialogue
        {{{any, any}, {any, any}}, 0},  // a tie goes to the earlier track
        {{{}, {}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(busiestTrack(c.tracks), c.expected);
}

TEST(CaptionPlan, SubtitleCuesKeepTheirTextAndStopOverlapping) {
    // A cue overlapping the next by a frame ends where it starts; markup-like text is kept
    // as it came, for the caption writer to escape.
    const std::vector<SubtitleCue> cues{{"x{y}\\N", 1.0, 2.0 + 1.0 / 30},
                                        {"second\nline", 2.0, 3.0}};
    const std::vector<CaptionCue> placed = subtitleCaptions(cues, 30);
    EXPECT_EQ(texts(placed), (std::vector<std::string>{"x{y}\\N", "second\nline"}));
    // At 30 fps the first cue would run from frame 30 to 61; it is cut to 60, where the second
    // starts.
    EXPECT_EQ(spans(placed), (std::vector<CaptionSpan>{{30, 60}, {60, 90}}));
}

TEST(CaptionPlan, TransformMergesOverTheDefaultPosition) {
    struct Case {
        Json given;
        Json expected;
    };
    // The merge goes key by key inside position, so giving x alone keeps the default y of 0.9. A
    // value that is not an object, such as "left", counts as nothing given.
    const Case cases[] = {
        {Json{{"position", {{"x", 0.2}}}}, Json{{"position", {{"x", 0.2}, {"y", 0.9}}}}},
        {Json{{"scale", 1.5}}, Json{{"position", {{"x", 0.5}, {"y", 0.9}}}, {"scale", 1.5}}},
        {Json("left"), Json{{"position", {{"x", 0.5}, {"y", 0.9}}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(captionTransform(&c.given), c.expected) << c.given;
    EXPECT_EQ(captionTransform(nullptr), Json({{"position", CAPTION_DEFAULT_POSITION}}));
}

TEST(CaptionPlan, AClipIdTakenSinceTheBatchWasMadeIsDrawnAgain) {
    const std::vector<CaptionCue> captions{
        {"one", {0, 30}}, {"two", {30, 60}}, {"three", {60, 90}}};
    const CaptionBatch batch =
        captionBatch(captions, {"cap_00000001", captionTransform(nullptr), {}, {}}, {});
    // The middle id is used so that the clips on both sides can show that a clash changes no other
    // id.
    const std::string taken = batch.clips[1]->id();
    // Another edit placed a clip under that id after the batch was made.
    TimelineDraft draft(
        test::doc(Json::array({test::track("t1", "text", {test::clip(taken, 500, 600)})})));
    // No track is named, and the captions go to the existing text track t1. The other clip sits at
    // 500-600, behind the captions' 0-90, so it stays last in the track.
    const Json result = appendCaptions(draft, std::nullopt, batch);

    const std::vector<ClipPtr>& clips = draft.track(0).clips();
    ASSERT_EQ(clips.size(), 4u);
    EXPECT_EQ(clips.back()->id(), taken) << "the other clip keeps its id";
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(clips[i]->captionGroup(), "cap_00000001");
        EXPECT_EQ(clips[i]->json()["content"][0]["text"], captions[i].text);
        // The result must report the id drawn on insertion, not the one in the batch, or the
        // caller would be pointed at the other edit's clip.
        EXPECT_EQ(result["created"][i], Json({{"clip_id", clips[i]->id()}, {"track_id", "t1"}}));
        ids.push_back(clips[i]->id());
    }
    EXPECT_EQ(ids[0], batch.clips[0]->id());
    EXPECT_EQ(ids[2], batch.clips[2]->id());
    EXPECT_NE(ids[1], taken);
    // A new id has the prefix "txt_" and eight more characters, 12 in all.
    EXPECT_TRUE(ids[1].starts_with("txt_") && ids[1].size() == 12) << ids[1];
    EXPECT_NE(ids[1], ids[0]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_EQ(result["count"], 3);
}

}  // namespace
}  // namespace reelmint
