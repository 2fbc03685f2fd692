// The timeline engine's file work: opening a project's timeline (read, parse, canonicalise,
// validate) and the main thread's share of one save.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "bench_once.h"
#include "generated_timeline.h"
#include "lib/async.h"
#include "lib/paths.h"
#include "open_document.h"
#include "project/project_document.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "thread_cpu_time.h"
#include "timeline/commit/timeline_change.h"

namespace {

using reelmint::bench::documentOver;
using reelmint::bench::generatedTimeline;
using reelmint::bench::generatedTimelineText;
using reelmint::bench::runToEnd;
using reelmint::bench::threadCpuSeconds;

// A project folder whose timeline.json holds the generated document of `clips` clips.
std::string projectWith(const QTemporaryDir& temp, int clips) {
    const std::string dir = temp.path().toStdString();
    QDir().mkpath(QString::fromStdString(reelmint::joinPath(dir, reelmint::INTERNAL_DIR)));
    std::ofstream(reelmint::timelinePath(dir), std::ios::binary) << generatedTimelineText(clips);
    return dir;
}

// Open time: the read on the pool, the parse and canonicalisation on the pool, the
// validation the open adds.
void BM_LoadTimeline(benchmark::State& state) {
    QTemporaryDir temp;
    const std::string dir = projectWith(temp, static_cast<int>(state.range(0)));
    auto store = reelmint::ProjectStoreAccess::create(dir, std::make_shared<reelmint::LocalFs>());
    for (auto _ : state) {
        reelmint::TimelinePtr opened = runToEnd(reelmint::ensureStarterTimeline(store));
        benchmark::DoNotOptimize(opened.get());
    }
}
BENCHMARK(BM_LoadTimeline)
    ->Arg(reelmint::bench::sized(5000, 500))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

QCoro::Task<void> awaitSaved(reelmint::Deferred<void> saved) {
    co_await saved;
}

// Main-thread CPU time of one save, from schedule to the "saved" announcement; the text is
// made on the pool.
void BM_SaveMainThread(benchmark::State& state) {
    QTemporaryDir temp;
    const int clips = static_cast<int>(state.range(0));
    const std::string dir = projectWith(temp, clips);
    auto store = reelmint::ProjectStoreAccess::create(dir, std::make_shared<reelmint::LocalFs>());
    const auto doc = documentOver(generatedTimeline(clips));
    reelmint::Deferred<void> saved;
    const auto bus = reelmint::onTimelineChange(
        [&saved](const reelmint::TimelinePtr&, const reelmint::TimelineChange& change) {
            if (change.source == reelmint::TIMELINE_CHANGE_SAVED) saved.resolve();
        });
    double wall = 0;
    for (auto _ : state) {
        saved = reelmint::Deferred<void>();
        const auto wallStart = std::chrono::steady_clock::now();
        const double start = threadCpuSeconds();
        reelmint::scheduleTimelinePersist(store, doc);
        runToEnd(awaitSaved(saved));
        state.SetIterationTime(threadCpuSeconds() - start);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["wall_ms"] = benchmark::Counter(wall * 1000, benchmark::Counter::kAvgIterations);
}
// A fixed count: each save costs tens of milliseconds of wall time on the pool and the disk.
BENCHMARK(BM_SaveMainThread)
    ->Arg(reelmint::bench::sized(10000, 500))
    ->UseManualTime()
    ->Iterations(reelmint::bench::sized(10, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
