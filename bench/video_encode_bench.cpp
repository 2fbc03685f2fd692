// The down-encode a video model is shown: a window near the end against one at the start
// (the seek must land on the input, not decode everything before it), and the whole file
// against a plain decode of it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <string>

#include "../tests/support/media_fixture.h"
#include "bench_once.h"
#include "platform/process_command_runner.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "tools/media/gemini_encode.h"

namespace {

using reelmint::bench::runToEnd;

// Built on the first call, not at static initialisation, because applicationDirPath() needs a live
// QCoreApplication. Later calls share the one object.
const reelmint::test::MediaFixtures& benchMedia() {
    static const reelmint::test::MediaFixtures media(
        (QCoreApplication::applicationDirPath() + "/../bench-media").toStdString());
    return media;
}

using reelmint::bench::sized;

// The source's size, and the length of each window encoded.
const std::string SOURCE_SIZE = sized<std::string>("1920x1080", "640x360");
// Paired with file lengths of 120 s and 4 s below, so the window at the end and the one at the
// start do not overlap: 110-120 s against 0-10 s, or 2-4 s against 0-2 s.
const double WINDOW = sized(10.0, 2.0);

// `seconds` of 1080p30 with a key frame every 2 s, copied into a fresh project.
struct EncodeProject {
    // Declared first, so it is destroyed last: the context is released before the folder is
    // deleted.
    QTemporaryDir temp;
    reelmint::ClientToolContextPtr ctx;
    std::optional<reelmint::ResolvedPath> src;
    std::string source;

    // Leaves `src` empty when the copied file does not resolve. encodeMs dereferences `src`
    // unchecked, so callers test it first.
    explicit EncodeProject(int seconds) {
        source = benchMedia().make(
            "encode-" + SOURCE_SIZE + "-" + std::to_string(seconds) + ".mp4",
            {"-f", "lavfi", "-i",
             "testsrc2=s=" + SOURCE_SIZE + ":r=30:d=" + std::to_string(seconds), "-c:v", "libx264",
             "-preset", "veryfast", "-g", "60", "-keyint_min", "60", "-sc_threshold", "0"});
        QDir(temp.path()).mkpath("internals");
        QFile::copy(QString::fromStdString(source), temp.filePath("source.mp4"));
        auto context = std::make_shared<reelmint::ClientToolContext>();
        context->store = reelmint::ProjectStoreAccess::create(
            temp.path().toStdString(), std::make_shared<reelmint::LocalFs>());
        context->runner = std::make_shared<reelmint::ProcessCommandRunner>();
        context->baseRunner = context->runner;
        ctx = context;
        src = runToEnd(ctx->store->resolveMediaRef("source.mp4"));
    }

    // Wall-clock milliseconds of one encode, with no cached result to return.
    double encodeMs(std::optional<double> start, std::optional<double> end) {
        // Deleted before the clock starts, so the clean-up is not counted.
        QDir(temp.filePath("internals/cache")).removeRecursively();
        reelmint::GeminiVideoOptions options;
        options.fps = 4;
        options.maxDim = 720;
        options.start = start;
        options.end = end;
        QElapsedTimer clock;
        clock.start();
        runToEnd(reelmint::encodeVideoForGemini(ctx, *src, options));
        return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }
};

// Decodes into ffmpeg's null output, so nothing is encoded or written. The time includes starting
// the process.
double decodeMs(const std::string& source) {
    QProcess ffmpeg;
    QElapsedTimer clock;
    clock.start();
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i",
                            QString::fromStdString(source), "-f", "null", "-"});
    // -1 lifts QProcess's default limit of 30 s, which a long decode could pass.
    ffmpeg.waitForFinished(-1);
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void BM_VideoWindowEncode(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    EncodeProject project(seconds);
    if (!project.src) {
        state.SkipWithError("source not resolved");
        return;
    }
    double late = 0;
    double early = 0;
    for (auto _ : state) {
        // The end is the file's own length, so this window has the most video before it.
        const double lateMs = project.encodeMs(seconds - WINDOW, double(seconds));
        const double earlyMs = project.encodeMs(0.0, WINDOW);
        late += lateMs;
        early += earlyMs;
        // Manual time is given in seconds, and one iteration counts both encodes: 900 ms and 600
        // ms are reported as 1.5 s.
        state.SetIterationTime((lateMs + earlyMs) / 1000);
    }
    // A ratio of sums, so the iteration count cancels out: 900 ms late over 600 ms early gives
    // 1.5, and a value near 1 means the position of the window costs little.
    state.counters["vs_window_at_start"] = early > 0 ? late / early : 0;
}
BENCHMARK(BM_VideoWindowEncode)->Arg(sized(120, 4))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VideoWholeEncode(benchmark::State& state) {
    EncodeProject project(static_cast<int>(state.range(0)));
    if (!project.src) {
        state.SkipWithError("source not resolved");
        return;
    }
    double encode = 0;
    double decode = 0;
    for (auto _ : state) {
        const double encodeMs = project.encodeMs(std::nullopt, std::nullopt);
        encode += encodeMs;
        decode += decodeMs(project.source);
        // The decode is left out of the reported time and shows only in the vs_decode ratio.
        state.SetIterationTime(encodeMs / 1000);
    }
    state.counters["vs_decode"] = decode > 0 ? encode / decode : 0;
}
// One fixed iteration, as the library would otherwise choose the count and might repeat a
// whole-file encode.
BENCHMARK(BM_VideoWholeEncode)
    ->Arg(sized(120, 4))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
