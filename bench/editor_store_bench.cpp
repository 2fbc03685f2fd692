// The editor store on a project of the generated timeline: publishing an edit from the bus
// to five subscribers and the agent's context, moving the playhead with everything
// selected (playback does it every frame), and selecting every clip.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "generated_timeline.h"
#include "platform/data_root.h"
#include "project/timeline_persistence.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "store/editor/editor_store.h"
#include "store/editor/index_coordinator.h"
#include "timeline/commit/timeline_change.h"

namespace {

using namespace reelmint;

// A project holding the generated timeline of `clips` clips, loaded as the active one; its
// indexer is stopped, so the figures leave the sweep out (BM_IndexSweep has it).
class LoadedProject {
public:
    explicit LoadedProject(int clips) {
        qputenv(dataDirEnvName().c_str(), temp_.filePath("data").toUtf8());
        qputenv(projectsDirEnvName().c_str(), temp_.filePath("projects").toUtf8());
        dir_ = temp_.filePath("projects/bench").toStdString();
        QDir().mkpath(QString::fromStdString(dir_ + "/internals"));
        QFile file(QString::fromStdString(timelinePath(dir_)));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::fromStdString(bench::generatedTimelineText(clips)));
        file.close();
        setProjectStoreFactory([](const std::string& dir) {
            return ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
        });
        setRunnerFactory(
            []() -> std::shared_ptr<CommandRunner> { throw std::runtime_error("no programs"); });
        if (bench::runToEnd(activateEditorProject("bench")) != LoadOutcome::Loaded)
            throw std::runtime_error("the project did not load");
        editor_ = getEditorStore("bench");
        editor_->indexer()->dispose();
    }
    ~LoadedProject() {
        deactivateEditorProject(std::string("bench"));
        setProjectStoreFactory({});
        setRunnerFactory({});
        qunsetenv(dataDirEnvName().c_str());
        qunsetenv(projectsDirEnvName().c_str());
    }
    EditorStore& editor() { return *editor_; }
    const std::string& dir() const { return dir_; }

private:
    QTemporaryDir temp_;
    std::string dir_;
    EditorStorePtr editor_;
};

// Five panels' worth of reads: the timeline, the selection, the playhead, the chip, the zoom.
std::vector<Subscription> fiveSubscribers(int& calls) {
    std::vector<Subscription> subs;
    subs.push_back(useEditor<TimelinePtr>([](const EditorState& s) { return s.timeline; },
                                          [&calls](const TimelinePtr&) { ++calls; }));
    subs.push_back(useEditor<SharedIds>([](const EditorState& s) { return s.selectedIds; },
                                        [&calls](const SharedIds&) { ++calls; }));
    subs.push_back(useEditor<double>([](const EditorState& s) { return s.playhead; },
                                     [&calls](const double&) { ++calls; }));
    subs.push_back(useEditor<bool>([](const EditorState& s) { return s.dirty; },
                                   [&calls](const bool&) { ++calls; }));
    subs.push_back(useEditor<double>([](const EditorState& s) { return s.zoom; },
                                     [&calls](const double&) { ++calls; }));
    return subs;
}

void BM_EditorStorePublish(benchmark::State& state) {
    LoadedProject project(int(state.range(0)));
    const TimelinePtr base = project.editor().state().timeline;
    std::vector<TimelinePtr> edits;
    for (std::size_t round = 0; round < 64; ++round)
        edits.push_back(bench::nudgedTimeline(base, round));
    int calls = 0;
    const std::vector<Subscription> subs = fiveSubscribers(calls);
    std::size_t round = 0;
    for (auto _ : state)
        emitTimelineChange(edits[round++ % edits.size()], TIMELINE_CHANGE_ENGINE, project.dir(),
                           true);
    state.counters["subscriber_calls"] =
        benchmark::Counter(double(calls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EditorStorePublish)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_EditorStorePlayhead(benchmark::State& state) {
    LoadedProject project(int(state.range(0)));
    project.editor().selectAll();
    int calls = 0;
    const std::vector<Subscription> subs = fiveSubscribers(calls);
    double seconds = 0;
    for (auto _ : state) {
        seconds += 1.0 / 30;
        project.editor().setPlayhead(seconds);
    }
    state.counters["selected"] = double(project.editor().state().selectedIds->size());
}
BENCHMARK(BM_EditorStorePlayhead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SelectAll(benchmark::State& state) {
    LoadedProject project(int(state.range(0)));
    for (auto _ : state) project.editor().selectAll();
    state.counters["selected"] = double(project.editor().state().selectedIds->size());
}
BENCHMARK(BM_SelectAll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SelectMany(benchmark::State& state) {
    LoadedProject project(int(state.range(0)));
    project.editor().selectAll();
    const std::vector<std::string> every = *project.editor().state().selectedIds;
    for (auto _ : state) project.editor().selectMany(every);
    state.counters["selected"] = double(project.editor().state().selectedIds->size());
}
BENCHMARK(BM_SelectMany)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
