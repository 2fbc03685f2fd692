// The timeline panel's lanes on a project-scale timeline, with no widget: one full paint of
// a 1600 x 600 view into an image, and the layout after a one-clip commit.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <string>
#include <vector>

#include "bench_once.h"
#include "generated_timeline.h"
#include "ui/timeline/lane_painter.h"
#include "ui/timeline/timeline_layout.h"

namespace {

using reelmint::bench::generatedTimeline;

// Args: clips, zoom in px/s.
void BM_TimelinePaint(benchmark::State& state) {
    if (!QGuiApplication::instance()) {
        state.SkipWithError("painting needs a display (run under xvfb-run)");
        return;
    }
    const reelmint::TimelinePtr& timeline = generatedTimeline(static_cast<int>(state.range(0)));
    reelmint::TimelineLayout layout;
    layout.setTimeline(timeline);
    layout.setZoom(static_cast<double>(state.range(1)));
    // A selection in view, so selected clips draw their keyframe marks.
    std::vector<std::string> selected;
    for (const auto& track : timeline->tracks())
        if (!track->clips().empty())
            selected.push_back(track->clips()[track->clips().size() / 2]->id());
    layout.setSelection(reelmint::sharedIds(selected));

    QImage image(1600, 600, QImage::Format_ARGB32_Premultiplied);
    reelmint::LanePaintState paint;
    paint.viewWidth = image.width();
    paint.viewHeight = image.height();
    // The middle of the timeline.
    paint.scrollX = std::max(0.0, layout.frameX(layout.totalFrames() / 2) - 800);
    paint.playheadFrame = layout.totalFrames() / 2;
    const QRectF exposed(0, 0, image.width(), image.height());
    std::size_t shown = 0;
    for (auto _ : state) {
        QPainter p(&image);
        reelmint::paintLanes(p, layout, paint, exposed);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    shown = layout.visibleClips(exposed.translated(paint.scrollX, paint.scrollY)).size();
    state.counters["clips_shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_TimelinePaint)
    ->Args({reelmint::bench::sized(10000, 300), 40})
    ->Args({reelmint::bench::sized(10000, 300), 4})
    ->Unit(benchmark::kMillisecond);

// A commit that changed one clip: the panel re-indexes that clip's track only.
void BM_TimelineRelayout(benchmark::State& state) {
    const reelmint::TimelinePtr& base = generatedTimeline(static_cast<int>(state.range(0)));
    const reelmint::TimelinePtr before = reelmint::bench::nudgedTimeline(base, 1);
    const std::vector<reelmint::TimelinePtr> snapshots{before,
                                                       reelmint::bench::nudgedTimeline(before, 2)};
    reelmint::TimelineLayout layout;
    layout.setTimeline(snapshots[1]);
    std::size_t round = 0;
    for (auto _ : state) {
        layout.setTimeline(snapshots[round++ % 2]);
        benchmark::DoNotOptimize(layout.rows().data());
    }
    state.counters["tracks_reindexed"] = static_cast<double>(layout.reindexedTracks());
}
BENCHMARK(BM_TimelineRelayout)
    ->Arg(reelmint::bench::sized(10000, 300))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
