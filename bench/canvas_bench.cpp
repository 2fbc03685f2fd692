// A frame-rate change on a project-scale document: every clip's frame values rescaled and
// the whole document normalised, validated and diffed in one commit.
#include <benchmark/benchmark.h>

#include "bench_once.h"
#include "generated_timeline.h"
#include "lib/json.h"
#include "timeline/commit/timeline_transition.h"
#include "timeline/edit/canvas.h"

namespace {

using reelmint::TimelineDraft;

void BM_SetCanvasFps(benchmark::State& state) {
    const auto& timeline = reelmint::bench::generatedTimeline(static_cast<int>(state.range(0)));
    const reelmint::Mutate to25 = [](TimelineDraft& draft) {
        reelmint::rescaleFrames(draft, 25.0 / 30.0);
        draft.editFields()["canvas"]["fps"] = 25;
    };
    for (auto _ : state) {
        auto result = reelmint::applyTimelineTransition(timeline, "set_project_settings", to25);
        if (!result.ok) state.SkipWithError(result.error.c_str());
        benchmark::DoNotOptimize(result.next);
    }
}
BENCHMARK(BM_SetCanvasFps)->Arg(reelmint::bench::sized(10000, 500))->Unit(benchmark::kMillisecond);

}  // namespace
