// The export's command builder over a project-scale timeline: the graph, every input and
// every caption file, as the export preflight pays for them.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "generated_timeline.h"
#include "timeline/render/render_command.h"

namespace {

void BM_BuildRenderCommand(benchmark::State& state) {
    const reelmint::TimelinePtr timeline =
        reelmint::bench::generatedTimeline(static_cast<int>(state.range(0)));
    std::size_t graph = 0;
    std::size_t captionFiles = 0;
    for (auto _ : state) {
        const reelmint::RenderPlan plan = reelmint::buildRenderCommand(timeline, "/out/x.mp4");
        graph = plan.filterComplex.size();
        captionFiles = plan.assFiles.size();
        benchmark::DoNotOptimize(plan.args.data());
    }
    state.counters["graph_kb"] = static_cast<double>(graph) / 1024;
    state.counters["caption_files"] = static_cast<double>(captionFiles);
}
BENCHMARK(BM_BuildRenderCommand)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
