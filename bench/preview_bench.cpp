// The preview worker's loop on the software rasteriser of a virtual display (run under
// xvfb-run), at 1080x1920: one tick that draws a single full-canvas still (the unit), ticks
// of four stills and two captions while the time advances, and the same ticks paused, which
// must not draw at all.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QThread>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/media_fixture.h"
#include "lib/json.h"
#include "offscreen_surface.h"
#include "preview/preview_renderer.h"
#include "preview/preview_worker.h"
#include "preview/text.h"

namespace {

using reelmint::Json;

const reelmint::test::MediaFixtures& previewMedia() {
    static const reelmint::test::MediaFixtures media(
        (QCoreApplication::applicationDirPath() + "/../bench-media").toStdString());
    return media;
}

// A full-canvas 1080x1920 still of a moving test picture, one per `n`.
std::string still(int n) {
    return previewMedia().make("preview-still-" + std::to_string(n) + ".png",
                               {"-f", "lavfi", "-i", "testsrc2=s=1080x1920:r=1:d=1", "-vf",
                                "hue=h=" + std::to_string(n * 60), "-frames:v", "1"});
}

Json clipJson(const std::string& id, Json extra) {
    Json c = {{"id", id}, {"timeline_in", 0}, {"timeline_out", 3000}};
    for (auto& [key, value] : extra.items()) c[key] = value;
    return c;
}

// `stills` full-canvas stills on their own tracks (each above the last, half transparent
// but the first) and `captions` captions above them.
reelmint::TimelinePtr timelineOf(int stills, int captions) {
    Json tracks = Json::array();
    for (int i = 0; i < stills; ++i) {
        const std::string id = "s" + std::to_string(i);
        tracks.push_back(
            {{"id", "v" + std::to_string(i)},
             {"kind", "video"},
             {"z", i},
             {"clips", Json::array({clipJson(id, {{"kind", "image"},
                                                  {"media_ref", id},
                                                  {"fit", "cover"},
                                                  {"opacity", i == 0 ? 1.0 : 0.5}})})}});
    }
    for (int i = 0; i < captions; ++i) {
        Json style = {{"size", 80}, {"y", 0.3 + 0.4 * i}};
        tracks.push_back(
            {{"id", "t" + std::to_string(i)},
             {"kind", "text"},
             {"z", 10 + i},
             {"clips", Json::array({clipJson("c" + std::to_string(i),
                                             {{"kind", "text"},
                                              {"text", "Caption number " + std::to_string(i)},
                                              {"style", style}})})}});
    }
    return reelmint::Timeline::fromJson(
        {{"units", "frames"},
         {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
         {"tracks", std::move(tracks)},
         {"failures", Json::array()}});
}

// A worker on this thread, ticked by hand, with every still loaded and every caption
// rasterised; `error` says why not when there is no OpenGL here.
struct Bench {
    std::unique_ptr<QOffscreenSurface> surface;
    std::shared_ptr<QObject> context = std::make_shared<QObject>();
    reelmint::PreviewPortPtr port;
    std::unique_ptr<reelmint::PreviewWorker> worker;
    std::vector<reelmint::PreviewOutbound> received;
    int drawn = 0;
    std::string error;

    Bench(int stills, int captions) {
        surface = reelmint::bench::previewSurface(error);
        if (!surface) return;
        port = std::make_shared<reelmint::PreviewPort>(
            context.get(), [this](reelmint::PreviewOutbound m) {
                if (std::holds_alternative<reelmint::PreviewRendered>(m)) ++drawn;
                received.push_back(std::move(m));
            });
        reelmint::PreviewWorkerDeps deps;
        deps.runLoop = false;
        worker = std::make_unique<reelmint::PreviewWorker>(port, deps);
        worker->receive(reelmint::PreviewInit{surface.get()});
        std::map<std::string, std::string> urls;
        for (int i = 0; i < stills; ++i) urls["s" + std::to_string(i)] = still(i);
        worker->receive(reelmint::PreviewRender{timelineOf(stills, captions), 0, urls});
        // Until every still has its size and every caption its bitmap.
        std::size_t answered = 0;
        int dims = 0;
        for (int spin = 0; spin < 20000 && (dims < stills || answered < std::size_t(captions));
             ++spin) {
            worker->tick();
            QCoreApplication::processEvents();
            for (; answered < received.size(); ++answered) {
                if (std::holds_alternative<reelmint::PreviewDims>(received[answered])) ++dims;
                if (const auto* need = std::get_if<reelmint::PreviewNeedText>(&received[answered]))
                    worker->receive(reelmint::PreviewTextBitmap{
                        need->key, reelmint::rasterizeText(need->layer)});
            }
            QThread::msleep(1);
        }
        if (dims < stills) error = "the stills did not load";
    }
    ~Bench() {
        worker.reset();
        port->close();
        surface.reset();
    }
};

void runTicks(benchmark::State& state, int stills, int captions, bool playing) {
    Bench bench(stills, captions);
    if (!bench.error.empty()) {
        state.SkipWithError(bench.error.c_str());
        return;
    }
    double time = 0;
    bench.worker->tick();
    const int before = bench.drawn;
    for (auto _ : state) {
        if (playing) {
            time += 1.0 / 30;
            bench.worker->receive(reelmint::PreviewSeek{time});
        }
        bench.worker->tick();
        QCoreApplication::processEvents();
    }
    state.counters["draws_per_tick"] =
        static_cast<double>(bench.drawn - before) / static_cast<double>(state.iterations());
}

// One full-canvas still drawn and read back: the unit of the other two.
void BM_PreviewDraw(benchmark::State& state) {
    runTicks(state, static_cast<int>(state.range(0)), 0, true);
}
BENCHMARK(BM_PreviewDraw)->Arg(1)->Unit(benchmark::kMillisecond);

// Target: at most 4.5 units.
void BM_PreviewTickPlaying(benchmark::State& state) {
    runTicks(state, static_cast<int>(state.range(0)), 2, true);
}
BENCHMARK(BM_PreviewTickPlaying)->Arg(4)->Unit(benchmark::kMillisecond);

// Target: at most 0.05 units, and no draw.
void BM_PreviewTickIdle(benchmark::State& state) {
    runTicks(state, static_cast<int>(state.range(0)), 2, false);
}
BENCHMARK(BM_PreviewTickIdle)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
