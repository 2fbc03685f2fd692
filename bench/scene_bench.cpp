// The preview's scene per frame: warm (one snapshot, successive frames) and right after an
// edit (seconds view, plan, cache and scene of the new snapshot).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>

#include "bench_once.h"
#include "generated_timeline.h"
#include "preview/scene.h"
#include "timeline/model/time_units.h"

namespace {

using reelmint::bench::generatedTimeline;
using reelmint::bench::nudgedTimeline;

const std::map<std::string, reelmint::AssetDims, std::less<>> DIMS;

// The middle of the document, in frames.
double middleFrame(const reelmint::Timeline& timeline) {
    double end = 0;
    for (const reelmint::TrackPtr& track : timeline.tracks())
        for (const reelmint::ClipPtr& clip : track->clips())
            end = std::max(end, clip->timelineOut().value_or(0));
    return std::floor(end / 2);
}

void BM_BuildScene(benchmark::State& state) {
    const reelmint::TimelinePtr timeline = generatedTimeline(static_cast<int>(state.range(0)));
    const double fps = reelmint::canvasFps(*timeline);
    const double start = middleFrame(*timeline);
    reelmint::SceneCache cache;
    reelmint::buildScene(cache, timeline, start / fps, DIMS);
    std::size_t frame = 0;
    std::size_t layers = 0;
    for (auto _ : state) {
        // 100 successive frames, then again.
        const double t = (start + static_cast<double>(frame++ % 100)) / fps;
        const reelmint::Scene scene = reelmint::buildScene(cache, timeline, t, DIMS);
        layers = scene.layers.size() + scene.textLayers.size();
        benchmark::DoNotOptimize(scene.layers.data());
    }
    state.counters["layers"] = static_cast<double>(layers);
}
BENCHMARK(BM_BuildScene)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Each round edits another clip of the document the last round left, then builds the first
// scene of the new snapshot.
void BM_BuildSceneAfterEdit(benchmark::State& state) {
    reelmint::TimelinePtr frames = generatedTimeline(static_cast<int>(state.range(0)));
    const double fps = reelmint::canvasFps(*frames);
    const double t = middleFrame(*frames) / fps;
    reelmint::SceneCache cache;
    reelmint::buildScene(cache, frames, t, DIMS);
    std::size_t round = 0;
    for (auto _ : state) {
        frames = nudgedTimeline(frames, round++);
        const reelmint::Scene scene = reelmint::buildScene(cache, frames, t, DIMS);
        benchmark::DoNotOptimize(scene.layers.data());
    }
}
BENCHMARK(BM_BuildSceneAfterEdit)
    ->Arg(reelmint::bench::sized(5000, 500))
    ->Unit(benchmark::kMillisecond);

}  // namespace
