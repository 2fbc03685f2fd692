// One frame of the stage's playback clock on a project of the generated timeline: the store's
// playhead read and written with five panels subscribed, the sound engine's position read
// over an output the benchmark pulls; no widgets.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_once.h"
#include "loaded_project.h"
#include "preview/audio/preview_audio.h"
#include "preview/stall_gate.h"
#include "support/pulled_audio.h"
#include "timeline/view/view_math.h"
#include "ui/stage/playback_clock.h"

namespace {

using namespace reelmint;

void BM_StageClockFrame(benchmark::State& state) {
    bench::LoadedProject project(int(state.range(0)));
    const TimelinePtr timeline = project.editor().state().timeline;
    int calls = 0;
    const std::vector<Subscription> subs = bench::fiveSubscribers(calls);

    test::ManualClock time;
    auto output = std::make_shared<test::PulledOutput::Control>();
    PreviewAudio audio([output] { return std::make_unique<test::PulledOutput>(output); },
                       time.fn());
    audio.load(timeline);  // no store: the schedule without decoding
    audio.prime();
    StallGate gate;
    PlaybackClock clock(audio, gate, [&time] { return *time.now * 1000; });
    clock.setStore(activeEditorStore());
    const double duration = totalFrames(*timeline) / 30;
    clock.setDuration(duration);
    clock.setPlaying(true);

    constexpr int FRAMES = MIX_RATE * CLOCK_FRAME_MS / 1000;
    std::vector<float> block(FRAMES * 2);
    for (auto _ : state) {
        state.PauseTiming();
        audio.render(block.data(), FRAMES);
        time.advance(CLOCK_FRAME_MS / 1000.0);
        if (!clock.playing()) {
            project.editor().setPlayhead(0);
            clock.setPlaying(true);
        }
        state.ResumeTiming();
        clock.frame(*time.now * 1000);
    }
    state.counters["playhead_s"] = project.editor().state().playhead;
    state.counters["subscriber_calls"] =
        benchmark::Counter(double(calls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StageClockFrame)->Arg(bench::sized(10000, 1000))->Unit(benchmark::kMicrosecond);

}  // namespace
