// The active project of the editor store over the generated timeline, and the reads five
// panels subscribe to, for the benchmarks of what the editor does on every update.
#pragma once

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

namespace reelmint::bench {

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
            file.write(QByteArray::fromStdString(generatedTimelineText(clips)));
        file.close();
        setProjectStoreFactory([](const std::string& dir) {
            return ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
        });
        setRunnerFactory(
            []() -> std::shared_ptr<CommandRunner> { throw std::runtime_error("no programs"); });
        if (runToEnd(activateEditorProject("bench")) != LoadOutcome::Loaded)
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
inline std::vector<Subscription> fiveSubscribers(int& calls) {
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

}  // namespace reelmint::bench
