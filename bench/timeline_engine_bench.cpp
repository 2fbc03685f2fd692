// The timeline engine's file work: opening a project's timeline (read, parse, canonicalise,
// validate) and the main thread's share of one save.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "generated_timeline.h"
#include "lib/async.h"
#include "lib/paths.h"
#include "project/mutation_gate.h"
#include "project/timeline_document.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "timeline/commit/timeline_change.h"

namespace {

using reelmint::bench::generatedTimeline;
using reelmint::bench::generatedTimelineText;
using reelmint::bench::runToEnd;

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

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
BENCHMARK(BM_LoadTimeline)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// An open document over a session of the generated timeline.
class BenchDocument : public reelmint::TimelineDocument {
public:
    explicit BenchDocument(reelmint::TimelinePtr timeline)
        : session_(std::make_shared<reelmint::TimelineSession>(std::move(timeline))) {}
    std::string documentSessionId() const override { return gate_->sessionId().value; }
    QCoro::Task<void> runMutation(reelmint::MutationRequest request,
                                  reelmint::MutationGate::Operation operation) override {
        return gate_->run(std::move(request), std::move(operation));
    }
    const std::shared_ptr<reelmint::TimelineSession>& timeline() const override { return session_; }
    QCoro::Task<std::shared_ptr<reelmint::TimelineSession>> timelineSession(TimelineLoad) override {
        co_return std::shared_ptr<reelmint::TimelineSession>(session_);
    }
    const reelmint::AutosaveControllerPtr& autosave() const override { return autosave_; }
    QCoro::Task<bool> runCompositeUndo(std::string, reelmint::MutationContextPtr) override {
        co_return false;
    }
    QCoro::Task<bool> runCompositeRedo(std::string, reelmint::MutationContextPtr) override {
        co_return false;
    }

private:
    reelmint::MutationGatePtr gate_ = reelmint::MutationGate::create(
        reelmint::asProjectId("bench"), reelmint::SessionId{"bench-session"});
    std::shared_ptr<reelmint::TimelineSession> session_;
    reelmint::AutosaveControllerPtr autosave_ = reelmint::AutosaveController::create();
};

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
    auto doc = std::make_shared<BenchDocument>(generatedTimeline(clips));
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
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
