// The guards every commit runs on a project-scale document: the full validation (and the
// one-track check that lets a commit re-validate only the tracks it changed), and the
// clamp pass.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_once.h"
#include "generated_timeline.h"
#include "timeline/model/clamping.h"
#include "timeline/model/timeline.h"
#include "timeline/model/validation.h"

namespace {

const reelmint::TimelinePtr& document(int clips) {
    return reelmint::bench::generatedTimeline(clips);
}

void BM_ValidateTimeline(benchmark::State& state) {
    const reelmint::TimelinePtr& timeline = document(static_cast<int>(state.range(0)));
    if (!reelmint::validateTimeline(timeline).empty()) state.SkipWithError("invalid document");
    for (auto _ : state) {
        std::vector<std::string> messages = reelmint::validateTimeline(timeline);
        benchmark::DoNotOptimize(messages.data());
    }
}
BENCHMARK(BM_ValidateTimeline)
    ->Arg(reelmint::bench::sized(10000, 1000))
    ->Unit(benchmark::kMicrosecond);

// What a commit that changed one track re-checks: the shape and that track's 500 clips.
void BM_ValidateOneTrack(benchmark::State& state) {
    const reelmint::TimelinePtr& timeline = document(static_cast<int>(state.range(0)));
    const reelmint::TimeBase base = reelmint::timeBaseOf(*timeline);
    for (auto _ : state) {
        std::vector<std::string> shape = reelmint::validateTimelineShape(timeline.get());
        std::vector<std::string> clips =
            reelmint::validateTrackClips(*timeline->tracks()[3], 3, base);
        benchmark::DoNotOptimize(shape.data());
        benchmark::DoNotOptimize(clips.data());
    }
}
BENCHMARK(BM_ValidateOneTrack)
    ->Arg(reelmint::bench::sized(10000, 1000))
    ->Unit(benchmark::kMicrosecond);

// Nothing needs clamping: the pass reads every clip and returns the same document.
void BM_ClampTimelineValues(benchmark::State& state) {
    const reelmint::TimelinePtr& timeline = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        reelmint::TimelineClamp clamped = reelmint::clampTimelineValues(timeline);
        benchmark::DoNotOptimize(clamped.timeline.get());
    }
}
BENCHMARK(BM_ClampTimelineValues)
    ->Arg(reelmint::bench::sized(10000, 1000))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
