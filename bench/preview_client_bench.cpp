// The preview client's main-thread costs: from a timeline edit to the "render" the worker
// receives, with every source resolved against a real project folder; and painting one
// composited frame into the stage's box.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_once.h"
#include "lib/json.h"
#include "preview/preview_client.h"
#include "preview/resolve.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "timeline/model/timeline.h"
#include "ui/stage/preview_canvas.h"

namespace {

using namespace reelmint;

// A worker that only counts the renders it receives.
class CountingWorker : public PreviewWorkerBody {
public:
    explicit CountingWorker(std::shared_ptr<std::atomic<int>> renders)
        : renders_(std::move(renders)) {}
    void receive(PreviewInbound message) override {
        if (std::holds_alternative<PreviewRender>(message)) ++*renders_;
    }

private:
    std::shared_ptr<std::atomic<int>> renders_;
};

// A project of `sources` video files and a catalogue of `rows` rows (the sources' rows and
// imported media besides), and a timeline of one clip per source.
struct ResolveProject {
    QTemporaryDir dir;
    ProjectStorePtr store;
    TimelinePtr timeline;

    ResolveProject(int sources, int rows) {
        const std::string root = dir.path().toStdString();
        std::filesystem::create_directories(root + "/library");
        std::filesystem::create_directories(root + "/internals/cache/proxies");
        Json clips = Json::array();
        Json trackClips = Json::array();
        for (int i = 0; i < rows; ++i) {
            const std::string id = "m" + std::to_string(100000 + i);
            const std::string rel = "library/" + id + ".mp4";
            if (i < sources) {
                std::ofstream(root + "/" + rel) << "x";
                trackClips.push_back({{"id", "c" + std::to_string(i)},
                                      {"kind", "video"},
                                      {"media_ref", id},
                                      {"timeline_in", i * 30},
                                      {"timeline_out", i * 30 + 30},
                                      {"source_in", 0}});
            }
            clips.push_back({{"id", id},
                             {"filename", "Imported clip number " + std::to_string(i) + ".mp4"},
                             {"path", rel},
                             {"kind", "video"},
                             {"duration", 12.5},
                             {"width", 1920},
                             {"height", 1080},
                             {"size", 48213021},
                             {"hash", "4f1c2a9e0b7d"},
                             {"aliases", {"clip " + std::to_string(i)}},
                             {"folder", "Footage/Day " + std::to_string(i % 7)},
                             {"added_at", 1765000000000 + i},
                             {"notes", "Handheld take with natural light, kept for the intro"}});
        }
        writeCatalogue(root, clips);
        timeline = Timeline::fromJson(Json{
            {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
            {"tracks", Json::array({{{"id", "v1"}, {"kind", "video"}, {"clips", trackClips}}})}});
        store = ProjectStoreAccess::create(root, std::make_shared<LocalFs>());
    }

    static void writeCatalogue(const std::string& root, const Json& clips) {
        // Replaced as the program replaces it: a new file renamed over the old one.
        const std::string path = root + "/internals/library.json";
        std::ofstream(path + ".tmp") << Json{{"clips", clips}}.dump(2);
        std::filesystem::rename(path + ".tmp", path);
    }
};

// From render() of an edited snapshot to the worker's receipt of its "render". With
// `catalogueChanged`, each round also finds a rewritten catalogue and no remembered path.
void previewResolve(benchmark::State& state, bool catalogueChanged) {
    ResolveProject project(int(state.range(0)), 2000);
    const std::string root = project.dir.path().toStdString();
    const std::string catalogueText = [&] {
        std::ifstream in(root + "/internals/library.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    auto renders = std::make_shared<std::atomic<int>>(0);
    PreviewClientDeps deps;
    deps.createWorker = [renders](PreviewPortPtr) {
        return std::make_unique<CountingWorker>(renders);
    };
    auto client = createPreviewClient(std::move(deps));
    client->setStore(project.store);
    clearSourceUrlCache();
    auto renderAndWait = [&](const TimelinePtr& timeline) {
        const int before = renders->load();
        client->render(timeline, 0);
        while (renders->load() == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
    };
    TimelinePtr timeline = project.timeline;
    renderAndWait(timeline);  // the first pass fills the caches
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A one-clip edit: a new snapshot sharing every other clip.
        timeline = timeline->with("edited", ++round);
        if (catalogueChanged) {
            std::ofstream(root + "/internals/library.json.tmp") << catalogueText;
            std::filesystem::rename(root + "/internals/library.json.tmp",
                                    root + "/internals/library.json");
            clearSourceUrlCache();
        }
        state.ResumeTiming();
        renderAndWait(timeline);
    }
    state.counters["catalogue_kb"] = double(catalogueText.size()) / 1024;
    client->dispose();
}

void BM_PreviewResolve(benchmark::State& state) {
    previewResolve(state, false);
}
BENCHMARK(BM_PreviewResolve)
    ->Arg(reelmint::bench::sized(500, 50))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PreviewResolveCatalogueChanged(benchmark::State& state) {
    previewResolve(state, true);
}
BENCHMARK(BM_PreviewResolveCatalogueChanged)
    ->Arg(reelmint::bench::sized(500, 50))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One 1080x1920 frame painted into the stage's box of half its size, as the stage does on
// every "rendered".
void BM_PreviewPresent(benchmark::State& state) {
    const int height = int(state.range(0));
    const int width = height * 1080 / 1920;
    QImage frame(width, height, QImage::Format_RGB32);
    frame.fill(QColor(30, 90, 160));
    QImage view(width / 2, height / 2, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&view);
        paintPreviewFrame(painter, view.rect(), frame);
        painter.end();
        benchmark::DoNotOptimize(view.constBits());
    }
}
BENCHMARK(BM_PreviewPresent)->Arg(1920)->Unit(benchmark::kMillisecond);

}  // namespace
