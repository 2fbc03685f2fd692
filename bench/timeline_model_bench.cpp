// The timeline document at project scale: reading and writing internals/timeline.json,
// and what a history of snapshots costs when each edit changes one clip.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_once.h"
#include "generated_timeline.h"
#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"
#include "timeline/model/timeline_file.h"

namespace {

using reelmint::bench::GENERATED_TRACKS;
using reelmint::bench::generatedTimelineText;
using reelmint::bench::heapInUse;

void BM_TimelineParse(benchmark::State& state) {
    const std::string& text = generatedTimelineText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        reelmint::TimelinePtr timeline = reelmint::parseTimeline(text);
        benchmark::DoNotOptimize(timeline.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TimelineParse)->Arg(reelmint::bench::sized(10000, 500))->Unit(benchmark::kMillisecond);

void BM_TimelineSerialize(benchmark::State& state) {
    const std::string& text = generatedTimelineText(static_cast<int>(state.range(0)));
    const reelmint::TimelinePtr timeline = reelmint::parseTimeline(text);
    for (auto _ : state) {
        const std::string written = reelmint::serializeTimeline(*timeline);
        benchmark::DoNotOptimize(written.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TimelineSerialize)
    ->Arg(reelmint::bench::sized(10000, 500))
    ->Unit(benchmark::kMillisecond);

// Fifty snapshots, each the previous one with one clip edited (as fifty undo entries
// would hold them). `snapshot_bytes` is the heap growth from building and keeping them,
// measured with mallinfo2 while one document is already loaded: what the fifty cost beyond
// that document. `document_bytes` is the heap that one loaded document takes, for scale.
void BM_Snapshots50(benchmark::State& state) {
    const std::string& text = generatedTimelineText(static_cast<int>(state.range(0)));
    std::size_t documentBytes = 0;
    std::size_t snapshotBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t empty = heapInUse();
        reelmint::TimelinePtr base = reelmint::parseTimeline(text);
        const std::size_t loaded = heapInUse();
        state.ResumeTiming();

        std::vector<reelmint::TimelinePtr> history{base};
        history.reserve(51);
        for (int k = 0; k < 50; ++k) {
            const reelmint::TimelinePtr& previous = history.back();
            const std::size_t track = static_cast<std::size_t>(k % GENERATED_TRACKS);
            const std::size_t index =
                static_cast<std::size_t>(k * 37) % previous->tracks()[track]->clips().size();
            reelmint::TimelineDraft draft(previous);
            const reelmint::ClipPtr clip = previous->tracks()[track]->clips()[index];
            draft.setClip(
                track, index,
                clip->with("timeline_out", clip->json().at("timeline_out").get<int>() - 1));
            history.push_back(draft.build());
        }

        state.PauseTiming();
        documentBytes = loaded - empty;
        snapshotBytes = heapInUse() - loaded;
        history.clear();
        base.reset();
        state.ResumeTiming();
    }
    state.counters["snapshot_bytes"] = static_cast<double>(snapshotBytes);
    state.counters["document_bytes"] = static_cast<double>(documentBytes);
}
BENCHMARK(BM_Snapshots50)->Arg(reelmint::bench::sized(10000, 500))->Unit(benchmark::kMicrosecond);

}  // namespace
