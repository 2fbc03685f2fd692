// Preview decoding against ffmpeg on the same file: playing forward, and seeking.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/media_fixture.h"
#include "bench_once.h"
#include "preview/decode_chain.h"
#include "preview/video_source.h"

namespace {

using reelmint::VideoFramePtr;
using reelmint::VideoSource;
using reelmint::bench::sized;

constexpr int FPS = 30;
const int SECONDS = sized(20, 2);
// The camera's size and the proxy's lines.
const std::string SOURCE_SIZE = sized<std::string>("1920x1080", "640x360");
const int PROXY_LINES = sized(720, 240);
const int SEEKS = sized(30, 3);

const reelmint::test::MediaFixtures& benchMedia() {
    static const reelmint::test::MediaFixtures media(
        (QCoreApplication::applicationDirPath() + "/../bench-media").toStdString());
    return media;
}

// 20 s of 1080p with grain, as a camera gives it, and its 720-line preview proxy.
std::string clipFor(int lines) {
    const std::string seconds = std::to_string(SECONDS);
    const std::string source = benchMedia().make(
        "grain-" + SOURCE_SIZE + "-" + seconds + "s.mp4",
        {"-f", "lavfi", "-i",
         "testsrc2=s=" + SOURCE_SIZE + ":r=30:d=" + seconds + ",noise=alls=8:allf=t+u", "-c:v",
         "libx264", "-preset", "veryfast", "-crf", "20", "-g", "60", "-keyint_min", "60",
         "-sc_threshold", "0", "-bf", "2"});
    if (lines == 1080) return source;
    return benchMedia().make(
        "proxy-" + std::to_string(PROXY_LINES) + "-" + seconds + "s.mp4",
        {"-i",   source,    "-vf",       "scale=-2:" + std::to_string(PROXY_LINES),
         "-c:v", "libx264", "-preset",   "veryfast",
         "-crf", "24",      "-pix_fmt",  "yuv420p",
         "-g",   "15",      "-c:a",      "aac",
         "-b:a", "128k",    "-movflags", "+faststart"});
}

// Wall-clock milliseconds of one ffmpeg run.
double ffmpegMs(const QStringList& args) {
    QProcess ffmpeg;
    QElapsedTimer clock;
    clock.start();
    ffmpeg.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin"} + args);
    ffmpeg.waitForFinished(-1);
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

std::int64_t frameTs(int k) {
    return std::llround(k * 1e6 / FPS);
}

// Processes events until `done` holds; false after `limitMs` without it. Sleeps while no
// event comes, so the waiting takes no core from the decoder.
template <class F>
bool spin(F done, int limitMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;  // checks the clock even when nothing arrives
    wake.start(50);
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool waitReady(VideoSource& source) {
    return spin([&] { return source.dims().has_value(); });
}

// Plays the clip from its first frame to its last at `threads` decoder threads, as the
// preview's tick does but without waiting between frames: frames per second, and the most
// frames held at once.
std::pair<double, int> playThrough(const std::string& file, int threads) {
    reelmint::setDecodeThreadLimit(threads);  // read while the source loads
    VideoSource source(file);
    const bool ready = waitReady(source);
    reelmint::setDecodeThreadLimit(0);
    if (!ready) return {0, 0};
    int held = 0;
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; k < FPS * SECONDS; ++k) {
        const double t = static_cast<double>(k) / FPS;
        const bool shown = spin([&] {
            source.pump(t);
            held = std::max(held, source.heldFrames());
            VideoFramePtr frame = source.nearestFrame(t);
            return frame && frame->timestampUs() == frameTs(k);
        });
        if (!shown) return {0, held};
    }
    return {FPS * SECONDS / (static_cast<double>(clock.nsecsElapsed()) / 1e9), held};
}

// The machine is shared: each side's best of a few alternating runs is compared.
const int RUNS = sized(3, 1);

void BM_DecodeSequential(benchmark::State& state) {
    const std::string file = clipFor(static_cast<int>(state.range(0)));
    const QString path = QString::fromStdString(file);
    std::map<int, double> ours, theirs;
    int held = 0;
    for (auto _ : state) {
        for (int run = 0; run < RUNS; ++run) {
            for (int threads : {1, 8}) {
                auto [fps, mostHeld] = playThrough(file, threads);
                if (fps <= 0) {
                    state.SkipWithError("playback stalled");
                    return;
                }
                ours[threads] = std::max(ours[threads], fps);
                held = std::max(held, mostHeld);
                const double ms =
                    ffmpegMs({"-threads", QString::number(threads), "-i", path, "-f", "null", "-"});
                theirs[threads] = std::max(theirs[threads], FPS * SECONDS / (ms / 1000));
            }
        }
    }
    for (int threads : {1, 8}) {
        const std::string t = std::to_string(threads) + "t";
        state.counters["fps_" + t] = ours[threads];
        state.counters["ffmpeg_fps_" + t] = theirs[threads];
        state.counters["vs_ffmpeg_" + t] = ours[threads] / theirs[threads];
    }
    state.counters["held_frames"] = held;
}
BENCHMARK(BM_DecodeSequential)->Arg(1080)->Iterations(1)->Unit(benchmark::kMillisecond);

// frameAt at 30 seeded times on one open source, beside ffmpeg's seek to the same times
// (less the cost of starting ffmpeg and opening the file); each side's best round.
void BM_SeekDecode(benchmark::State& state) {
    const std::string file = clipFor(static_cast<int>(state.range(0)));
    const QString path = QString::fromStdString(file);
    std::mt19937 random(9104);
    std::uniform_real_distribution<double> pick(0.0, SECONDS - 0.5);
    std::vector<double> times(SEEKS);
    for (double& t : times) t = pick(random);

    double ours = 1e300;
    double theirs = 1e300;
    int missed = 0;
    for (auto _ : state) {
        for (int run = 0; run < RUNS; ++run) {
            VideoSource source(file);
            if (!waitReady(source)) {
                state.SkipWithError("source did not load");
                return;
            }
            QElapsedTimer clock;
            clock.start();
            for (double t : times) {
                auto request = source.frameAt(t);
                VideoFramePtr frame = QCoro::waitFor(request);
                if (!frame) ++missed;
            }
            ours = std::min(ours, static_cast<double>(clock.nsecsElapsed()) / 1e6 / SEEKS);

            const double open = ffmpegMs({"-i", path, "-frames:v", "0", "-f", "null", "-"});
            double seeking = 0;
            for (double t : times)
                seeking += ffmpegMs({"-ss", QString::number(t, 'f', 3), "-i", path, "-frames:v",
                                     "1", "-f", "null", "-"}) -
                           open;
            theirs = std::min(theirs, seeking / SEEKS);
        }
    }
    state.counters["ms"] = ours;
    state.counters["ffmpeg_ms"] = theirs;
    state.counters["vs_ffmpeg"] = ours / theirs;
    state.counters["missed"] = missed;
}
BENCHMARK(BM_SeekDecode)->Arg(1080)->Arg(720)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
