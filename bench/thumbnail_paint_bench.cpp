// The timeline's clip faces painted into a 1600×400 image: thumbnails decoded and cached
// (every fourth a text clip, whose text needs the display) and waveforms from the peak cache,
// one bar per pixel column.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench_once.h"
#include "storage/local_fs.h"
#include "ui/media/clip_thumbnail.h"
#include "ui/media/clip_waveform.h"

namespace {

using namespace reelmint;

// Setup builds one face and one waveform per clip, then pumps the event loop until the stills are
// loaded, so the timed loop covers painting only and no file writing or waiting for images.
void BM_ThumbnailPaint(benchmark::State& state) {
    const int clips = int(state.range(0));
    QTemporaryDir temp;
    const std::string dir = temp.filePath("project").toStdString();
    QDir().mkpath(QString::fromStdString(dir + "/library"));
    const ProjectStorePtr store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    QImage still(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < still.height(); ++y)
        for (int x = 0; x < still.width(); ++x) still.setPixel(x, y, qRgb(x % 256, y % 256, 128));

    // Four video lanes of thumbnails over four audio lanes of waveforms, 50 px each.
    constexpr int LANE = 50;
    // Both registered counts divide by four, so the clips fill exactly four lanes: 200 clips give
    // 50 per lane, each 1600 / 50 = 32 px wide.
    const int perLane = std::max(1, clips / 4);
    const double width = 1600.0 / perLane;
    // These four vectors run in parallel: index i is the same clip in each, and the paint loop
    // relies on that.
    std::vector<std::unique_ptr<ClipThumbnail>> faces;
    std::vector<std::unique_ptr<ClipWaveform>> waves;
    std::vector<QRectF> faceRects, waveRects;
    for (int i = 0; i < clips; ++i) {
        // With 200 clips, clip 57 is eighth in the second lane: x = 32 * 7 = 224, y = 50.
        const QRectF lane(width * (i % perLane), LANE * (i / perLane), width, LANE);
        auto face = std::make_unique<ClipThumbnail>();
        if (i % 4 == 3) {
            face->set(
                store,
                Json{{"text", "Caption " + std::to_string(i)}, {"style", {{"color", "#ffd166"}}}},
                "text");
        } else {
            // Each still gets its own file name, so no two clips refer to the same path.
            const std::string rel = "library/still" + std::to_string(i) + ".png";
            still.save(QString::fromStdString(dir + "/" + rel));
            face->set(store, Json{{"media_ref", rel}}, "video", std::nullopt, 2 * LANE);
        }
        faces.push_back(std::move(face));
        faceRects.push_back(lane);

        Peaks peaks(BUCKETS);
        for (int b = 0; b < BUCKETS; ++b)
            peaks[std::size_t(b)] = float(std::abs(std::sin(b * 0.1 + i)));
        const std::string source = "library/voice" + std::to_string(i) + ".wav";
        // No wav file is written, so the peaks are put in the cache under the same source and 0 to
        // 10 window that setWindow is given below.
        peakCache().put(peakKey(dir, source, 0, 10), std::make_shared<const Peaks>(peaks));
        auto wave = std::make_unique<ClipWaveform>();
        wave->setWindow(store, source, 0, 10);
        waves.push_back(std::move(wave));
        waveRects.push_back(lane.translated(0, 4 * LANE));
    }
    QElapsedTimer waited;
    waited.start();
    const auto ready = [&] {
        // Text clips are left out of the wait; only those given a still must have an image.
        for (int i = 0; i < clips; ++i)
            if (i % 4 != 3 && faces[std::size_t(i)]->image().isNull()) return false;
        return true;
    };
    while (!ready() && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The loop above also ends after 60 seconds, so readiness is tested again to tell a timeout
    // from success.
    if (!ready()) {
        state.SkipWithError("thumbnails did not load");
        return;
    }

    QImage canvas(1600, 400, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        for (std::size_t i = 0; i < faces.size(); ++i) {
            faces[i]->paint(painter, faceRects[i]);
            waves[i]->paint(painter, waveRects[i]);
        }
    }
    state.counters["clips"] = double(clips);
    // The peak cache outlives this function, so its entries are dropped before other benchmarks
    // run.
    peakCache().clear();
}
BENCHMARK(BM_ThumbnailPaint)->Arg(bench::sized(200, 40))->Unit(benchmark::kMillisecond);

}  // namespace
