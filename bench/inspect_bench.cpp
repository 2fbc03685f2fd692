// Colour inspection: the scopes and gap of two frames of the measured size, and the whole
// measure of a 4K still through inspect_color against ffprobe and ffmpeg run alone on it (the
// still is scaled down by ffmpeg, never decoded in this process).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/media_fixture.h"
#include "bench_once.h"
#include "platform/process_command_runner.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "tools/inspect/color_scopes.h"
#include "tools/inspect/inspect_tools.h"

namespace {

using reelmint::bench::runToEnd;

// The static local is built on the first call and then shared by later calls. Its folder is taken
// from the executable's own location, so it doesn't depend on the directory the benchmark is
// started from.
const reelmint::test::MediaFixtures& inspectMedia() {
    static const reelmint::test::MediaFixtures media(
        (QCoreApplication::applicationDirPath() + "/../bench-media").toStdString());
    return media;
}

// Random RGB bytes, three per pixel, for a square frame. A fixed seed repeats the same frame from
// run to run. The distribution draws int because the standard doesn't allow it to draw a byte
// type.
std::vector<std::uint8_t> noiseFrame(int side, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 3);
    for (std::uint8_t& value : pixels) value = static_cast<std::uint8_t>(byte(random));
    return pixels;
}

void BM_ColorScopes(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> subject = noiseFrame(side, 1);
    const std::vector<std::uint8_t> reference = noiseFrame(side, 2);
    // The scopes take a count of pixels, not bytes: a side of 240 gives 57,600 pixels over a
    // buffer of 172,800 bytes.
    const std::size_t pixels = static_cast<std::size_t>(side) * side;
    for (auto _ : state) {
        const reelmint::ColorScopes a = reelmint::colorScopes(subject.data(), pixels);
        const reelmint::ColorScopes b = reelmint::colorScopes(reference.data(), pixels);
        benchmark::DoNotOptimize(reelmint::colorGapHints(a, b));
    }
}
BENCHMARK(BM_ColorScopes)->Arg(240)->Unit(benchmark::kMillisecond);

// Wall time of one child process in milliseconds, its start-up included. The -1 waits with no time
// limit, where QProcess would otherwise give up after 30 seconds.
double runMs(const QString& program, const QStringList& args) {
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    process.waitForFinished(-1);
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void BM_InspectColorStill(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0));
    // Multiplying before dividing keeps the integer result exact: 2160 gives 34560 / 9 = 3840, and
    // 360 gives 640.
    const int width = height * 16 / 9;
    // The height is part of the file name, so stills of different sizes don't share a file.
    const std::string still = inspectMedia().make(
        "inspect-still-" + std::to_string(height) + ".png",
        {"-f", "lavfi", "-i", "testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height),
         "-frames:v", "1"});
    QTemporaryDir temp;
    QDir(temp.path()).mkpath("internals");
    QFile::copy(QString::fromStdString(still), temp.filePath("still.png"));
    auto context = std::make_shared<reelmint::ClientToolContext>();
    context->store = reelmint::ProjectStoreAccess::create(temp.path().toStdString(),
                                                          std::make_shared<reelmint::LocalFs>());
    context->runner = std::make_shared<reelmint::ProcessCommandRunner>();
    context->baseRunner = context->runner;
    const reelmint::ClientToolContextPtr ctx = context;
    const QString raw = temp.filePath("alone.raw");
    double tool = 0;
    double alone = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const reelmint::Json result =
            runToEnd(reelmint::inspectColorTool(reelmint::Json{{"media_ref", "still.png"}}, ctx));
        const double toolMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // A missing "ok" counts as a failure too. The return leaves before the counters are
        // computed from a partial run.
        if (result.value("ok", false) != true) {
            state.SkipWithError(result.dump().c_str());
            return;
        }
        // The programs run one after the other, so their times add up. The -y lets ffmpeg
        // overwrite alone.raw, which the previous iteration left behind.
        const double aloneMs =
            runMs("ffprobe", {"-v", "error", "-print_format", "json", "-show_format",
                              "-show_streams", temp.filePath("still.png")}) +
            runMs("ffmpeg",
                  {"-y", "-hide_banner", "-loglevel", "error", "-i", temp.filePath("still.png"),
                   "-vf", "scale=240:135", "-pix_fmt", "rgb24", "-f", "rawvideo", raw});
        tool += toolMs;
        alone += aloneMs;
        // Manual time is given in seconds. Only the tool's share is reported, so the baseline runs
        // in the same iteration don't count towards the benchmark's time.
        state.SetIterationTime(toolMs / 1000);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["tool_ms"] = tool / runs;
    state.counters["alone_ms"] = alone / runs;
    // The mean difference per iteration; it goes below zero if the programs alone took longer than
    // the tool.
    state.counters["overhead_ms"] = (tool - alone) / runs;
}
BENCHMARK(BM_InspectColorStill)
    ->Arg(reelmint::bench::sized(2160, 360))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(reelmint::bench::sized(10, 1));

}  // namespace
