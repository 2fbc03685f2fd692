// The edit operations on project-scale documents. BM_OneClipOperation: move, trim, place
// (one entry), add text, nudge, enable, split, slip, slide, roll, link, set transition and
// set clip properties, each on a fresh TimelineDraft of the generated timeline, the
// operation alone (medians per operation). BM_InsertClips: a ripple insert at the head of one
// track holding that many clips, and BM_RippleDelete: a cut near its head, each through the
// whole commit pipeline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bench_once.h"
#include "generated_timeline.h"
#include "timeline/commit/timeline_transition.h"
#include "timeline/edit/cut_paste_clips.h"
#include "timeline/edit/enable_clips.h"
#include "timeline/edit/link_clips.h"
#include "timeline/edit/move_clips.h"
#include "timeline/edit/place_clips.h"
#include "timeline/edit/ripple_edits.h"
#include "timeline/edit/set_clip_properties.h"
#include "timeline/edit/set_transition.h"
#include "timeline/edit/trim_clips.h"
#include "timeline/model/op_error.h"

namespace {

using reelmint::Json;
using reelmint::TimelineDraft;
using reelmint::TimelinePtr;
using Clock = std::chrono::steady_clock;

// Times single edits in two ways. The first benchmark calls each operation directly on a
// TimelineDraft, keeps its own clock samples per operation and publishes their medians as
// counters. The other two build a one-track document, pass it once through
// applyTimelineTransition, then time a whole transition from that same base on each iteration. No
// result is fed back in, so the samples of an operation all start from the same document, whatever
// the iteration count.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    // For an even count this is the upper of the two middle values: with 1, 2, 3, 4 the index is 2
    // and the result 3. nth_element reorders the elements, which is why the vector is taken by
    // value.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

struct Operation {
    const char* name;
    std::function<Json(TimelineDraft&)> run;
};

void BM_OneClipOperation(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    const TimelinePtr& base = reelmint::bench::generatedTimeline(clips);
    // Clip ids are computed here, not looked up, so this division has to match the generator's:
    // the id number is 10000000 + track × perTrack + index.
    const int perTrack = clips / reelmint::bench::GENERATED_TRACKS;
    const int middle = perTrack / 2;
    // A video clip in the middle of track 3, and where it starts.
    const std::string id = "clip_" + std::to_string(10000000 + 3 * perTrack + middle);
    // The clip that abuts on the right, starting at in + 60. It stays on track 3 only with three
    // or more clips per track: with two, middle is 1 and the number would name the first clip of
    // track 4.
    const std::string next = "clip_" + std::to_string(10000000 + 3 * perTrack + middle + 1);
    const double in = middle * 60.0;
    reelmint::ClipPropertyPlan speed;
    speed.props = {{"speed", 2}};
    speed.speedChanged = true;
    // The lambdas capture by reference, so id, next, in and speed must outlive this list; keep
    // them declared above it.
    const std::vector<Operation> operations{
        {"move",
         [&](TimelineDraft& d) {
             return reelmint::moveClips(d, {{id, in + 10}});
         }},
        {"trim",
         [&](TimelineDraft& d) {
             return reelmint::trimClips(d, {{id, nullptr, nullptr, nullptr, in + 50}}, {});
         }},
        {"place",
         [&](TimelineDraft& d) {
             // The generated tracks share one grid of 60-frame clips, so these 30 frames land on
             // the first half of a clip already on video5, not on empty space.
             reelmint::MediaSpec item{"media_new", "video", in, in + 30};
             item.trackId = "video5";
             return reelmint::placeClips(d, {item});
         }},
        {"add_text",
         [&](TimelineDraft& d) {
             return reelmint::addTextClips(d, Json::array({{{"timeline_in", in + 5},
                                                            {"duration", 30},
                                                            {"content", "hello"},
                                                            {"track_id", "text17"}}}));
         }},
        {"nudge", [&](TimelineDraft& d) { return reelmint::nudgeClips(d, {id}, 5); }},
        {"enable", [&](TimelineDraft& d) { return reelmint::setClipEnabled(d, {id}, false); }},
        {"split",
         [&](TimelineDraft& d) {
             return reelmint::splitClips(d, {{id, in + 30}});
         }},
        {"slip", [&](TimelineDraft& d) { return reelmint::slipClip(d, id, 3, {}); }},
        {"slide", [&](TimelineDraft& d) { return reelmint::slideClip(d, id, 5, {}); }},
        {"roll", [&](TimelineDraft& d) { return reelmint::rollEdit(d, id, in + 50, {}); }},
        {"link",
         [&](TimelineDraft& d) {
             return reelmint::linkClips(d, {id, next});
         }},
        {"set_transition",
         [&](TimelineDraft& d) {
             return reelmint::setTransition(d, id, {{"kind", "crossfade"}, {"duration", 10}});
         }},
        {"set_clip_properties",
         [&](TimelineDraft& d) { return reelmint::setClipProperties(d, {id}, speed, {}, {}); }},
    };
    std::vector<std::vector<double>> times(operations.size());
    for (auto _ : state) {
        for (std::size_t k = 0; k < operations.size(); ++k) {
            // Built anew for each operation, so no edit sees the one before, and built before the
            // clock starts, so its cost stays out of the sample.
            TimelineDraft draft(base);
            const auto began = Clock::now();
            try {
                benchmark::DoNotOptimize(operations[k].run(draft));
            } catch (const reelmint::OpError& error) {
                state.SkipWithError(error.what());
                // A range-for over the state does not stop by itself after SkipWithError, so the
                // function leaves here and sets no medians.
                return;
            }
            // The clock is read before push_back runs, so growth of the vector is not timed, and
            // the draft is destroyed only after the sample is taken.
            times[k].push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - began).count());
        }
    }
    for (std::size_t k = 0; k < operations.size(); ++k)
        state.counters[std::string("median_") + operations[k].name + "_us"] = median(times[k]);
}
BENCHMARK(BM_OneClipOperation)
    ->Arg(reelmint::bench::sized(10000, 1000))
    ->Unit(benchmark::kMicrosecond);

// One video track of `clips` abutting clips, committed once so the pipeline knows it
// normalised.
TimelinePtr oneTrack(int clips) {
    Json track = {{"id", "v1"}, {"kind", "video"}, {"z", 0}, {"clips", Json::array()}};
    for (int i = 0; i < clips; ++i)
        track["clips"].push_back({{"id", "clip_" + std::to_string(10000000 + i)},
                                  {"kind", "video"},
                                  {"media_ref", "media_" + std::to_string(i % 40)},
                                  {"timeline_in", i * 60},
                                  {"timeline_out", i * 60 + 60},
                                  {"source_in", 0},
                                  {"source_out", 60}});
    Json doc = {{"version", 1},
                {"units", "frames"},
                {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
                {"tracks", Json::array({track})}};
    const auto opened = reelmint::applyTimelineTransition(reelmint::Timeline::fromJson(doc), "open",
                                                          [](TimelineDraft&) {});
    return opened.next;
}

// Position 0 is the start of the first clip, so every existing clip lies at or after the insertion
// point. The result is still alive when the clock is read, so releasing it is not part of the
// sample.
void BM_InsertClips(benchmark::State& state) {
    const TimelinePtr base = oneTrack(static_cast<int>(state.range(0)));
    reelmint::InsertSpec item{"media_new", "video"};
    item.dur = 90;
    std::vector<double> times;
    for (auto _ : state) {
        const auto began = Clock::now();
        const auto result = reelmint::applyTimelineTransition(
            base, "insert_clips",
            [&](TimelineDraft& d) { return reelmint::insertClips(d, {item}, "v1", 0); });
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        if (!result.ok) state.SkipWithError(result.error.c_str());
        benchmark::DoNotOptimize(result.receipt);
    }
    state.counters["median_ms"] = median(times);
}
BENCHMARK(BM_InsertClips)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RippleDelete(benchmark::State& state) {
    const TimelinePtr base = oneTrack(static_cast<int>(state.range(0)));
    // The range is exactly the second clip, which spans 60 to 120, so no clip is cut in two; on a
    // track of 1000, 998 clips lie behind the gap.
    const Json args = {{"track_id", "v1"}, {"start", 60}, {"end", 120}};
    std::vector<double> times;
    for (auto _ : state) {
        const auto began = Clock::now();
        const auto result = reelmint::applyTimelineTransition(
            base, "ripple_delete",
            [&](TimelineDraft& d) { return reelmint::rippleDelete(d, args); });
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        if (!result.ok) state.SkipWithError(result.error.c_str());
        benchmark::DoNotOptimize(result.receipt);
    }
    state.counters["median_ms"] = median(times);
}
BENCHMARK(BM_RippleDelete)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
