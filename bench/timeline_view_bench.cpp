// The timeline panel's arithmetic on a project-scale timeline: the snap targets a drag
// gathers once, the snap of every pointer move, and the timeline's length the stage and
// the panel read on every change.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "generated_timeline.h"
#include "timeline/view/view_math.h"

namespace {

using reelmint::bench::generatedTimeline;

// A drag of one clip with its two link partners, the playhead parked mid-way.
reelmint::SnapTargetOptions dragOptions(const reelmint::Timeline& timeline) {
    reelmint::SnapTargetOptions options;
    for (std::size_t t = 0; t < 3; ++t) {
        const auto& clips = timeline.tracks()[t]->clips();
        options.excludeIds.push_back(clips[clips.size() / 2]->id());
    }
    options.playheadFrame = reelmint::totalFrames(timeline) / 2 + 0.4;
    return options;
}

void BM_SnapTargets(benchmark::State& state) {
    const auto& timeline = *generatedTimeline(static_cast<int>(state.range(0)));
    const auto options = dragOptions(timeline);
    for (auto _ : state) {
        const std::vector<double> targets = reelmint::snapTargets(timeline, options);
        benchmark::DoNotOptimize(targets.data());
    }
}
BENCHMARK(BM_SnapTargets)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// One pointer move: the clip's head and tail each snapped against every edge.
void BM_SnapMove(benchmark::State& state) {
    const auto& timeline = *generatedTimeline(static_cast<int>(state.range(0)));
    const std::vector<double> targets = reelmint::snapTargets(timeline, dragOptions(timeline));
    const double total = reelmint::totalFrames(timeline);
    double raw = 0;
    for (auto _ : state) {
        // Moves sweep the whole timeline in steps that land between and on edges.
        raw += 7.3;
        if (raw > total) raw -= total;
        benchmark::DoNotOptimize(reelmint::snapMoveIn(raw, 45, targets, 30, 40, 12));
    }
    state.counters["targets"] = static_cast<double>(targets.size());
}
BENCHMARK(BM_SnapMove)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_TotalFrames(benchmark::State& state) {
    const auto& timeline = *generatedTimeline(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(reelmint::totalFrames(timeline));
}
BENCHMARK(BM_TotalFrames)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
