// find_content's preparation of a tall screenshot: the down-sample and the tiles cut from
// it side by side, measured against the down-sample command alone (the part that cannot
// run in parallel).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <string>
#include <vector>

#include "bench_once.h"
#include "host/lib/probing_fs.h"
#include "platform/process_command_runner.h"
#include "run_to_end.h"
#include "support/media_fixture.h"
#include "tools/vision/vision_tools.h"

namespace {

using reelmint::bench::runToEnd;

// Counts the programs run, so a warm repeat can show it ran none.
class CountingRunner final : public reelmint::CommandRunner {
public:
    // A running total that is not reset; the benchmark takes the difference around a call.
    int runs = 0;

protected:
    // Counts a program before it is run, so one that fails is counted too, then hands the
    // request's fields to the real process runner and passes its result through.
    QCoro::Task<reelmint::CommandResult> execute(reelmint::CommandRequest request) override {
        ++runs;
        auto running = base_->run(request.program, request.args, request.signal, request.cwd,
                                  request.onStdout);
        co_return co_await std::move(running);
    }

private:
    std::shared_ptr<reelmint::CommandRunner> base_ =
        std::make_shared<reelmint::ProcessCommandRunner>();
};

// The steady clock is not moved by changes to the system time, so a difference cannot come out
// negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration times a first preparation in a new project, repeats it to count the programs
// still run, then times the down-sample alone as the yardstick.
void BM_FindContentPrepare(benchmark::State& state) {
    const std::int64_t height = state.range(0);
    const std::int64_t width = 3000;
    const reelmint::test::MediaFixtures fixtures(QDir::tempPath().toStdString() +
                                                 "/reelmint-bench-vision");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Made once, outside the timed loop. The size is part of the name, so pages of different
    // heights do not share a file.
    const std::string page =
        fixtures.make("page-" + size + ".png",
                      {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=1", "-frames:v", "1"});
    auto runner = std::make_shared<CountingRunner>();
    double prepare = 0;
    double downsample = 0;
    int warmRuns = 0;
    for (auto _ : state) {
        // A new project for each iteration, so nothing the last one left in its folder can serve
        // the first preparation.
        QTemporaryDir temp;
        const std::string project = temp.path().toStdString();
        QDir().mkpath(QString::fromStdString(project + "/library"));
        QFile::copy(QString::fromStdString(page),
                    QString::fromStdString(project + "/library/p.png"));
        auto ctx = std::make_shared<reelmint::ClientToolContext>();
        ctx->store = reelmint::ProjectStoreAccess::create(
            project, std::make_shared<reelmint::ProbingLocalFs>());
        ctx->runner = runner;
        const auto src = runToEnd(ctx->store->resolveMediaRef("library/p.png"));
        if (!src) {
            state.SkipWithError("screenshot not found");
            return;
        }

        // Started after the copy and the resolve, so only the preparation is timed.
        const auto start = std::chrono::steady_clock::now();
        const reelmint::ScreenshotTiles tiles =
            runToEnd(reelmint::prepareScreenshotTiles(ctx, *src, width, height));
        const double cold = secondsSince(start);
        state.SetIterationTime(cold);
        prepare += cold;
        benchmark::DoNotOptimize(tiles.paths.size());

        // With 5 runs before and 5 after, the repeat adds 0; any program it starts raises
        // warm_runs.
        const int before = runner->runs;
        runToEnd(reelmint::prepareScreenshotTiles(ctx, *src, width, height));
        warmRuns += runner->runs - before;

        const auto alone = std::chrono::steady_clock::now();
        // Halves both sides, so 3000x20000 becomes 1500x10000. It uses the counting runner as
        // well, but only after the warm difference was taken.
        const reelmint::CommandResult result = runToEnd(runner->run(
            "ffmpeg",
            {"-y", "-hide_banner", "-loglevel", "error", "-i", reelmint::programFileArgument(*src),
             "-vf", "scale=iw/2:ih/2:flags=lanczos", project + "/alone.png"}));
        downsample += secondsSince(alone);
        // A failed command ends early, and its short time would distort the ratio.
        if (result.code != 0) {
            state.SkipWithError("down-sample failed");
            return;
        }
    }
    // Both sums cover the same iterations: 6 s of preparing over 4 s of down-sampling gives 1.5.
    state.counters["vs_downsample"] = downsample > 0 ? prepare / downsample : 0;
    // kAvgIterations divides the sum by the iteration count, so this is seconds per down-sample.
    state.counters["downsample_s"] =
        benchmark::Counter(downsample, benchmark::Counter::kAvgIterations);
    state.counters["warm_runs"] = benchmark::Counter(warmRuns, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FindContentPrepare)
    ->Arg(reelmint::bench::sized(20000, 2000))
    ->UseManualTime()
    ->Iterations(reelmint::bench::sized(3, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
