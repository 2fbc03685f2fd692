/*
 * Checks the arithmetic that turns a requested placement into whole frames: which source frames a
 * clip shows, how long it lasts, and which notes tell the caller what was adjusted or ignored.
 * resolveSourceWindow combines a request with the state of an existing clip, while
 * resolveAddLength and resolveInsertLength work from an entry and the facts of its media. Requests
 * that conflict are settled by a fixed precedence, and those that cannot be met are refused with a
 * message. Further tests cover when the media length has to be known at all, and items still being
 * generated, which have no length to read.
 */
#include "timeline/edit/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "lib/numbers.h"
#include "support/timeline_builders.h"
#include "timeline/model/op_error.h"

namespace reelmint {
namespace {

using Notes = std::vector<std::string>;
using test::refusal;

// A named in-point is held and the length gives way at the end of the footage, whereas a lone
// out-point holds the length and moves the whole window. Two edges together set the length and
// overrule a duration.
TEST(ResolveSourceWindow, SlipsTrimsSnapsAndStopsAtTheFootage) {
    struct Case {
        const char* name;
        SourceWindowRequest request;
        SourceWindowState state;
        double in, out, length;
        Notes notes;
    };
    // The values are in-point, out-point, timeline length, speed, whether the speed changed, and
    // total source frames. The clip shows source frames 0 to 100 of 300 at 1x.
    const SourceWindowState clip100of300{0, 100, 100, 1, false, 300};
    // At 2x the window 10 to 15 holds 5 source frames, or 2.5 on the timeline, which rounds to 3.
    // Three frames consume 6, so the out-point becomes 16. At 0.25x one timeline frame would
    // consume 0.25, which rounds to 0, so the length is raised to 2, where 0.5 rounds up to 1. In
    // the last case a speed of 0 acts as 1, and neither the NaN nor the duration of 0.5 alters the
    // 12 frames.
    const Case cases[] = {
        {"a named in-point past the tail shortens the clip to what remains",
         {250, std::nullopt, std::nullopt},
         clip100of300,
         250,
         300,
         50,
         {"only 50 source frames remain after source_in=250; shortened the clip to 50 frames."}},
        {"a lone out-point slips and stops at the tail with its length intact",
         {std::nullopt, 320, std::nullopt},
         clip100of300,
         200,
         300,
         100,
         {"clamped to the end of the source (300 frames)."}},
        {"both edges at 2x round the length half up and snap the out-point",
         {10, 15, std::nullopt},
         {0, 100, 50, 2, false, std::nullopt},
         10,
         16,
         3,
         {"snapped source_out to 16 (asked 15) so the window matches a whole number of frames "
          "at 2x."}},
        {"below 1x the shortest clip still consumes a source frame",
         {std::nullopt, std::nullopt, 1},
         {0, 10, 40, 0.25, false, std::nullopt},
         0,
         1,
         2,
         {}},
        {"a speed change alone holds the source content",
         {},
         {30, 130, 100, 2, true, std::nullopt},
         30,
         130,
         50,
         {}},
        {"edges win over a duration that disagrees",
         {0, 60, 90},
         {0, 100, 100, 1, false, std::nullopt},
         0,
         60,
         60,
         {"used the source window (60 frames at 1x); ignored duration=90 — they disagreed on "
          "the length."}},
        {"an in-point with a duration trims", {20, std::nullopt, 30}, clip100of300, 20, 50, 30, {}},
        {"a slip into the head stops at 0 and keeps the length",
         {std::nullopt, 40, std::nullopt},
         clip100of300,
         0,
         100,
         100,
         {"source_in clamped to 0 (asked for -60)."}},
        {"a clip longer than its whole source starts at 0 and shortens",
         {std::nullopt, std::nullopt, 500},
         clip100of300,
         0,
         300,
         300,
         {"source is only 300 frames long; shortened the clip to 300 frames."}},
        {"a window-less clip starts at 0; non-finite values are not asked for",
         {std::numeric_limits<double>::quiet_NaN(), std::nullopt, 0.5},
         {std::nullopt, std::nullopt, 12, 0, false, std::nullopt},
         0,
         12,
         12,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SourceWindowResult r = resolveSourceWindow(c.request, c.state);
        EXPECT_EQ(r.sourceIn, c.in);
        EXPECT_EQ(r.sourceOut, c.out);
        EXPECT_EQ(r.length, c.length);
        // Notes are matched in full and in order, so an empty list means that nothing may be
        // reported.
        EXPECT_EQ(r.notes, c.notes);
    }
}

TEST(ResolveSourceWindow, RefusesAResultThatNoFrameCanHold) {
    // The refused values lie beyond 2^53, above which a double cannot tell neighbouring whole
    // frames apart. The first comes from the request; in the second the request is empty, so the
    // length comes from the state.
    const SourceWindowState state{0, 100, 100, 1, false, std::nullopt};
    EXPECT_EQ(refusal([&] {
                  resolveSourceWindow({1e300, std::nullopt, 10}, state);
              }),
              "source_in is out of range (1e+300 frames)");
    EXPECT_EQ(refusal([&] {
                  resolveSourceWindow({}, {0, 100, 1e17, 1, false, std::nullopt});
              }),
              "length is out of range (100000000000000000 frames)");
}

// Random requests and states: every window keeps the commit's parity, the minimum length,
// a non-negative in-point, and stays inside a known total whenever a named in-point fits.
TEST(ResolveSourceWindow, KeepsItsGuaranteesForRandomRequests) {
    // The fixed seed repeats the same cases on each run. The standard fixes the engine's numbers
    // but not those of uniform_real_distribution, so a case number may mean other inputs with
    // another standard library. Adding or reordering a draw changes the cases that follow.
    std::mt19937 random(20240611);
    const double speeds[] = {0.25, 0.3, 0.5, 0.75, 1, 1.5, 2, 3, 7.5};
    // Leaves out about one value in three, so that requests with no edge, one edge and both edges
    // all occur.
    const auto maybe = [&](double lo, double hi) -> std::optional<double> {
        if (random() % 3 == 0) return std::nullopt;
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    for (int i = 0; i < 5000; ++i) {
        SourceWindowState state;
        state.speed = speeds[random() % std::size(speeds)];
        state.sourceIn = maybe(0, 500);
        // The state's in-point is made whole, while the request's values stay fractional so that
        // rounding is exercised.
        if (state.sourceIn) state.sourceIn = std::floor(*state.sourceIn);
        // An out-point is set only along with an in-point, and may equal it, which makes an empty
        // stored window part of the input.
        if (state.sourceIn && random() % 2) state.sourceOut = *state.sourceIn + random() % 400;
        state.length = double(1 + random() % 300);
        state.speedChanged = random() % 4 == 0;
        // A total of 0 can be drawn as well; the bound check below skips it as unknown.
        if (random() % 2) state.totalFrames = double(random() % 900);
        const SourceWindowRequest request{maybe(-100, 900), maybe(-100, 1000), maybe(-5, 400)};

        const SourceWindowResult r = resolveSourceWindow(request, state);
        SCOPED_TRACE(::testing::Message() << "case " << i);
        // The shortest length that still consumes a source frame after rounding. At 0.3x it is
        // ceil(1.67) = 2, since 2 x 0.3 = 0.6 rounds to 1, while 1 x 0.3 rounds to 0.
        const double minimum = std::max(1.0, std::ceil(0.5 / state.speed));
        ASSERT_EQ(r.sourceOut - r.sourceIn, jsRound(r.length * state.speed));
        ASSERT_GE(r.length, minimum);
        ASSERT_GE(r.sourceIn, 0);
        ASSERT_EQ(r.length, std::floor(r.length));
        if (state.totalFrames && *state.totalFrames > 0 && request.sourceIn) {
            const double in = std::max(0.0, jsRound(*request.sourceIn));
            const double avail = *state.totalFrames - in;
            // The window can end inside the footage only if the minimum length fits after the
            // in-point. With a total of 300, an in-point of 299 and speed 3, one timeline frame
            // needs 3 source frames but just 1 is left, so the bound is not asserted.
            if (jsRound(minimum * state.speed) <= avail) {
                ASSERT_LE(r.sourceOut, *state.totalFrames);
            }
        }
    }
}

TEST(SourceWindow, TouchesOnlyForAnEdgeAndBoundsSpansByTheFootage) {
    EXPECT_TRUE(touchesSourceWindow({0, std::nullopt, std::nullopt}));
    EXPECT_TRUE(touchesSourceWindow({std::nullopt, 12, std::nullopt}));
    EXPECT_FALSE(touchesSourceWindow({std::nullopt, std::nullopt, 30}));
    // An infinite in-point counts as not given, and a duration alone does not touch the window.
    EXPECT_FALSE(touchesSourceWindow({std::numeric_limits<double>::infinity(), std::nullopt, 30}));

    struct Case {
        std::optional<double> total;
        double in, speed;
        std::optional<double> span;
    };
    // The span is (total - in) / speed, rounded down so that it does not run past the footage: 301
    // / 2 gives 150. It is at least 1, even when the in-point lies beyond the end. A negative
    // in-point reads as 0 and a speed of 0 as 1, and an unknown or zero total sets no bound.
    const Case cases[] = {
        {std::nullopt, 0, 1, std::nullopt},
        {0, 0, 1, std::nullopt},
        {300, 100, 1, 200},
        {300, 100, 2, 100},
        {300, -50, 1, 300},
        {300, 299, 4, 1},
        {300, 400, 1, 1},
        {300, 0, 0, 300},
        {301, 0, 2, 150},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maxSpanFrames(c.total, c.in, c.speed), c.span)
            << c.total.value_or(-1) << " " << c.in << " " << c.speed;
}

// The frame rate is fixed at 30, so one second in the cases below is 30 frames. An empty seconds
// value stands for a file that was not probed, and the path shows up in the loop and stretch
// refusals.
PlacementFacts facts(std::string kind, std::optional<double> seconds) {
    return {30, std::move(kind), seconds, "/p/library/m.mp4"};
}

TEST(AddLength, PicksOneLengthFromTheFieldsGivenAndSaysWhatItIgnored) {
    struct Case {
        const char* name;
        Json entry;
        PlacementFacts facts;
        // tin and tout are timeline frames. sIn and sOut are source frames, left empty unless a
        // span or a loop picks a part of the source.
        double tin, tout;
        std::optional<double> sIn, sOut;
        bool loop;
        Notes notes;
    };
    // A source_span comes first, then timeline_out, then duration, then the whole source. The span
    // from 2 s to 4 s is source frames 60 to 120, so its length is 60: a duration of 90 earns a
    // note, but 61 is within one frame and stays silent. Stills and unprobed files get 5 x 30 =
    // 150 frames. The span ending at 99 s stops at the media's 20 s, frame 600. The loop plays
    // source frames 0 to 240, which is 8 s, over 900 frames.
    const Case cases[] = {
        {"a span wins over a duration that disagrees",
         {{"timeline_in", 0}, {"source_span", {2, 4}}, {"duration", 90}},
         facts("video", 20),
         0,
         60,
         60,
         120,
         false,
         {"used source_span (~60 frames); ignored the timeline_out/duration you also set (90 "
          "frames) — they disagreed on the length."}},
        {"a frame of disagreement is no disagreement",
         {{"timeline_in", 0}, {"source_span", {2, 4}}, {"duration", 61}},
         facts("video", 20),
         0,
         60,
         60,
         120,
         false,
         {}},
        {"zero padding counts as not given",
         {{"timeline_in", 0}, {"source_span", {0, 0}}, {"timeline_out", 0}, {"duration", 45}},
         facts("video", 20),
         0,
         45,
         std::nullopt,
         std::nullopt,
         false,
         {}},
        {"a still without a length gets five seconds",
         {{"timeline_in", 10}},
         facts("image", 0),
         10,
         160,
         std::nullopt,
         std::nullopt,
         false,
         {}},
        {"an unprobed file without a length gets five seconds",
         {{"timeline_in", 0}},
         facts("video", std::nullopt),
         0,
         150,
         std::nullopt,
         std::nullopt,
         false,
         {}},
        {"nothing given places the whole source",
         {{"timeline_in", "00:01"}},
         facts("video", 12.5),
         30,
         405,
         std::nullopt,
         std::nullopt,
         false,
         {}},
        {"a span end past the media is clamped to it",
         {{"timeline_in", 0}, {"source_span", {10, 99}}},
         facts("video", 20),
         0,
         300,
         300,
         600,
         false,
         {}},
        {"timeline_out wins over duration",
         {{"timeline_in", 30}, {"timeline_out", 90}, {"duration", 10}},
         facts("video", 20),
         30,
         90,
         std::nullopt,
         std::nullopt,
         false,
         {}},
        {"loop fills the span with the whole source; stretch is dropped",
         {{"timeline_in", 0}, {"duration", 900}, {"loop", true}, {"stretch", true}},
         facts("audio", 8),
         0,
         900,
         0,
         240,
         true,
         {"set both loop and stretch; kept loop and ignored stretch (both fill a longer span)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AddLength r = resolveAddLength(c.entry, c.facts);
        EXPECT_EQ(r.tin, c.tin);
        EXPECT_EQ(r.tout, c.tout);
        EXPECT_EQ(r.sIn, c.sIn);
        EXPECT_EQ(r.sOut, c.sOut);
        EXPECT_EQ(r.loop, c.loop);
        // Holds for every case, since the one entry that sets stretch also sets loop, and loop
        // wins.
        EXPECT_FALSE(r.stretch);
        EXPECT_EQ(r.notes, c.notes);
    }
}

TEST(AddLength, RefusesWhatCannotBePlaced) {
    struct Case {
        Json entry;
        PlacementFacts facts;
        std::string message;
    };
    // Loop and stretch need audio, a length to fill and a known source length; zero seconds counts
    // as not known. A span that starts at the media's end is refused because no footage is left,
    // while a span that only ends past it is clamped, as shown above.
    const Case cases[] = {
        {{{"duration", 30}}, facts("video", 20), "each entry needs 'timeline_in'"},
        {{{"timeline_in", nullptr}, {"duration", 30}},
         facts("video", 20),
         "each entry needs 'timeline_in'"},
        {{{"timeline_in", 0}, {"duration", 30}, {"loop", true}},
         facts("video", 20),
         "loop/stretch apply to audio clips only"},
        {{{"timeline_in", 0}, {"loop", true}},
         facts("audio", 20),
         "loop/stretch need a timeline_out or duration to fill"},
        {{{"timeline_in", 0}, {"duration", 30}, {"stretch", 1}},
         facts("audio", 0),
         "could not determine source duration for loop/stretch fill: /p/library/m.mp4"},
        {{{"timeline_in", 0}, {"source_span", {20, 30}}},
         facts("audio", 20),
         "source_span start 20.00s is at/after the media's end (20.00s)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal([&] { resolveAddLength(c.entry, c.facts); }), c.message)
            << c.entry.dump();
}

TEST(InsertLength, ASpanWinsThenADurationThenTheWholeSource) {
    struct Case {
        const char* name;
        Json entry;
        PlacementFacts facts;
        double dur;
        std::optional<double> sIn, sOut;
        bool loop;
        Notes notes;
    };
    // An insert entry has no timeline_in or timeline_out here, so only a length results. With a
    // span, the loop is dropped, and the note on length comes before the note on the loop. A
    // duration of 0 counts as not given and falls through to the whole source, 10 s or 300 frames.
    const Case cases[] = {
        {"a span over a disagreeing duration and a loop",
         {{"source_span", {1, 3}}, {"duration", 30}, {"loop", true}},
         facts("audio", 10),
         60,
         30,
         90,
         false,
         {"used source_span (~60 frames); ignored the duration you also set (30 frames) — they "
          "disagreed on the length.",
          "source_span cuts an exact span, so the loop/stretch you also passed was ignored — use "
          "duration + loop/stretch to fill a longer span."}},
        {"a duration alone",
         {{"duration", 45}},
         facts("video", 10),
         45,
         std::nullopt,
         std::nullopt,
         false,
         {}},
        {"a looped duration spans the whole source",
         {{"duration", 600}, {"loop", true}},
         facts("audio", 10),
         600,
         0,
         300,
         true,
         {}},
        {"neither: the whole source",
         {{"duration", 0}},
         facts("video", 10),
         300,
         std::nullopt,
         std::nullopt,
         false,
         {}},
        {"neither on a still", {}, facts("image", 0), 150, std::nullopt, std::nullopt, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InsertLength r = resolveInsertLength(c.entry, c.facts);
        EXPECT_EQ(r.dur, c.dur);
        EXPECT_EQ(r.sIn, c.sIn);
        EXPECT_EQ(r.sOut, c.sOut);
        EXPECT_EQ(r.loop, c.loop);
        EXPECT_EQ(r.notes, c.notes);
    }
    // A span of 0.001 s rounds to 0 frames, and it is refused instead of being raised to one
    // frame.
    EXPECT_EQ(refusal([] {
                  resolveInsertLength({{"source_span", {0.001, 0.002}}}, facts("video", 10));
              }),
              "insert entry duration must be > 0 (got 0 frames)");
    EXPECT_EQ(refusal([] {
                  resolveInsertLength({{"duration", 60}, {"loop", true}}, facts("audio", 0));
              }),
              "could not determine source duration for loop/stretch fill: /p/library/m.mp4");
}

TEST(PlacementLength, ProbesOnlyWhenTheRulesReadTheMediaLength) {
    // A plain duration settles the length without the media. A span needs the media length so that
    // its end can be clamped, a loop needs it to know what to repeat, and zero values fall through
    // to the whole source.
    const std::pair<Json, bool> adds[] = {
        {{{"timeline_in", 0}, {"duration", 30}}, false},
        {{{"timeline_in", 0}, {"timeline_out", 0}, {"duration", 0}}, true},
        {{{"timeline_in", 0}, {"duration", 30}, {"source_span", {0, 1}}}, true},
        {{{"timeline_in", 0}, {"duration", 30}, {"loop", true}}, true},
        {{{"duration", 30}}, false},  // refused before the length matters
    };
    for (const auto& [entry, needs] : adds)
        EXPECT_EQ(addLengthNeedsDuration(entry, 30), needs) << entry.dump();
    EXPECT_FALSE(insertLengthNeedsDuration({{"duration", 30}}, 30));
    EXPECT_TRUE(insertLengthNeedsDuration({{"duration", 30}, {"stretch", true}}, 30));
    // A negative duration is treated like none, so the media length is needed.
    EXPECT_TRUE(insertLengthNeedsDuration({{"duration", -3}}, 30));
}

TEST(PlaceholderLength, MustBeGivenBecauseThereIsNothingToProbe) {
    // Zero counts as not given here too, while the timeline_out in the next check is enough on its
    // own.
    EXPECT_EQ(refusal([] {
                  requireAddLengthGiven({{"timeline_in", 0}, {"duration", 0}}, "gen_1", 30);
              }),
              "'gen_1' is still being generated, so its length is not known yet — give this entry "
              "a timeline_out or duration.");
    EXPECT_EQ(refusal([] {
                  requireAddLengthGiven({{"timeline_in", 0}, {"timeline_out", 9}}, "gen_1", 30);
              }),
              "(no refusal)");
    // A source_span does not count as a length for an item that has no media yet, so a duration is
    // still asked for.
    EXPECT_EQ(refusal([] {
                  placeholderInsertDuration({{"source_span", {0, 2}}}, "gen_1", 30);
              }),
              "'gen_1' is still being generated, so its length is not known yet — give this entry "
              "a duration.");
    // A negative duration does count as given here and gets its own message, unlike in
    // insertLengthNeedsDuration.
    EXPECT_EQ(refusal([] {
                  placeholderInsertDuration({{"duration", -4}}, "gen_1", 30);
              }),
              "insert entry duration must be > 0 (got -4 frames)");
    // Time text is accepted as well: two seconds at 30 fps are 60 frames.
    EXPECT_EQ(placeholderInsertDuration({{"duration", "00:02"}}, "gen_1", 30), 60);
}

}  // namespace
}  // namespace reelmint
