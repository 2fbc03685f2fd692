// The commit pipeline on project-scale documents: a one-clip edit through transition,
// normalisation, validation, diff and receipt; undo and redo; and what a full undo stack
// of fifty one-clip edits costs in memory. Medians are per edit (the Time column is the
// mean); `undo_stack_bytes` is the heap growth from fifty edits on a loaded document,
// every cache the pipeline keeps for them included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "bench_once.h"
#include "generated_timeline.h"
#include "lib/json.h"
#include "timeline/commit/timeline_session.h"
#include "timeline/model/timeline.h"

namespace {

using reelmint::Json;
using reelmint::TimelineDraft;
using reelmint::TimelinePtr;
using reelmint::TimelineSession;
using reelmint::bench::GENERATED_TRACKS;

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// One-clip edits that keep the generated document valid: a clip is trimmed 10 frames at
// its end, then moved 10 frames later (back to its old end), then restored.
class OneClipEdits {
public:
    explicit OneClipEdits(int clips) : perTrack_(clips / GENERATED_TRACKS), rng_(7) {}

    reelmint::Mutate next() {
        const auto track = static_cast<std::size_t>(pick(GENERATED_TRACKS));
        const auto index = static_cast<std::size_t>(pick(perTrack_));
        int& state = states_[track * 100000 + index];
        state = (state + 1) % 3;
        const double in = static_cast<double>(index) * 60;
        const double start = state == 2 ? in + 10 : in;
        const double end = state == 1 ? in + 50 : in + 60;
        return [=](TimelineDraft& draft) {
            const auto clip = draft.track(track).clips()[index];
            draft.setClip(track, index,
                          clip->with("timeline_in", reelmint::jsonNumber(start))
                              ->with("timeline_out", reelmint::jsonNumber(end)));
        };
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    int perTrack_;
    std::mt19937 rng_;
    std::unordered_map<std::size_t, int> states_;
};

// A project as it opens: a freshly read document, then its first commit, which normalises
// the whole document once.
TimelineSession openSession(int clips, OneClipEdits& edits) {
    TimelineSession session(
        TimelinePtr(reelmint::Timeline::fromJson(reelmint::bench::generatedTimelineJson(clips))));
    if (!session.apply("trim", edits.next()).ok) throw std::runtime_error("edit refused");
    return session;
}

void BM_CommitOneClip(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    OneClipEdits edits(clips);
    TimelineSession session = openSession(clips, edits);
    std::vector<double> times;
    for (auto _ : state) {
        const auto mutate = edits.next();
        const auto began = Clock::now();
        const auto result = session.apply("edit", mutate);
        times.push_back(microseconds(Clock::now() - began));
        if (!result.ok) state.SkipWithError(result.error.c_str());
        benchmark::DoNotOptimize(result.receipt);
    }
    state.counters["median_us"] = median(times);
}
BENCHMARK(BM_CommitOneClip)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_UndoRedo(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    OneClipEdits edits(clips);
    TimelineSession session = openSession(clips, edits);
    for (int i = 0; i < 50; ++i) session.apply("edit", edits.next());
    std::vector<double> undos;
    std::vector<double> redos;
    for (auto _ : state) {
        const auto began = Clock::now();
        const auto undone = session.undo();
        const auto between = Clock::now();
        const auto redone = session.redo();
        undos.push_back(microseconds(between - began));
        redos.push_back(microseconds(Clock::now() - between));
        if (!undone.ok || !redone.ok) state.SkipWithError("history step refused");
    }
    state.counters["undo_median_us"] = median(undos);
    state.counters["redo_median_us"] = median(redos);
}
BENCHMARK(BM_UndoRedo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The pipeline keeps facts about document nodes (indexes, verdicts) and frees those of
// dead nodes a few commits later. A few commits on a small document first, so facts left
// by the benchmarks before are freed before the heap is measured, not during it.
void settleCaches() {
    OneClipEdits edits(200);
    TimelineSession session = openSession(200, edits);
    for (int i = 0; i < 40; ++i) session.apply("edit", edits.next());
}

void BM_UndoStack50(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    double stackBytes = 0;
    double documentBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        settleCaches();
        OneClipEdits edits(clips);
        const std::size_t empty = reelmint::bench::heapInUse();
        TimelineSession session(TimelinePtr(
            reelmint::Timeline::fromJson(reelmint::bench::generatedTimelineJson(clips))));
        const std::size_t loaded = reelmint::bench::heapInUse();
        state.ResumeTiming();
        for (int i = 0; i < 50; ++i)
            if (!session.apply("edit", edits.next()).ok) state.SkipWithError("edit refused");
        state.PauseTiming();
        const std::size_t full = reelmint::bench::heapInUse();
        if (session.undoStack().size() != 50) state.SkipWithError("the stack is not full");
        stackBytes = std::max(stackBytes, double(full) - double(loaded));
        documentBytes = double(loaded) - double(empty);
        state.ResumeTiming();
    }
    state.counters["undo_stack_bytes"] = stackBytes;
    state.counters["document_bytes"] = documentBytes;
}
BENCHMARK(BM_UndoStack50)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(reelmint::bench::sized(3, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
