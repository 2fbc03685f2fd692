/*
 * Turns small timeline documents into render plans and compares the resolved values, without
 * rendering anything. The helpers build JSON for clips and tracks, `planDoc` parses it into a
 * timeline, and `resolveRenderPlan` yields the clips, whose order, text, media look, transition
 * and hold the tests read. Caption tests go through `textOf`, so their pixel values rest on its
 * 1080x1920 canvas and, unless a test gives other times, on a 4 s clip. The last test feeds in
 * malformed fields from a repeatable random sequence and asks only that nothing throws.
 */
#include "timeline/plan/render_plan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "timeline/plan/caption_style.h"

namespace reelmint {
namespace {

// A seconds-view document on a width x height canvas.
TimelinePtr planDoc(std::vector<Json> tracks, double width = 1080, double height = 1920,
                    double fps = 30) {
    // Width and height are doubles so that a test can pass a fractional canvas such as 1080.9 and
    // see how the plan turns it into whole pixels.
    return Timeline::fromJson(
        {{"canvas", {{"width", width}, {"height", height}, {"fps", fps}}}, {"tracks", tracks}});
}

// The default `extra` is a JSON null, not an empty object, and update throws on it, hence the
// check. Fields in `extra` replace the defaults, z among them.
Json track(const char* id, const char* kind, std::vector<Json> clips, Json extra = {}) {
    Json out = {{"id", id}, {"kind", kind}, {"z", 0}, {"clips", clips}};
    if (extra.is_object()) out.update(extra);
    return out;
}

Json media(const char* id, double in, double out, Json extra = {}) {
    Json clip = {{"id", id}, {"kind", "video"}, {"timeline_in", in}, {"timeline_out", out}};
    if (extra.is_object()) clip.update(extra);
    return clip;
}

// Unlike the two helpers above, this one merges without a check, so `extra` must be an object. The
// default length of 4 s is what the even split into chunks below divides.
Json caption(Json extra, double in = 0, double out = 4) {
    Json clip = {{"id", "t"}, {"kind", "text"}, {"timeline_in", in}, {"timeline_out", out}};
    clip.update(extra);
    return clip;
}

// The resolved text of one caption on a 1080x1920 canvas.
ResolvedText textOf(Json clip) {
    const SecondsRenderPlan plan = resolveRenderPlan(planDoc({track("tx", "text", {clip})}));
    // This check does not stop the test. If the plan came out empty, at(0) would throw, as would
    // value() for a clip without text, so neither reads invalid memory.
    EXPECT_EQ(plan.clips.size(), 1u);
    return plan.clips.at(0).text.value();
}

// Writes the plan's order as "track#clip", so one comparison covers which clips were admitted and
// in what order. A clip without an id shows up as "@" and its index in the track.
std::vector<std::string> keys(const SecondsRenderPlan& plan) {
    std::vector<std::string> out;
    for (const PlanClip& clip : plan.clips) out.push_back(clip.srcTrackId + "#" + clip.srcClipId);
    return out;
}

TEST(CaptionStyle, SizesFontsAndPresets) {
    // Named sizes ignore case and outer blanks, and an unknown name falls back to the default 115.
    // A number is taken as pixels, fontsize wins over size, and an explicit size wins over that of
    // the preset.
    const std::pair<Json, double> sizes[] = {
        {Json::object(), 115},
        {{{"size", "XL "}}, 250},
        {{{"size", "s"}}, 77},
        {{{"size", 40}}, 40},
        {{{"size", 40}, {"fontsize", 70}}, 70},
        {{{"size", "huge"}}, 115},
        {{{"preset", "boxed"}, {"size", 60}}, 60},
        {{{"preset", "punchy"}}, 110},
    };
    for (const auto& [style, px] : sizes)
        EXPECT_EQ(textOf(caption({{"style", style}})).sizePx, px) << style;
    // The transform's scale multiplies the resolved size: 2 x 115 = 230.
    EXPECT_EQ(textOf(caption({{"style", Json::object()}, {"transform", {{"scale", 2}}}})).sizePx,
              230);

    // Matching ignores case and missing spaces, and returns the family in its own spelling. An
    // unknown name, a blank one or a value that is not a string gives Poppins.
    const std::pair<Json, std::string_view> fonts[] = {
        {"Bebas Neue", "Bebas Neue"},
        {"bebas neue", "Bebas Neue"},
        {"BebasNeue", "Bebas Neue"},
        {"bebasneue", "Bebas Neue"},
        {"Comic Sans", "Poppins"},
        {"  ", "Poppins"},
        {7, "Poppins"},
        {"playfair display", "Playfair Display"},
    };
    for (const auto& [name, family] : fonts) EXPECT_EQ(clampFont(name), family) << name;

    // Only the size is overridden; the rest comes from the preset. The padding of 16 is the
    // preset's own, since the 0.2 x size used when no padding is given would make 12 here.
    const ResolvedText boxed = textOf(caption({{"style", {{"preset", "boxed"}, {"size", 60}}}}));
    EXPECT_EQ(boxed.font, "Poppins");
    EXPECT_TRUE(boxed.bold);
    ASSERT_TRUE(boxed.box);
    EXPECT_EQ(boxed.box->color, "#000000");
    EXPECT_EQ(boxed.box->opacity, 0.75);
    EXPECT_EQ(boxed.box->paddingPx, 16);
    EXPECT_FALSE(boxed.outline);

    // This preset also changes the text itself to capitals, so the plan already carries the words
    // as they will be drawn.
    const ResolvedText punchy =
        textOf(caption({{"content", "go now"}, {"style", {{"preset", "punchy"}}}}));
    EXPECT_EQ(punchy.text, "GO NOW");
    EXPECT_EQ(punchy.font, "Anton");
    ASSERT_TRUE(punchy.outline && punchy.shadow);
    EXPECT_EQ(punchy.outline->widthPx, 8);
    EXPECT_EQ(punchy.shadow->depthPx, 3);
}

TEST(CaptionStyle, BoxOutlineAndShadow) {
    const Json outline = {{"width", 4}};
    // A box and an outline exclude each other, and the box wins. Its opacity is clamped, so 3
    // becomes 1.
    const ResolvedText both = textOf(
        caption({{"style", {{"box", {{"color", "red"}, {"opacity", 3}}}, {"outline", outline}}}}));
    ASSERT_TRUE(both.box);
    EXPECT_FALSE(both.outline);
    EXPECT_EQ(both.box->opacity, 1);
    EXPECT_EQ(both.box->paddingPx, 23);  // round(115 x 0.2)

    // A box without a colour does not count as a box, so the outline is kept. It names no colour
    // itself and gets black.
    const ResolvedText noColour =
        textOf(caption({{"style", {{"box", {{"opacity", 0.5}}}, {"outline", outline}}}}));
    EXPECT_FALSE(noColour.box);
    ASSERT_TRUE(noColour.outline);
    EXPECT_EQ(noColour.outline->color, "black");

    // A width of 0 means no outline at all rather than one of zero pixels, and it does not affect
    // the shadow.
    const ResolvedText zero = textOf(caption(
        {{"style", {{"outline", {{"width", 0}}}, {"shadow", {{"depth", 2}, {"color", "red"}}}}}}));
    EXPECT_FALSE(zero.outline);
    ASSERT_TRUE(zero.shadow);
    EXPECT_EQ(zero.shadow->color, "red");
}

TEST(CaptionStyle, ColourAlignMarksAndMotion) {
    // The text colour may come under the name fontcolor. The weight is rounded to 650, a bold that
    // is not a boolean gives false, and a negative exit time becomes 0. A slide is a motion and
    // not a fade, so it fills `entranceMotion` with the default 300 ms and leaves `fadeInMs` at 0.
    const ResolvedText text = textOf(
        caption({{"style",
                  {{"fontcolor", "#ff0"},
                   {"align", "right"},
                   {"weight", 650.4},
                   {"bold", "yes"},
                   {"italic", true},
                   {"spacing", 3}}},
                 {"animation", {{"entrance", "slide-left"}, {"exit", "fade"}, {"exit_ms", -5}}}}));
    EXPECT_EQ(text.color, "#ff0");
    EXPECT_EQ(text.align, TextAlign::Right);
    EXPECT_EQ(text.weight, 650);
    EXPECT_FALSE(text.bold);
    EXPECT_TRUE(text.italic);
    EXPECT_EQ(text.spacingPx, 3);
    EXPECT_EQ(text.fadeInMs, 0);
    EXPECT_EQ(text.fadeOutMs, 0);
    ASSERT_TRUE(text.entranceMotion);
    EXPECT_EQ(text.entranceMotion->kind, EntranceKind::SlideLeft);
    EXPECT_EQ(text.entranceMotion->ms, 300);

    // A weight of 1000 is dropped rather than clamped, and an unknown alignment becomes centre.
    // The explicit entrance time applies to the entrance that the preset chose, and the emphasis
    // factor 1.5 is stored as 150 percent.
    const ResolvedText preset =
        textOf(caption({{"style", {{"weight", 1000}, {"align", "justify"}}},
                        {"animation",
                         {{"preset", "pop-in"},
                          {"entrance_ms", 90},
                          {"emphasis", {{"kind", "pop"}, {"scale", 1.5}}}}}}));
    EXPECT_EQ(preset.color, "white");
    EXPECT_EQ(preset.align, TextAlign::Center);
    EXPECT_FALSE(preset.weight);
    ASSERT_TRUE(preset.entranceMotion);
    EXPECT_EQ(preset.entranceMotion->kind, EntranceKind::Pop);
    EXPECT_EQ(preset.entranceMotion->ms, 90);
    ASSERT_TRUE(preset.emphasis);
    EXPECT_EQ(preset.emphasis->scalePct, 150);

    // The opposite of the slide above: a fade fills only the time and sets no motion. An emphasis
    // of kind "none" resolves to no emphasis, not to one that does nothing.
    const ResolvedText fade =
        textOf(caption({{"animation", {{"entrance", "fade"}, {"emphasis", {{"kind", "none"}}}}}}));
    EXPECT_EQ(fade.fadeInMs, 300);
    EXPECT_FALSE(fade.entranceMotion);
    EXPECT_FALSE(fade.emphasis);

    // Only the preset is named, so the highlight, its colour and its 120 percent are all defaults.
    const ResolvedText karaoke = textOf(caption(
        {{"content", Json::array({{{"text", "a"}}})}, {"animation", {{"preset", "karaoke"}}}}));
    ASSERT_TRUE(karaoke.emphasis);
    EXPECT_EQ(karaoke.emphasis->kind, EmphasisKind::Highlight);
    EXPECT_EQ(karaoke.emphasis->color, "#ffd400");
    EXPECT_EQ(karaoke.emphasis->scalePct, 120);
}

TEST(CaptionStyle, PositionKeepsInsideTheSafeMargins) {
    struct Case {
        Json position;
        double cx, cy;
    };
    // The centre is held 5 percent of the height away from the top and bottom: y 0 gives 0.05 x
    // 1920 = 96 and y 1 gives 1920 - 96 = 1824. No such limit acts on x, where 0 stays 0. If one
    // coordinate is not a number the whole position falls back to the centre, so the valid x of
    // 0.25 is dropped too.
    const Case cases[] = {
        {Json(), 540, 960},
        {{{"x", 0}, {"y", 0}}, 0, 96},
        {{{"x", 0.25}, {"y", 1}}, 270, 1824},
        {{{"x", 0.25}, {"y", "0.2"}}, 540, 960},
        {{{"x", 0.5}, {"y", 0.3}}, 540, 576},
    };
    for (const Case& c : cases) {
        const ResolvedText text = textOf(caption({{"transform", {{"position", c.position}}}}));
        EXPECT_EQ(text.cxPx, c.cx) << c.position;
        EXPECT_EQ(text.cyPx, c.cy) << c.position;
        // The width is 0.9 x 1080 = 972 and the height the full canvas, whatever the position.
        EXPECT_EQ(text.wPx, 972);
        EXPECT_EQ(text.hPx, 1920);
    }
}

TEST(CaptionText, ChunksKaraokeAndRuns) {
    const Json two = Json::array({{{"text", "one"}}, {{"text", "two"}, {"emphasis", true}}});
    // Words without times share the clip evenly: 4 s over two words gives 0 to 2 and 2 to 4. The
    // words become chunks here, so there are no styled runs beside them.
    const ResolvedText chunked =
        textOf(caption({{"content", two}, {"animation", {{"build", "phrase-chunks"}}}}));
    EXPECT_EQ(chunked.text, "one two");
    ASSERT_TRUE(chunked.chunks);
    ASSERT_EQ(chunked.chunks->size(), 2u);
    EXPECT_EQ((*chunked.chunks)[0].relInSec, 0);
    EXPECT_EQ((*chunked.chunks)[0].relOutSec, 2);
    EXPECT_EQ((*chunked.chunks)[1].relInSec, 2);
    EXPECT_EQ((*chunked.chunks)[1].relOutSec, 4);
    EXPECT_TRUE((*chunked.chunks)[1].emphasis);
    EXPECT_FALSE(chunked.runs);

    // With a single word there is nothing to step through, so it stays plain text.
    const ResolvedText single = textOf(caption({{"content", Json::array({{{"text", "one"}}})},
                                                {"animation", {{"build", "phrase-chunks"}}}}));
    EXPECT_FALSE(single.chunks);
    EXPECT_FALSE(single.karaoke);

    // Times stored before a trim to 2 s: a chunk never runs past the clip.
    const Json timed = Json::array({{{"text", "a"}, {"t_in", 0.5}},
                                    {{"text", "b"}, {"t_in", 1.5}, {"t_out", 3.5}},
                                    {{"text", "c"}, {"t_in", -1}, {"t_out", 0.2}}});
    // Chunk times count from the start of the clip, so 10 to 12 is a length of 2 and not an
    // offset. The animation is named by preset here and by build above, and both lead to chunks.
    const ResolvedText trimmed =
        textOf(caption({{"content", timed}, {"animation", {{"preset", "phrase-chunks"}}}}, 10, 12));
    ASSERT_TRUE(trimmed.chunks);
    // The first chunk has no end and runs to the start of the next, 1.5. The second is cut from
    // 3.5 to the clip's 2, and the third has its start raised from -1 to 0.
    const std::pair<double, double> spans[] = {{0.5, 1.5}, {1.5, 2}, {0, 0.2}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*trimmed.chunks)[i].relInSec, spans[i].first) << i;
        EXPECT_EQ((*trimmed.chunks)[i].relOutSec, spans[i].second) << i;
    }

    // Three words share 1.5 s, so each gets 0.5 s, stored as 50 hundredths of a second.
    const Json words = Json::array({{{"text", "a"}}, {{"text", "b"}}, {{"text", "c"}}});
    const ResolvedText even =
        textOf(caption({{"content", words}, {"animation", {{"build", "word-highlight"}}}}, 0, 1.5));
    ASSERT_TRUE(even.karaoke);
    for (const KaraokeWord& word : *even.karaoke) EXPECT_EQ(word.durCs, 50);
    EXPECT_FALSE(even.karaokeReveal);

    const Json sung = Json::array({{{"text", "a"}, {"t_in", 0}},
                                   {{"text", "b"}, {"t_in", 0.3}, {"t_out", 0.302}},
                                   {{"text", "c"}, {"t_in", 1}}});
    const ResolvedText explicitTimes = textOf(caption({{"content", sung},
                                                       {"style", {{"case", "upper"}}},
                                                       {"animation", {{"preset", "typewriter"}}}},
                                                      0, 2));
    ASSERT_TRUE(explicitTimes.karaoke);
    // A word lasts until the next one starts unless it has its own end: 0 to 0.3 is 30. From 0.3
    // to 0.302 is only 0.2 hundredths and is raised to 1, so no word gets a length of zero. The
    // last word runs to the end of the clip, 1 to 2, which is 100. The upper case reaches the
    // single words as well.
    const std::pair<std::string, double> expected[] = {{"A", 30}, {"B", 1}, {"C", 100}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*explicitTimes.karaoke)[i].word, expected[i].first);
        EXPECT_EQ((*explicitTimes.karaoke)[i].durCs, expected[i].second);
    }
    // Typewriter and word-highlight both give timed words; this flag is what tells them apart.
    EXPECT_TRUE(explicitTimes.karaokeReveal);

    const Json styled = Json::array({{{"text", "plain"}},
                                     {{"text", "hero"},
                                      {"emphasis", true},
                                      {"style",
                                       {{"font", "anton"},
                                        {"size", "l"},
                                        {"color", "red"},
                                        {"bold", false},
                                        {"outline", {{"width", 2}}}}}},
                                     "bare"});
    const ResolvedText runs =
        textOf(caption({{"content", styled},
                        {"style", {{"bold", true}, {"outline", {{"width", 5}}}}},
                        {"transform", {{"scale", 2}}}}));
    ASSERT_TRUE(runs.runs);
    ASSERT_EQ(runs.runs->size(), 3u);
    // The bare string is not an object and gives a run with empty text. It still takes its place,
    // so the joined text ends in a blank and the runs keep the same indexes as the content.
    EXPECT_EQ(runs.text, "plain hero ");
    // A run without a style takes everything from the caption, including the scale: 2 x 115 = 230.
    const ResolvedRun& plain = (*runs.runs)[0];
    EXPECT_EQ(plain.font, "Poppins");
    EXPECT_EQ(plain.sizePx, 230);
    EXPECT_TRUE(plain.bold);
    EXPECT_EQ(plain.outline->widthPx, 5);
    // A run's own style wins field by field, even where it turns something off, as with bold.
    const ResolvedRun& hero = (*runs.runs)[1];
    EXPECT_EQ(hero.font, "Anton");
    EXPECT_EQ(hero.sizePx, 173);  // round(1920 x 0.09), not scaled
    EXPECT_EQ(hero.color, "red");
    EXPECT_FALSE(hero.bold);
    EXPECT_EQ(hero.outline->widthPx, 2);
    EXPECT_TRUE(hero.emphasis);
    EXPECT_EQ((*runs.runs)[2].text, "");
}

TEST(RenderPlan, OrderAndAdmission) {
    // The two tracks of equal z are listed with "b" first to show that the track id, not the order
    // in the document, breaks the tie. The remaining tracks try each mix of hidden and muted.
    const TimelinePtr doc = planDoc(
        {
            track("b", "video", {media("vb", 0, 1)}, {{"z", 1}}),
            track("a", "video", {media("va", 0, 1)}, {{"z", 1}}),
            track("low", "video",
                  {media("v0", 0, 1),
                   {{"kind", "image"}, {"timeline_in", 1}, {"timeline_out", 2}},
                   media("off", 2, 9, {{"disabled", true}})},
                  {{"z", -2}}),
            track("muted", "audio", {media("am", 0, 1, {{"kind", "audio"}})}, {{"mute", true}}),
            track("hid", "video", {media("hv", 0, 1), media("ha", 0, 1, {{"kind", "audio"}})},
                  {{"hidden", true}}),
            track("hidmute", "video", {media("hmv", 0, 1), media("hma", 0, 1, {{"kind", "audio"}})},
                  {{"hidden", true}, {"mute", true}}),
        },
        1080.9, 1920, 29.97);
    const SecondsRenderPlan plan = resolveRenderPlan(doc);
    // Hiding a track drops its pictures and muting drops its sound, so "hid" keeps one audio clip
    // and "hidmute" keeps nothing. That audio clip comes last although its track's z of 0 is below
    // the 1 of "a" and "b".
    EXPECT_EQ(keys(plan), (std::vector<std::string>{"low#v0", "low#@1", "a#va", "b#vb", "hid#ha"}));
    // The fraction of the width is cut off and not rounded, since 1080.9 would otherwise give
    // 1081. The frame rate keeps its fraction.
    EXPECT_EQ(plan.canvas.w, 1080);
    EXPECT_EQ(plan.canvas.h, 1920);
    EXPECT_EQ(plan.canvas.fps, 29.97);
    // The disabled clip is not in the plan, yet its end at 9 s sets the length.
    EXPECT_EQ(plan.durationSec, 9);
    EXPECT_EQ(plan.clips[1].kind, "image");
    EXPECT_EQ(plan.clips[0].trackZ, -2);
    // Index 2 is the place of "low" in the document, while the plan puts it first because of its
    // z.
    EXPECT_EQ(plan.clips[0].clipRef, doc->tracks()[2]->clips()[0]);
    EXPECT_FALSE(plan.clips[0].text);

    // The id-less clip's index counts the skipped clips before it.
    const SecondsRenderPlan skipped = resolveRenderPlan(
        planDoc({track("v", "video",
                       {media("x", 0, 1, {{"disabled", true}}),
                        {{"kind", "audio"}, {"timeline_in", 0}, {"timeline_out", 1}},
                        {{"timeline_in", 1}, {"timeline_out", 2}}},
                       {{"mute", true}})}));
    // Muting leaves pictures alone, so the last clip is admitted even though the track is muted.
    // It names no kind and comes out as video.
    EXPECT_EQ(keys(skipped), (std::vector<std::string>{"v#@2"}));
    EXPECT_EQ(skipped.clips[0].kind, "video");
    EXPECT_EQ(resolveRenderPlan(planDoc({})).durationSec, 0);
}

TEST(RenderPlan, TransitionsAndHolds) {
    // Takes the duration as JSON, so cases can pass whole or fractional numbers alike.
    const auto fade = [](const char* kind, Json duration) {
        return Json{{"transition_in", {{"kind", kind}, {"duration", duration}}}};
    };
    struct Case {
        Json next;  // the clip after one ending at 2 s
        std::optional<std::string_view> kind;
        // How long the first clip stays on past its end, so that the transition has a picture to
        // mix with. It is the gap to the next clip plus half the duration: 0 + 0.5 for clips that
        // touch.
        double hold;
    };
    Json custom = media("n", 2, 4, fade("custom", 1));
    custom["transition_in"]["expr"] = "A*P";
    // An unknown kind becomes a crossfade, and a duration of 0 means no transition. A gap of
    // 0.00005 s still counts as touching and is added to the hold, while 0.0002 s does not: the
    // transition stays but the hold is 0, as it also is when the next clip overlaps. A disabled
    // next clip still gives its neighbour the hold.
    const Case cases[] = {
        {media("n", 2, 4, fade("crossfade", 1)), "crossfade", 0.5},
        {media("n", 2, 4, fade("zoom", 1)), "crossfade", 0.5},
        {media("n", 2, 4, fade("wipe-l", 0)), std::nullopt, 0},
        {media("n", 2.00005, 4, fade("whip", 1)), "whip", 0.50005},
        {media("n", 2.0002, 4, fade("whip", 1)), "whip", 0},
        {media("n", 1, 4, fade("whip", 0.5)), "whip", 0},
        {media("n", 2, 4), std::nullopt, 0},
        {custom, "custom", 0.5},
        {media("n", 2, 4,
               {{"disabled", true}, {"transition_in", {{"kind", "wipe-r"}, {"duration", 1}}}}),
         std::nullopt, 0.5},
    };
    for (const Case& c : cases) {
        // The caption sits between the two clips in the same track. The first clip must still find
        // its media neighbour past it.
        const Json caption = {{"kind", "text"}, {"timeline_in", 2}, {"timeline_out", 3}};
        const SecondsRenderPlan plan =
            resolveRenderPlan(planDoc({track("v", "video", {media("p", 0, 2), caption, c.next})}));
        const PlanClip& first = plan.clips.at(0);
        // Needs a tolerance because 2.00005 - 2 is not exact in floating point. The end of the
        // clip itself stays at 2; the hold is kept apart from it.
        EXPECT_NEAR(first.visibility.holdSec, c.hold, 1e-12) << c.next;
        EXPECT_EQ(first.visibility.outSec, 2);
        // A disabled clip is not in the plan, so the last entry would be something else.
        if (c.next.contains("disabled")) continue;
        const PlanClip& next = plan.clips.back();
        ASSERT_EQ(next.transition.has_value(), c.kind.has_value()) << c.next;
        if (c.kind) {
            EXPECT_EQ(next.transition->kind, *c.kind);
        }
    }
    const SecondsRenderPlan plan =
        resolveRenderPlan(planDoc({track("v", "video", {media("p", 0, 2), custom})}));
    EXPECT_EQ(plan.clips[1].transition->expr, "A*P");
    // The plan keeps the full duration of 1 s, although the hold derived from it is only half.
    EXPECT_EQ(plan.clips[1].transition->durSec, 1);
}

TEST(RenderPlan, MediaChoices) {
    struct Case {
        Json fields;
        std::string_view fit, blend;
        CropEdges crop;
        FlipAxes flip;
    };
    // Values that are not known fall back: stretch, or a fit given as an object, to contain, and
    // burn to normal. A flip must be a real boolean, so 1 does not flip. Crop edges are judged one
    // at a time: 1, -0.2 and the string each become 0 while the 0.1 beside them stays. Two edges
    // of 0.6 are both kept, although they add up to 1.2.
    const Case cases[] = {
        {Json::object(), "contain", "normal", {}, {}},
        {{{"fit", "cover"}, {"blend", "screen"}, {"flip", {{"h", true}, {"v", 1}}}},
         "cover",
         "screen",
         {},
         {true, false}},
        {{{"fit", "stretch"},
          {"blend", "burn"},
          {"crop", {{"left", 0.1}, {"right", 1}, {"top", -0.2}, {"bottom", "0.3"}}}},
         "contain",
         "normal",
         {0.1, 0, 0, 0},
         {}},
        {{{"fit", {{"mode", "cover"}}},
          {"blend", "add"},
          {"crop", {{"left", 0.6}, {"right", 0.6}}}},
         "contain",
         "add",
         {0.6, 0.6, 0, 0},
         {}},
    };
    for (const Case& c : cases) {
        const SecondsRenderPlan plan =
            resolveRenderPlan(planDoc({track("v", "video", {media("m", 0, 1, c.fields)})}));
        const MediaLook& look = plan.clips.at(0).media;
        EXPECT_EQ(look.fit, c.fit) << c.fields;
        EXPECT_EQ(look.blend, c.blend) << c.fields;
        EXPECT_EQ(look.crop.left, c.crop.left) << c.fields;
        EXPECT_EQ(look.crop.right, c.crop.right) << c.fields;
        EXPECT_EQ(look.crop.top, c.crop.top) << c.fields;
        EXPECT_EQ(look.crop.bottom, c.crop.bottom) << c.fields;
        EXPECT_EQ(look.flip.h, c.flip.h) << c.fields;
        EXPECT_EQ(look.flip.v, c.flip.v) << c.fields;
    }
    const Json curve = Json::array({{{"t", 0}, {"v", 0}}, {{"t", 1}, {"v", 1}}});
    const SecondsRenderPlan plan = resolveRenderPlan(planDoc({track(
        "v", "video",
        {media("m", 0, 1, {{"opacity", curve}, {"glow", 40}, {"effects", Json::array()}})})}));
    const PlanClip& clip = plan.clips[0];
    // An empty effects list still counts as present; only absent fields, such as rotate below, are
    // null.
    ASSERT_TRUE(clip.media.opacity && clip.media.glow && clip.media.effects);
    // Compares addresses: the plan refers to the value inside the clip's own JSON and holds no
    // copy, so changing that JSON also changes what the plan shows.
    EXPECT_EQ(clip.media.opacity, &clip.clipRef->json()["opacity"]);
    EXPECT_EQ(*clip.media.glow, 40);
    EXPECT_EQ(clip.media.rotate, nullptr);
    EXPECT_EQ(clip.media.color, nullptr);
}

// Every field the plan reads, given every JSON type: resolving never throws.
TEST(RenderPlan, MalformedFieldsFallBack) {
    const Json junk[] = {nullptr,
                         true,
                         -3,
                         2.5,
                         "x",
                         Json::array({1, "a", nullptr}),
                         Json::object({{"kind", 5}, {"x", "y"}})};
    const std::vector<std::vector<std::string>> paths = {{"id"},
                                                         {"kind"},
                                                         {"timeline_in"},
                                                         {"timeline_out"},
                                                         {"disabled"},
                                                         {"transition_in"},
                                                         {"transition_in", "kind"},
                                                         {"transition_in", "duration"},
                                                         {"transition_in", "expr"},
                                                         {"fit"},
                                                         {"blend"},
                                                         {"crop"},
                                                         {"crop", "left"},
                                                         {"flip"},
                                                         {"flip", "h"},
                                                         {"text"},
                                                         {"content"},
                                                         {"raw_ass"},
                                                         {"transform"},
                                                         {"transform", "scale"},
                                                         {"transform", "position"},
                                                         {"transform", "position", "x"},
                                                         {"style"},
                                                         {"style", "preset"},
                                                         {"style", "size"},
                                                         {"style", "fontsize"},
                                                         {"style", "font"},
                                                         {"style", "color"},
                                                         {"style", "align"},
                                                         {"style", "weight"},
                                                         {"style", "case"},
                                                         {"style", "box"},
                                                         {"style", "box", "color"},
                                                         {"style", "box", "opacity"},
                                                         {"style", "outline"},
                                                         {"style", "outline", "width"},
                                                         {"style", "shadow"},
                                                         {"animation"},
                                                         {"animation", "preset"},
                                                         {"animation", "build"},
                                                         {"animation", "timing"},
                                                         {"animation", "entrance"},
                                                         {"animation", "entrance_ms"},
                                                         {"animation", "emphasis"},
                                                         {"animation", "emphasis", "scale"}};
    // The seed is constant and mt19937 gives the same numbers on every platform, so a failing
    // round comes back on the next run.
    std::mt19937 random(45);
    // Starts from a caption with timed words, a styled word, a box and both chunk and karaoke
    // settings, so the junk lands on paths that are really used.
    const Json base = caption(
        {{"content",
          Json::array({{{"text", "a"}, {"t_in", 0}, {"style", {{"size", 3}}}}, {{"text", "b"}}})},
         {"style", {{"preset", "boxed"}}},
         {"animation", {{"preset", "karaoke"}, {"build", "phrase-chunks"}}}});
    for (int round = 0; round < 400; ++round) {
        Json clip = base;
        for (int k = 0; k < 6; ++k) {
            const auto& path = paths[random() % paths.size()];
            Json* at = &clip;
            for (std::size_t i = 0; i + 1 < path.size(); ++i) {
                // An earlier pass may have put junk at a parent of this path. Indexing a number or
                // a string by key would throw here in the test itself, so such a value is first
                // replaced by an object. The later path therefore wins over the earlier one.
                if (!at->is_object()) *at = Json::object();
                at = &(*at)[path[i]];
            }
            if (!at->is_object()) *at = Json::object();
            (*at)[path.back()] = junk[random() % std::size(junk)];
        }
        Json item = junk[random() % std::size(junk)];
        // The content may itself be junk by now, and an element can be appended only while it is
        // still an array.
        clip["content"].is_array() ? clip["content"].push_back(item) : void();
        const Json trackJunk = junk[random() % std::size(junk)];
        // The same clip goes in twice, which also gives duplicate ids, and the second track may be
        // no object at all. The frame rate and the track's z share one junk value.
        Json doc = {
            {"canvas",
             {{"width", junk[random() % std::size(junk)]}, {"height", 1920}, {"fps", trackJunk}}},
            {"tracks", Json::array({track("tx", "text", {clip, clip}, {{"z", trackJunk}}),
                                    junk[random() % std::size(junk)]})}};
        // Parsing is inside the check too, so neither building the timeline nor resolving it may
        // throw. On failure the clip is printed as JSON, ready to be turned into a case of its
        // own.
        EXPECT_NO_THROW(resolveRenderPlan(Timeline::fromJson(doc))) << clip;
    }
}

}  // namespace
}  // namespace reelmint
