// The editor store on a project of the generated timeline: publishing an edit from the bus
// to five subscribers and the agent's context, moving the playhead with everything
// selected (playback does it every frame), and selecting every clip.
#include <benchmark/benchmark.h>

#include <vector>

#include "generated_timeline.h"
#include "loaded_project.h"
#include "timeline/commit/timeline_change.h"

namespace {

using namespace reelmint;
using bench::fiveSubscribers;
using bench::LoadedProject;

// Measures what one change costs the editor store of a loaded project: a timeline sent over the
// change bus, a playhead step, or a new selection. Each benchmark loads its project, and where
// needed subscribes or selects, before the loop, so that only the store call is timed. The
// counters read the state or the call count afterwards and show that the work really took place.
void BM_EditorStorePublish(benchmark::State& state) {
    LoadedProject project(int(state.range(0)));
    const TimelinePtr base = project.editor().state().timeline;
    std::vector<TimelinePtr> edits;
    // Prepared up front to keep building them out of the timing. Each edit starts from base, not
    // from the edit before, and the loop wraps around: the 65th publish sends edits[0] again.
    for (std::size_t round = 0; round < 64; ++round)
        edits.push_back(bench::nudgedTimeline(base, round));
    int calls = 0;
    const std::vector<Subscription> subs = fiveSubscribers(calls);
    std::size_t round = 0;
    for (auto _ : state)
        emitTimelineChange(edits[round++ % edits.size()], TIMELINE_CHANGE_ENGINE, project.dir(),
                           true);
    state.counters["subscriber_calls"] =
        benchmark::Counter(double(calls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EditorStorePublish)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_EditorStorePlayhead(benchmark::State& state) {
    LoadedProject project(int(state.range(0)));
    project.editor().selectAll();
    int calls = 0;
    const std::vector<Subscription> subs = fiveSubscribers(calls);
    double seconds = 0;
    for (auto _ : state) {
        // Advances one frame at 30 fps, so the store gets a new position on every call and not a
        // repeat of the last one.
        seconds += 1.0 / 30;
        project.editor().setPlayhead(seconds);
    }
    state.counters["selected"] = double(project.editor().state().selectedIds->size());
}
BENCHMARK(BM_EditorStorePlayhead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SelectAll(benchmark::State& state) {
    LoadedProject project(int(state.range(0)));
    for (auto _ : state) project.editor().selectAll();
    state.counters["selected"] = double(project.editor().state().selectedIds->size());
}
BENCHMARK(BM_SelectAll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SelectMany(benchmark::State& state) {
    LoadedProject project(int(state.range(0)));
    project.editor().selectAll();
    // A copy, because the loop replaces the selection this list is read from.
    const std::vector<std::string> every = *project.editor().state().selectedIds;
    for (auto _ : state) project.editor().selectMany(every);
    state.counters["selected"] = double(project.editor().state().selectedIds->size());
}
BENCHMARK(BM_SelectMany)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
