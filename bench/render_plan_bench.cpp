// The render plan as the preview pays for it: resolved once per commit, inside a frame.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "bench_once.h"
#include "generated_timeline.h"
#include "timeline/model/time_units.h"
#include "timeline/plan/render_plan.h"

namespace {

using reelmint::bench::generatedTimeline;
using reelmint::bench::nudgedTimeline;

void BM_ResolveRenderPlan(benchmark::State& state) {
    const reelmint::TimelinePtr view =
        reelmint::toSecondsView(generatedTimeline(static_cast<int>(state.range(0))));
    std::size_t clips = 0;
    for (auto _ : state) {
        const reelmint::SecondsRenderPlan plan = reelmint::resolveRenderPlan(view);
        clips = plan.clips.size();
        benchmark::DoNotOptimize(plan.clips.data());
    }
    state.counters["plan_clips"] = static_cast<double>(clips);
}
BENCHMARK(BM_ResolveRenderPlan)
    ->Arg(reelmint::bench::sized(5000, 500))
    ->Unit(benchmark::kMillisecond);

// One commit as the preview sees it: a one-clip edit, the seconds view derived from the
// previous commit's, and the plan of it. Each round edits another clip of the document the
// last round left.
void BM_RenderPlanAfterEdit(benchmark::State& state) {
    reelmint::TimelinePtr frames = generatedTimeline(static_cast<int>(state.range(0)));
    reelmint::TimelinePtr view = reelmint::toSecondsView(frames);
    std::size_t round = 0;
    for (auto _ : state) {
        const reelmint::TimelinePtr next = nudgedTimeline(frames, round++);
        view = reelmint::toSecondsView(next, frames, view);
        frames = next;
        const reelmint::SecondsRenderPlan plan = reelmint::resolveRenderPlan(view);
        benchmark::DoNotOptimize(plan.clips.data());
    }
}
BENCHMARK(BM_RenderPlanAfterEdit)
    ->Arg(reelmint::bench::sized(5000, 500))
    ->Unit(benchmark::kMillisecond);

// The whole conversion, for scale beside the derived one.
void BM_SecondsViewWhole(benchmark::State& state) {
    const reelmint::TimelinePtr frames = generatedTimeline(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const reelmint::TimelinePtr view = reelmint::toSecondsView(frames);
        benchmark::DoNotOptimize(view.get());
    }
}
BENCHMARK(BM_SecondsViewWhole)
    ->Arg(reelmint::bench::sized(5000, 500))
    ->Unit(benchmark::kMillisecond);

}  // namespace
