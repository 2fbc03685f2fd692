// The preview's audio: a second of mixing at the size of a real edit, one conformed window
// deep into a long recording against one at its head, and one frame of the level-meter pump.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench_once.h"
#include "platform/process_command_runner.h"
#include "preview/audio/conform.h"
#include "preview/audio/mixer.h"
#include "preview/meter/meter_pump.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "support/media_fixture.h"
#include "thread_cpu_time.h"

namespace {

using namespace reelmint;

// Builds interleaved stereo, two samples per frame. The frame count is truncated before it is
// doubled, so the buffer always holds whole frames. The same seed gives the same samples, which
// keeps runs comparable.
PcmPtr noise(double seconds, unsigned seed) {
    auto pcm = std::make_shared<PcmBuffer>();
    pcm->samples.resize(static_cast<std::size_t>(seconds * MIX_RATE) * 2);
    for (std::int16_t& s : pcm->samples) {
        // Unsigned overflow wraps by definition, and the generator relies on it. The next line
        // takes the high 16 bits because the low bits of such a generator repeat quickly.
        seed = seed * 1664525u + 1013904223u;
        // The shifted value spans 0 to 65535, so subtracting 32768 centres it and the division
        // leaves -8192 to 8191. For example, 65535 becomes 32767 and then 8191.
        s = static_cast<std::int16_t>(static_cast<int>(seed >> 16) - 32768) / 4;
    }
    return pcm;
}

// N voices over 4 buses, a quarter of them at rate 1.5, all with an envelope and fades,
// pulled in 10 ms blocks.
void BM_MixSecond(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const PcmPtr source = noise(3, 7);
    auto curve = std::make_shared<const Curve>(
        Curve::read(Json::array({{{"t", 0}, {"v", 1}},
                                 {{"t", 0.5}, {"v", 0.4}, {"ease", "ease-in"}},
                                 {{"t", 1}, {"v", 0.9}}}),
                    1));
    MixPlan plan;
    // One tap per bus; the count has to match the `i % 4` that assigns voices below.
    for (int b = 0; b < 4; ++b) plan.busTaps.push_back(std::make_shared<PeakTap>());
    for (int i = 0; i < voices; ++i) {
        Voice v;
        v.buffer = source;
        v.bus = i % 4;
        v.startFrame = 0;
        v.endFrame = std::int64_t{1} << 40;
        // Odd voices run at 1.5, and since the bus is `i % 4` they all land on buses 1 and 3.
        v.rate = i % 2 == 1 ? 1.5 : 1;
        v.offset = 100.0 * i;
        // The source lasts only 3 seconds, so each voice loops over the whole buffer to keep
        // sounding for as long as the benchmark runs.
        v.loop = true;
        v.loopIn = 0;
        v.loopOut = static_cast<double>(source->frames());
        v.envelope = curve;
        v.fadeIn = 0.2;
        v.fadeOut = 0.2;
        v.fadeOutEnd = 1e9;
        plan.voices.push_back(v);
    }
    Mixer mixer;
    mixer.publish(std::move(plan));
    std::vector<float> out(480 * 2);
    for (auto _ : state) {
        // 100 blocks of 480 frames are 48,000 frames, one second at 48 kHz, so the time per
        // iteration is the cost of one second of audio.
        for (int block = 0; block < 100; ++block) mixer.render(out.data(), 480);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MixSecond)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// User plus system time of child processes. The system counts only children that have ended and
// been waited for, so a difference of two calls covers a command only once it has been reaped.
double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// 5 s at `range(0)` seconds into a 10-minute AAC recording, against the same window at its
// head: seeking before the input makes the cost the window's, not its offset's.
void BM_ConformWindow(benchmark::State& state) {
    static const test::MediaFixtures fixtures(QDir::tempPath().toStdString() +
                                              "/reelmint-bench-audio");
    // The length goes into the file name too, so the long and short recordings never share a name.
    const std::string seconds = std::to_string(bench::sized(600, 120));
    const std::string source = fixtures.make(
        "long-" + seconds + ".m4a",
        {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=" + seconds, "-ac",
         "2", "-c:a", "aac", "-b:a", "128k"});
    const double at = static_cast<double>(state.range(0));
    double deepCpu = 0;
    double headCpu = 0;
    for (auto _ : state) {
        // A new project folder each round, so no window conformed in an earlier round is on disk
        // to be reused.
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("internals"));
        const ConformDeps deps{
            ProjectStoreAccess::create(dir.path().toStdString(), std::make_shared<LocalFs>()),
            std::make_shared<ProcessCommandRunner>()};
        for (const bool deep : {true, false}) {
            const double before = childCpuSeconds();
            const auto made =
                bench::runToEnd(conformWindow(deps, source, deep ? at : 0, (deep ? at : 0) + 5));
            if (!made) {
                state.SkipWithError("the conform failed");
                return;
            }
            (deep ? deepCpu : headCpu) += childCpuSeconds() - before;
        }
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["deep_cpu_s"] = deepCpu / runs;
    state.counters["head_cpu_s"] = headCpu / runs;
    // Close to 1 when the offset costs nothing; decoding up to the window would push it well
    // above.
    state.counters["cpu_ratio"] = deepCpu / headCpu;
}
// The window must fit in the recording: 540 + 5 is within 600 and 60 + 5 within 120, so change
// these sizes together with those in the function.
BENCHMARK(BM_ConformWindow)
    ->Arg(bench::sized(540, 60))
    ->Iterations(bench::sized(5, 1))
    ->Unit(benchmark::kMillisecond);

// One frame for N subscribed channels: one read of the levels, 2N steps, the callbacks.
void BM_MeterFrame(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    AudioLevels levels;
    levels.master = {0.5f, 0.4f};
    for (int i = 0; i < channels; ++i)
        levels.tracks.emplace_back("track-" + std::to_string(i), std::array<float, 2>{0.3f, 0.2f});
    MeterPump pump([&](AudioLevels& into) {
        into.master = levels.master;
        into.tracks.resize(levels.tracks.size());
        for (std::size_t i = 0; i < levels.tracks.size(); ++i) into.tracks[i] = levels.tracks[i];
    });
    // Declared after the pump, so the subscriptions are destroyed before it.
    std::vector<Subscription> subscriptions;
    double sink = 0;
    subscriptions.push_back(
        pump.subscribe(std::string(MASTER), [&](const StereoMeter& m) { sink += m.left.db; }));
    // Starts at 1 because the master takes the first subscription, making N in total. The levels
    // still hold N tracks, so track-0 is read but has no subscriber.
    for (int i = 1; i < channels; ++i)
        subscriptions.push_back(pump.subscribe(levels.tracks[static_cast<std::size_t>(i)].first,
                                               [&](const StereoMeter& m) { sink += m.left.db; }));
    double now = 0;
    for (auto _ : state) {
        // A made-up clock advancing a 60th of a second per frame, so the pump sees the same time
        // steps however fast the loop runs.
        now += 1.0 / 60;
        pump.frame(now);
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_MeterFrame)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
