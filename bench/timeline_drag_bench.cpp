// The timeline panel's drag machine on a project-scale timeline, with no widget: the press
// of a move drag with a 3-clip selection, and one snapped pointer move with its ghost and
// the rectangles it repaints.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_once.h"
#include "generated_timeline.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/model/clip_fields.h"
#include "ui/timeline/drag_machine.h"
#include "ui/timeline/lane_painter.h"
#include "ui/timeline/timeline_layout.h"

namespace {

using namespace reelmint;

// The grabbed clip in the middle of the first track, and two more selected.
std::vector<std::string> selection(const Timeline& timeline) {
    std::vector<std::string> ids;
    for (std::size_t t = 0; t < 3; ++t) {
        const auto& clips = timeline.tracks()[t]->clips();
        ids.push_back(clips[clips.size() / 2]->id());
    }
    return ids;
}

DragRecord press(const TimelinePtr& timeline, const std::vector<std::string>& selected,
                 SnapCache& snaps, double playheadFrame) {
    const ClipPtr& clip =
        *std::find_if(timeline->tracks()[0]->clips().begin(), timeline->tracks()[0]->clips().end(),
                      [&](const ClipPtr& c) { return c->id() == selected[0]; });
    DragRecord r;
    r.mode = DragMode::Move;
    r.clipId = clip->id();
    r.trackId = timeline->tracks()[0]->id();
    r.kind = timeline->tracks()[0]->kind();
    r.origIn = clipStart(*clip);
    r.origOut = clipEnd(*clip);
    r.len = r.origOut - r.origIn;
    r.movingIds = linkGroupIds(timeline->tracks(), r.clipId);
    for (const std::string& id : selected)
        if (std::find(r.movingIds.begin(), r.movingIds.end(), id) == r.movingIds.end())
            r.movingIds.push_back(id);
    benchmark::DoNotOptimize(snaps.get(timeline, r.movingIds, playheadFrame));
    return r;
}

void BM_DragPress(benchmark::State& state) {
    const TimelinePtr& timeline = bench::generatedTimeline(static_cast<int>(state.range(0)));
    const std::vector<std::string> selected = selection(*timeline);
    for (auto _ : state) {
        SnapCache snaps;  // a new press builds its targets
        DragRecord r = press(timeline, selected, snaps, 450);
        benchmark::DoNotOptimize(r.movingIds.data());
    }
}
BENCHMARK(BM_DragPress)->Arg(bench::sized(10000, 300))->Unit(benchmark::kMillisecond);

void BM_DragMove(benchmark::State& state) {
    const TimelinePtr& timeline = bench::generatedTimeline(static_cast<int>(state.range(0)));
    const std::vector<std::string> selected = selection(*timeline);
    TimelineLayout layout;
    layout.setTimeline(timeline);
    layout.setZoom(40);
    SnapCache snaps;
    DragRecord r = press(timeline, selected, snaps, 450);
    r.startX = layout.frameX(r.origIn) + 10;
    const auto found = findClipWithTrack(timeline->tracks(), r.clipId);
    DragView view;
    view.targets = snaps.get(timeline, r.movingIds, 450);
    double x = r.startX;
    for (auto _ : state) {
        x += 3;
        DragPointer p;
        p.x = x;
        p.rowTrackId = r.trackId;
        p.rowKind = r.kind;
        view.targets = snaps.get(timeline, r.movingIds, 450);  // cached
        const DragStep step = processMove(r, p, Qt::NoModifier, view);
        // The old and the new ghost boxes are repainted.
        QRectF dirty = clipPaintRect(*layout.clipGeometry(r.clipId), 0, 0);
        layout.setGhost(step.ghost, found->clip, r.trackId);
        dirty = dirty.united(clipPaintRect(*layout.clipGeometry(r.clipId), 0, 0));
        benchmark::DoNotOptimize(dirty);
    }
}
BENCHMARK(BM_DragMove)->Arg(bench::sized(10000, 300))->Unit(benchmark::kMicrosecond);

}  // namespace
