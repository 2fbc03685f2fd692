/*
 * Pins down how a request for a canvas size and rate is resolved, and how a timeline's frame
 * values follow a change of fps. The first tests compare resolveCanvas and aspectLabel with tables
 * of literal results. The rest build small documents, run rescaleFrames inside
 * applyTimelineTransition, and compare the clips of the returned document with the old positions
 * times new fps / old fps. The old document is left as it was, so both can be read side by side.
 * The closing tests use seeded random documents and hold each clip boundary to within one frame of
 * its scaled place.
 */
#include "timeline/edit/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/numbers.h"
#include "lib/random.h"
#include "support/timeline_builders.h"
#include "timeline/commit/timeline_transition.h"
#include "timeline/edit/cut_paste_clips.h"
#include "timeline/edit/move_clips.h"
#include "timeline/edit/place_clips.h"
#include "timeline/edit/ripple_edits.h"
#include "timeline/edit/set_clip_properties.h"
#include "timeline/edit/set_transition.h"
#include "timeline/edit/trim_clips.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/time_units.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::track;

// "<w>x<h>@<fps>" with " | <note>", or the error text.
std::string resolved(const Json& args, Canvas current = {1080, 1920, 30}) {
    auto result = resolveCanvas(args, current);
    if (auto* error = std::get_if<std::string>(&result)) return *error;
    const auto& canvas = std::get<ResolvedCanvas>(result);
    std::string out = std::to_string(canvas.width) + "x" + std::to_string(canvas.height) + "@" +
                      std::to_string(canvas.fps);
    // The note is part of the compared text, so an expected value without " | " also proves that
    // no argument was reported as ignored.
    if (canvas.note) out += " | " + *canvas.note;
    return out;
}

TEST(ResolveCanvas, KeepsWhatIsOmittedAndExplainsWhatItRefuses) {
    struct Case {
        const char* name;
        Json args;
        std::string expected;
    };
    const std::string range =
        ". Omit width/height to keep the current 1080x1920, or use aspect_ratio/quality.";
    // Presets set the short edge: 9:14 at 4K is 2160 wide and 2160 * 14 / 9 = 3360 high. For 2.4:1
    // the width is 1706, not 720 * 2.4 = 1728; a ratio of 64:27 gives 1706.67, cut down to an even
    // number. An explicit size may differ from a preset by 5 %: 1820/1080 is 1.685, 5.2 % under
    // 16:9, so it conflicts, while a short edge of 1134 is exactly 1.05 * 1080 and still agrees
    // with 1080p. The fps range is checked before truncation, so 0.5 is quoted as given, and 29.97
    // becomes 29.
    const Case cases[] = {
        {"16:9 at 4K", {{"aspect_ratio", "16:9"}, {"quality", "4K"}}, "3840x2160@30"},
        {"9:16 at 720p", {{"aspect_ratio", "9:16"}, {"quality", "720p"}}, "720x1280@30"},
        {"2.4:1 at 720p rounds down to even",
         {{"aspect_ratio", "2.4:1"}, {"quality", "720p"}},
         "1706x720@30"},
        {"9:14 at 4K", {{"aspect_ratio", "9:14"}, {"quality", "4K"}}, "2160x3360@30"},
        {"a quality alone scales the current size", {{"quality", "2K"}}, "1440x2560@30"},
        {"explicit size wins over a disagreeing preset",
         {{"width", 1920}, {"height", 1080}, {"aspect_ratio", "9:16"}},
         "1920x1080@30 | used your explicit 1920x1080; ignored aspect_ratio \"9:16\" — they "
         "disagreed."},
        {"both presets disagreeing are named together",
         {{"width", 1920}, {"height", 1080}, {"aspect_ratio", "1:1"}, {"quality", "4K"}},
         "1920x1080@30 | used your explicit 1920x1080; ignored aspect_ratio \"1:1\" and "
         "quality \"4K\" — they disagreed."},
        {"an aspect just inside 5 % agrees",
         {{"width", 1860}, {"height", 1080}, {"aspect_ratio", "16:9"}},
         "1860x1080@30"},
        {"an aspect just outside 5 % conflicts",
         {{"width", 1820}, {"height", 1080}, {"aspect_ratio", "16:9"}},
         "1820x1080@30 | used your explicit 1820x1080; ignored aspect_ratio \"16:9\" — they "
         "disagreed."},
        {"a quality just inside 5 % agrees",
         {{"width", 1134}, {"height", 2016}, {"quality", "1080p"}},
         "1134x2016@30"},
        {"a quality just outside 5 % conflicts",
         {{"width", 1135}, {"height", 2016}, {"quality", "1080p"}},
         "1135x2016@30 | used your explicit 1135x2016; ignored quality \"1080p\" — they "
         "disagreed."},
        {"a lone width beside a preset is ignored with a note",
         {{"width", 1280}, {"aspect_ratio", "1:1"}},
         "1080x1080@30 | used aspect_ratio; ignored the lone width/height — pass BOTH for an "
         "exact size."},
        {"a lone height beside a quality is ignored with a note",
         {{"height", 500}, {"quality", "720p"}},
         "720x1280@30 | used quality; ignored the lone width/height — pass BOTH for an exact "
         "size."},
        {"a lone width refuses",
         {{"width", 1280}},
         "width and height must be given together (got only width). Omit both to keep the "
         "current 1080x1920, or use aspect_ratio/quality."},
        {"a tiny size names the current one",
         {{"width", 32}, {"height", 32}},
         "canvas must be 64..8192px on each edge (got 32x32)" + range},
        {"a huge size is refused before any conversion",
         {{"width", 1e300}, {"height", 1e300}},
         "canvas must be 64..8192px on each edge (got 1e+300x1e+300)" + range},
        {"size null with fps changes only the rate",
         {{"size", nullptr}, {"fps", 60}},
         "1080x1920@60"},
        {"nested size wins over flat arguments",
         {{"width", 640}, {"height", 480}, {"size", {{"width", 1280}, {"height", 720}}}},
         "1280x720@30"},
        {"a size that is not an object is ignored", {{"size", "big"}, {"fps", 24}}, "1080x1920@24"},
        {"fps is truncated", {{"fps", 29.97}}, "1080x1920@29"},
        {"fps below the range quotes it as given",
         {{"fps", 0.5}},
         "fps must be between 1 and 120 (got 0.5)"},
        {"fps above the range", {{"fps", 121}}, "fps must be between 1 and 120 (got 121)"},
        {"an fps that is not a number keeps the rate", {{"fps", "60"}}, "1080x1920@30"},
        {"nothing given",
         {{"size", nullptr}, {"fps", nullptr}},
         "pass at least one of: fps, width+height, aspect_ratio, quality"},
        {"an unknown aspect",
         {{"aspect_ratio", "21:9"}},
         "unknown aspect_ratio '21:9' (use one of: 16:9, 9:16, 1:1, 4:3, 2.4:1, 9:14)"},
        {"an inherited name is no preset",
         {{"aspect_ratio", "constructor"}},
         "unknown aspect_ratio 'constructor' (use one of: 16:9, 9:16, 1:1, 4:3, 2.4:1, 9:14)"},
        {"an unknown quality",
         {{"quality", "8K"}},
         "unknown quality '8K' (use one of: 720p, 1080p, 2K, 4K)"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved(c.args), c.expected) << c.name;

    // A quality alone takes its shape from the current canvas, so 0x0 must come back as an error
    // rather than lead to a division by zero.
    EXPECT_EQ(resolved({{"quality", "720p"}}, {0, 0, 30}), "width and height must be numbers")
        << "a canvas without a size has no shape to scale";
}

TEST(AspectLabel, ReducesByTheGreatestCommonDivisor) {
    struct Case {
        std::int64_t width, height;
        const char* label;
    };
    // The label is the exact reduced ratio and is not snapped to a preset name: 1706x720 divides
    // by 2 into 853:360, and 2560x1080 divides by 40 into 64:27, though both are close to 2.4:1.
    const Case cases[] = {
        {1920, 1080, "16:9"}, {1706, 720, "853:360"}, {1080, 1080, "1:1"}, {2560, 1080, "64:27"}};
    for (const auto& c : cases) EXPECT_EQ(aspectLabel(c.width, c.height), c.label);
}

// The document changed from its fps to `fps` as the canvas tool does it: the rescale and
// the new rate in one commit.
TimelinePtr atFps(const TimelinePtr& timeline, double fps) {
    // The old rate has to be read before the commit, because the factor is new over old: 30 to 24
    // gives 0.8.
    const double from = timeline->canvas()["fps"].get<double>();
    auto result = applyTimelineTransition(timeline, "fps", [&](TimelineDraft& draft) {
        rescaleFrames(draft, fps / from);
        draft.editFields()["canvas"]["fps"] = jsonNumber(fps);
    });
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(result.ok) << result.error << " " << result.toJson().dump();
    // After a failed change the input comes back, so callers never dereference null. A test can
    // detect the failure by comparing the returned pointer with the one it passed in.
    return result.next ? result.next : timeline;
}

// Returns a reference into the timeline, which must stay alive while it is used. Calling it on a
// temporary, as in clipAt(atFps(keys, 15), 0, 0), works only within that one expression. An index
// out of range throws.
const Clip& clipAt(const TimelinePtr& timeline, std::size_t track, std::size_t index) {
    return *timeline->tracks().at(track)->clips().at(index);
}

// Lists the [in, out) pairs of one track in clip order. Both ends are dereferenced without a
// check, so each clip on the track must have them.
std::vector<std::pair<double, double>> spans(const TimelinePtr& timeline, std::size_t track) {
    std::vector<std::pair<double, double>> out;
    for (const auto& c : timeline->tracks().at(track)->clips())
        out.emplace_back(*c->timelineIn(), *c->timelineOut());
    return out;
}

TEST(RescaleFrames, ScalesEveryFrameValueTheDocumentHolds) {
    // The same curve is used for opacity and for the nested position x, so that keys below the top
    // level of a clip are covered too. Its second key at 7 must land on 14 when the rate doubles.
    const Json curve = Json::array({{{"t", 0}, {"v", 0}}, {{"t", 7}, {"v", 1}}});
    auto timeline =
        doc(Json::array({track("v1", "video",
                               Json::array({clip("c1", 15, 45,
                                                 {{"kind", "video"},
                                                  {"media_ref", "m.mp4"},
                                                  {"source_in", 10},
                                                  {"source_out", 40},
                                                  {"opacity", curve},
                                                  {"transform", {{"position", {{"x", curve}}}}},
                                                  {"fade", {{"in", 5}}}})})),
                         track("music", "audio",
                               Json::array({clip("bed", 0, 900,
                                                 {{"kind", "audio"},
                                                  {"media_ref", "m.mp3"},
                                                  {"loop", true},
                                                  {"source_in", 0},
                                                  {"source_out", 900}})}))}));
    auto next = atFps(timeline, 60);
    const auto& video = clipAt(next, 0, 0).json();
    EXPECT_EQ(spans(next, 0), (std::vector<std::pair<double, double>>{{30, 90}}));
    EXPECT_EQ(video["source_in"], 20);
    // The span grows from 30 to 60 frames, so at normal speed the window that starts at 20 has to
    // end at 20 + 60 = 80.
    EXPECT_EQ(video["source_out"], 80) << "re-derived from the new span";
    EXPECT_EQ(video["opacity"][1]["t"], 14);
    EXPECT_EQ(video["transform"]["position"]["x"][1]["t"], 14);
    EXPECT_EQ(video["fade"]["in"], 10);
    // The dumped text tells 30 from 30.0, which the comparison of doubles in spans cannot do.
    EXPECT_EQ(video["timeline_in"].dump(), "30") << "stored as integers";
    // A looping clip has its source window scaled like the others: 900 frames become 1800.
    const auto& bed = clipAt(next, 1, 0).json();
    EXPECT_EQ(spans(next, 1), (std::vector<std::pair<double, double>>{{0, 1800}}));
    EXPECT_EQ(bed["source_out"], 1800);
}

TEST(RescaleFrames, RoundsOntoWholeFramesWithoutLosingAClipOrAKey) {
    // [0, 10) and [10, 13) at 30 -> 24.
    auto twoClips = doc(Json::array({track("v1", "text",
                                           Json::array({clip("a", 0, 10, {{"kind", "text"}}),
                                                        clip("b", 10, 13, {{"kind", "text"}})}))}));
    // The factor is 0.8. The shared boundary 10 becomes 8 for both clips, so they still abut, and
    // the end 13 becomes 10.4 and rounds to 10. Rounding each length instead would give the second
    // clip 2.4 frames from wherever the first one ended, and such errors would add up.
    EXPECT_EQ(spans(atFps(twoClips, 24), 0),
              (std::vector<std::pair<double, double>>{{0, 8}, {8, 10}}));

    // Keys at 1 and 2 by 0.5 both land on frame 1: the later row stays.
    auto keys = doc(Json::array({track(
        "v1", "text",
        Json::array({clip(
            "a", 0, 10,
            {{"kind", "text"},
             {"opacity", Json::array({{{"t", 1}, {"v", 0.25}}, {{"t", 2}, {"v", 0.75}}})}})}))}));
    // 1 * 0.5 is 0.5 and rounds up to 1, where 2 * 0.5 already lands. A curve holds one row per
    // frame, so one of the two has to go, and the value 0.75 of the later row survives.
    EXPECT_EQ(clipAt(atFps(keys, 15), 0, 0).json()["opacity"],
              Json::array({{{"t", 1}, {"v", 0.75}}}));

    // Three one-frame clips halved: each keeps a frame, the later ones pushed right.
    auto tiny = doc(Json::array({track(
        "v1", "text",
        Json::array({clip("a", 0, 1, {{"kind", "text"}}), clip("b", 1, 2, {{"kind", "text"}}),
                     clip("c", 2, 3, {{"kind", "text"}})}))}));
    // The boundaries 0, 1, 2, 3 scale to 0, 0.5, 1, 1.5 and round to 0, 1, 1, 2, which would leave
    // the middle clip empty. It is given the frame [1, 2), and that moves the last clip to [2, 3),
    // further from its scaled place than rounding alone would put it.
    EXPECT_EQ(spans(atFps(tiny, 15), 0),
              (std::vector<std::pair<double, double>>{{0, 1}, {1, 2}, {2, 3}}));
}

TEST(RescaleFrames, AStillKeepsNoSourceWindow) {
    auto timeline = doc(Json::array(
        {track("v1", "video",
               Json::array({clip("s", 30, 90, {{"kind", "image"}, {"media_ref", "p.png"}})}))}));
    auto next = atFps(timeline, 60);
    const auto& still = clipAt(next, 0, 0);
    // A still has no source time to scale, so a rescale that derived source_out from the new span
    // must not add the field here. The clip itself still moves, from [30, 90) to [60, 180).
    EXPECT_EQ(still.find("source_in"), nullptr);
    EXPECT_EQ(still.find("source_out"), nullptr);
    EXPECT_EQ(spans(next, 0), (std::vector<std::pair<double, double>>{{60, 180}}));
}

TEST(RescaleFrames, ALegacySecondsDocumentOnlyChangesItsRate) {
    auto frames = doc(
        Json::array({track("v1", "text", Json::array({clip("a", 15, 45, {{"kind", "text"}})}))}));
    auto seconds = test::legacySeconds(frames);
    // Times held in seconds do not depend on the rate, so a factor of 2 has to leave the spans
    // untouched. Only the rescale runs in this commit.
    auto next = applyTimelineTransition(seconds, "fps",
                                        [](TimelineDraft& draft) { rescaleFrames(draft, 2); });
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(spans(next.next, 0), spans(seconds, 0));
}

// Abutting text clips of random lengths 3..60 starting at 0.
Json randomRun(std::mt19937& random, int count, double* total) {
    // The minimum of 3 frames matters to the tests that use this run: at the factor 0.8 it is
    // still 2.4 frames, so no clip rounds to nothing and has to push its neighbours to the right.
    std::uniform_int_distribution<int> length(3, 60);
    Json clips = Json::array();
    double at = 0;
    for (int i = 0; i < count; ++i) {
        double out = at + length(random);
        clips.push_back(clip("c" + std::to_string(i), at, out, {{"kind", "text"}}));
        at = out;
    }
    *total = at;
    // The end of the last clip is handed back through total, so the caller can check the length of
    // the whole run without adding it up again.
    return clips;
}

TEST(RescaleFrames, BoundariesDoNotDriftAndTracksStayInSync) {
    // The fixed seed makes the run repeatable with a given standard library. The engine's numbers
    // are set by the C++ standard, but the way uniform_int_distribution maps them is not.
    std::mt19937 random(28);
    double total = 0;
    Json run = randomRun(random, 400, &total);
    auto timeline = doc(Json::array({track("v1", "text", run)}));
    auto at25 = atFps(timeline, 25);
    const auto before = spans(timeline, 0);
    const auto after = spans(at25, 0);
    // Each boundary is compared with its own scaled position and not with the previous clip. If
    // lengths were rounded one by one, the error would grow along the 400 clips and soon pass one
    // frame.
    for (std::size_t i = 0; i < before.size(); ++i) {
        ASSERT_LE(std::abs(after[i].first - before[i].first * 25 / 30), 1) << i;
        ASSERT_LE(std::abs(after[i].second - before[i].second * 25 / 30), 1) << i;
    }
    EXPECT_LE(std::abs(after.back().second - total * 25 / 30), 1);

    // Going to 24 fps and back may move a boundary by one frame but not more: 2 becomes 1.6 and
    // rounds to 2, which becomes 2.5 and rounds to 3. The first rounding is off by at most half a
    // frame, or 0.625 of a frame back at 30 fps.
    const auto roundTrip = spans(atFps(atFps(timeline, 24), 30), 0);
    for (std::size_t i = 0; i < before.size(); ++i) {
        ASSERT_LE(std::abs(roundTrip[i].first - before[i].first), 1) << i;
        ASSERT_LE(std::abs(roundTrip[i].second - before[i].second), 1) << i;
    }

    // Seven-frame clips with gaps on video and their linked audio on a lane of its own.
    Json videoClips = Json::array();
    Json audioClips = Json::array();
    for (int i = 0; i < 60; ++i) {
        // Every fourth clip starts two frames late, so the gaps vary between 0, 2 and 4 frames:
        // [2, 9), [9, 16), [18, 25), [27, 34), [38, 45). The boundaries therefore meet the
        // rounding at many different fractions.
        double in = i * 9 + (i % 4 == 0 ? 2 : 0);
        Json extra = {{"kind", "text"}, {"link_group", "lg_" + std::to_string(i)}};
        videoClips.push_back(clip("v" + std::to_string(i), in, in + 7, extra));
        audioClips.push_back(clip("a" + std::to_string(i), in, in + 7, extra));
    }
    auto linked = atFps(
        doc(Json::array({track("v1", "text", videoClips), track("a1", "text", audioClips)})), 25);
    // Linked clips with equal spans must round to equal spans although they lie on separate
    // tracks, or picture and sound would come apart.
    EXPECT_EQ(spans(linked, 0), spans(linked, 1));
}

// A video clip whose source window matches its span, with an inbound fade of `fade` frames.
Json video(const std::string& id, double in, double out, double fade = 0) {
    // The window is as long as the span because no speed is set. A fade of 0 leaves transition_in
    // out altogether instead of writing a transition without length.
    Json extra = {
        {"kind", "video"}, {"media_ref", "m.mp4"}, {"source_in", 0}, {"source_out", out - in}};
    if (fade > 0) extra["transition_in"] = {{"kind", "fade"}, {"duration", fade}};
    return clip(id, in, out, extra);
}

TEST(RescaleFrames, ACrossfadeKeepsItsGeometryAndItsAudio) {
    // The second clip starts 40 frames before the first one ends, and its fade of 40 frames fills
    // that overlap exactly. All three numbers have to scale together, and the lane below has to
    // stay level with the second clip.
    auto timeline = doc(Json::array(
        {track("v1", "video", Json::array({video("a", 0, 100), video("b", 60, 160, 40)})),
         track("a1", "text", Json::array({clip("b_audio", 60, 160, {{"kind", "text"}})}))}));
    auto next = atFps(timeline, 60);
    EXPECT_EQ(spans(next, 0), (std::vector<std::pair<double, double>>{{0, 200}, {120, 320}}));
    EXPECT_EQ(spans(next, 1), (std::vector<std::pair<double, double>>{{120, 320}}));
    EXPECT_EQ(clipAt(next, 0, 1).json()["transition_in"]["duration"], 80);

    // Below 20 fps boundary rounding can leave a clip a frame short of its scaled length; a
    // transition that filled it shrinks with it instead of refusing the whole change.
    auto tight = doc(
        Json::array({track("v1", "video", Json::array({video("a", 0, 3), video("b", 3, 6, 3)}))}));
    // The factor is 0.5, so the boundary 3 becomes 1.5 and rounds to 2, while the end 6 becomes 3.
    // The second clip is left with one frame, but its transition of 3 frames scales to 1.5, which
    // is longer than the clip and has to be cut to 1.
    auto shrunk = atFps(tight, 15);
    // Stops here if the change was refused, since atFps would then have returned the input itself.
    ASSERT_NE(shrunk, tight);
    const auto& b = clipAt(shrunk, 0, 1);
    EXPECT_EQ(spans(shrunk, 0), (std::vector<std::pair<double, double>>{{0, 2}, {2, 3}}));
    EXPECT_EQ(b.json()["transition_in"]["duration"], 1);
}

// Documents that validate at their rate but sit inside the tolerance by a rounding: a sped
// clip whose window plays within 0.05 s of its length, and overlaps of under 0.05 s.
TEST(RescaleFrames, ADocumentWithinTheToleranceStaysValid) {
    const Json sped = {{"kind", "video"},
                       {"media_ref", "m.mp4"},
                       {"source_in", 0},
                       {"source_out", 19},
                       {"speed", 0.5}};
    const Json sound = {{"kind", "audio"}, {"media_ref", "a.wav"}, {"source_in", 0}};
    const Json text = {{"kind", "text"}};
    struct Case {
        const char* name;
        double from;
        Json tracks;
        double to;
    };
    // Plain rounding would carry each of these past 0.05 s. The window of 19 at half speed plays
    // 38 frames against a length of 37, or 0.02 s at 50 fps; at 12 fps 19 becomes 5 and 37 becomes
    // 9, so it plays 10 against 9, or 0.083 s. In the audio case 59 and 60 both round to 24, and
    // one frame at 12 fps is again 0.083 s. In the text case 294 becomes 353 and 292 becomes 350,
    // an overlap of 3 frames, exactly 0.05 s at 60 fps.
    const Case cases[] = {
        {"a half-speed clip", 50,
         Json::array({track("v1", "video", Json::array({clip("c", 0, 37, sped)}))}), 12},
        {"a one-frame audio overlap", 30,
         Json::array({track("a1", "audio",
                            Json::array({clip("a", 59, 60, sound), clip("b", 59, 63, sound)}))}),
         12},
        {"a two-frame text overlap", 50,
         Json::array({track("t1", "text",
                            Json::array({clip("a", 179, 294, text), clip("b", 292, 325, text)}))}),
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelinePtr before = doc(c.tracks, c.from);
        const double factor = c.to / c.from;
        const auto result = applyTimelineTransition(before, "fps", [&](TimelineDraft& draft) {
            rescaleFrames(draft, factor);
            draft.editFields()["canvas"]["fps"] = jsonNumber(c.to);
        });
        // Records the failure and moves on, so one refused case does not hide the others and its
        // missing result is not read.
        if (!result.ok) {
            ADD_FAILURE() << result.error;
            continue;
        }
        const auto& was = before->tracks()[0]->clips();
        const auto& now = result.next->tracks()[0]->clips();
        // Clips are paired by index below, so the counts must match first.
        ASSERT_EQ(now.size(), was.size());
        for (std::size_t i = 0; i < was.size(); ++i) {
            // Whatever is adjusted to stay within the tolerance may cost a boundary one frame at
            // most.
            EXPECT_LE(std::abs(clipStart(*now[i]) - clipStart(*was[i]) * factor), 1) << i;
            EXPECT_LE(std::abs(clipEnd(*now[i]) - clipEnd(*was[i]) * factor), 1) << i;
        }
    }
}

// A document built by random edits: linked pictures and sounds (some pulled into J and L
// cuts), sped clips, split and ripple-deleted runs, heads pulled a frame or two over the
// clip before, titles and crossfades; every clip at least a quarter second long.
TimelinePtr editedAt(std::mt19937& random, double fps) {
    TimelinePtr t =
        doc(Json::array({track("v1", "video", Json::array()), track("a1", "audio", Json::array()),
                         track("captions", "text", Json::array())}),
            fps);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution(lo, hi)(random); };
    // Rounds to whole frames at this document's rate, so 0.2 s is 2 frames at 12 fps and 12 frames
    // at 60.
    const auto seconds = [&](double s) { return std::round(s * fps); };
    // Looks at t at the time of the call, so it picks from the document as edited so far. Null
    // means that there is no clip yet.
    const auto anyClip = [&]() -> ClipPtr {
        std::vector<ClipPtr> all;
        for (const TrackPtr& track : t->tracks())
            all.insert(all.end(), track->clips().begin(), track->clips().end());
        return all.empty() ? nullptr : all[pick(0, int(all.size()) - 1)];
    };
    const double speeds[] = {0.5, 0.75, 1.5, 2};
    for (int n = 0; n < 40; ++n) {
        const ClipPtr some = anyClip();
        // The cases that need the clip's position skip the turn when there is none. The speed and
        // crossfade cases go ahead with the id "none".
        const std::string id = some ? some->id() : "none";
        std::function<Json(TimelineDraft&)> edit;
        switch (pick(0, 7)) {
            case 0: {
                MediaSpec media;
                media.source = "m" + std::to_string(n) + ".mp4";
                media.kind = "video";
                media.tin = seconds(pick(0, 200) / 10.0);
                media.tout = media.tin + seconds(pick(5, 40) / 10.0);
                // Three clips in four bring their sound along.
                media.hasAudio = pick(0, 3) > 0;
                edit = [media](TimelineDraft& d) { return placeClips(d, {media}); };
                break;
            }
            case 1: {
                const double in = seconds(pick(0, 200) / 10.0);
                const Json entry = {{"timeline_in", in},
                                    {"timeline_out", in + seconds(pick(5, 30) / 10.0)},
                                    {"content", "title"}};
                edit = [entry](TimelineDraft& d) { return addTextClips(d, Json::array({entry})); };
                break;
            }
            case 2: {
                ClipPropertyPlan plan;
                plan.props = {{"speed", speeds[pick(0, 3)]}};
                // The plan is filled in by hand here and not parsed from arguments, so the flag
                // has to be set together with the property.
                plan.speedChanged = true;
                edit = [id, plan](TimelineDraft& d) {
                    return setClipProperties(d, {id}, plan, {}, {});
                };
                break;
            }
            case 3: {
                // The clip must be at least a second long so that both halves keep about half a
                // second. At 24 fps a clip of 48 frames is cut between frames 12 and 36 from its
                // start. The continue leaves the switch and goes on to the next turn of the loop.
                if (!some || clipEnd(*some) - clipStart(*some) < seconds(1)) continue;
                const double at = clipStart(*some) + seconds(0.5) +
                                  pick(0, int(clipEnd(*some) - clipStart(*some) - seconds(1)));
                edit = [id, at](TimelineDraft& d) { return splitClips(d, {{id, at}}); };
                break;
            }
            case 4: {
                if (!some) continue;
                // Moves by up to a second either way, held at 0 so that the clip cannot start
                // before the timeline does.
                const double to = std::max(0.0, clipStart(*some) + pick(-int(fps), int(fps)));
                const MoveOptions options{pick(0, 1) == 1, false};
                ClipMove move;
                move.clipId = id;
                move.toTimelineIn = to;
                edit = [move, options](TimelineDraft& d) { return moveClips(d, {move}, options); };
                break;
            }
            case 5: {
                // The head moves left by one to three frames, so a start of at least 3 keeps the
                // new edge from going below 0.
                if (!some || clipStart(*some) < 3) continue;
                const double to = clipStart(*some) - pick(1, 3);
                edit = [id, to](TimelineDraft& d) {
                    return setEdge(d, id, ClipEdge::Head, to, {});
                };
                break;
            }
            case 6: {
                const double start = seconds(pick(0, 200) / 10.0);
                const Json args = {{"track_id", "v1"},
                                   {"start", start},
                                   {"end", start + seconds(pick(5, 20) / 10.0)}};
                edit = [args](TimelineDraft& d) { return rippleDelete(d, args); };
                break;
            }
            default: {
                const Json fade = {{"kind", "crossfade"}, {"duration", seconds(0.2)}};
                edit = [id, fade](TimelineDraft& d) { return setTransition(d, id, fade); };
            }
        }
        const TimelineTransitionResult r = applyTimelineTransition(t, "edit", edit);
        // Random edits may well be refused. Such a turn is dropped and t stays the last document
        // that was accepted.
        if (!r.ok) continue;
        // A sliver shorter than the shortest clip some rate allows (two frames at half speed
        // at 12 fps) must grow there and push its neighbours by more than a frame.
        bool slivers = false;
        for (const TrackPtr& track : r.next->tracks())
            for (const ClipPtr& c : track->clips())
                slivers = slivers || clipEnd(*c) - clipStart(*c) < seconds(0.25);
        // One sliver discards the whole edit, not just the short clip, so every document kept
        // along the way meets the minimum length.
        if (!slivers) t = r.next;
    }
    return t;
}

TEST(RescaleFrames, EditedDocumentsChangeRateValidAndWithinAFramePerChange) {
    const double rates[] = {12, 24, 25, 30, 50, 60};
    // Has to be a named local: a temporary would end with its statement, while this one lasts
    // through all the documents.
    const ScopedRandomSeed ids(88);
    std::mt19937 random(88);
    for (int n = 0; n < 25; ++n) {
        double fps = rates[std::uniform_int_distribution(0, 5)(random)];
        TimelinePtr t = editedAt(random, fps);
        for (int change = 0; change < 8; ++change) {
            // Drawn again until it differs from the current rate, because a factor of 1 would test
            // nothing.
            double to = fps;
            while (to == fps) to = rates[std::uniform_int_distribution(0, 5)(random)];
            const std::string where = "document " + std::to_string(n) + ", change " +
                                      std::to_string(change) + ": " + formatNumber(fps) + " to " +
                                      formatNumber(to);
            const double factor = to / fps;
            const TimelineTransitionResult r =
                applyTimelineTransition(t, "fps", [&](TimelineDraft& draft) {
                    rescaleFrames(draft, factor);
                    draft.editFields()["canvas"]["fps"] = jsonNumber(to);
                });
            ASSERT_TRUE(r.ok) << where << ": " << r.error << "\n" << t->toJson().dump();
            // Keyed by clip id, so the comparison does not depend on the order of clips or tracks
            // in the result. The values are the exact scaled positions, not yet rounded.
            std::map<std::string, std::pair<double, double>> spans;
            for (const TrackPtr& track : t->tracks())
                for (const ClipPtr& c : track->clips())
                    spans[c->id()] = {clipStart(*c) * factor, clipEnd(*c) * factor};
            for (const TrackPtr& track : r.next->tracks())
                for (const ClipPtr& c : track->clips()) {
                    // An id that the document did not have before the change makes at() throw,
                    // which fails the test.
                    const auto& [start, end] = spans.at(c->id());
                    EXPECT_LE(std::abs(clipStart(*c) - start), 1) << where << " " << c->id();
                    EXPECT_LE(std::abs(clipEnd(*c) - end), 1) << where << " " << c->id();
                }
            // The next change starts from the rounded result, so the limit of one frame holds for
            // each change and not for all eight together.
            t = r.next;
            fps = to;
        }
    }
}

}  // namespace
}  // namespace reelmint
