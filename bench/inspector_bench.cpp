// The open Inspector after a one-clip commit on a project of the generated timeline: a video
// clip selected with two animated properties, the commit published through the change bus,
// the rows updated in place.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstddef>
#include <string>
#include <vector>

#include "generated_timeline.h"
#include "loaded_project.h"
#include "timeline/commit/timeline_change.h"
#include "timeline/model/timeline_draft.h"
#include "ui/inspector/inspector.h"

namespace {

using namespace reelmint;

// `base` with the first clip of the first video track given an opacity and a Pos X curve;
// the track index and the clip's id through the out parameters.
TimelinePtr withAnimatedClip(const TimelinePtr& base, std::size_t& track, std::string& id) {
    for (track = 0; track < base->tracks().size(); ++track)
        if (base->tracks()[track]->kind() == "video" && !base->tracks()[track]->clips().empty())
            break;
    TimelineDraft draft(base);
    const ClipPtr clip = base->tracks()[track]->clips()[0];
    id = clip->id();
    const Json curve = Json::parse(R"([{"t": 0, "v": 0.2}, {"t": 20, "v": 0.8}])");
    Json transform = clip->json().value("transform", Json::object());
    if (!transform.is_object()) transform = Json::object();
    Json position = transform.value("position", Json::object());
    if (!position.is_object()) position = Json::object();
    position["x"] = curve;
    transform["position"] = position;
    draft.setClip(track, 0, clip->with("opacity", curve)->with("transform", transform));
    return draft.build();
}

void BM_InspectorRefresh(benchmark::State& state) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        state.SkipWithError("widgets need a display");
        return;
    }
    bench::LoadedProject project(int(state.range(0)));
    std::size_t track = 0;
    std::string id;
    const TimelinePtr base = withAnimatedClip(project.editor().state().timeline, track, id);
    emitTimelineChange(base, TIMELINE_CHANGE_ENGINE, project.dir(), true);
    project.editor().select(id);
    std::vector<TimelinePtr> edits;
    for (std::size_t round = 0; round < 64; ++round)
        edits.push_back(bench::nudgedTimeline(base, round));
    Inspector inspector;
    inspector.resize(360, 1200);
    inspector.show();
    QApplication::processEvents();
    const int builds = inspector.builds();
    std::size_t round = 0;
    for (auto _ : state)
        emitTimelineChange(edits[round++ % edits.size()], TIMELINE_CHANGE_ENGINE, project.dir(),
                           true);
    state.counters["rebuilds"] = double(inspector.builds() - builds);
    state.counters["sections"] = double(inspector.sectionTitles().size());
}
BENCHMARK(BM_InspectorRefresh)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
