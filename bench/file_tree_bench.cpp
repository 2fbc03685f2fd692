// The library panel taking a listing of the given number of nodes (media files in folders of
// fifty) in its thumbnail grid at 300×800 and laying it out.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <string>
#include <vector>

#include "ui/files/file_tree.h"

namespace {

using namespace reelmint;

// Builds a synthetic listing and times the library panel from receiving it to having painted it.
// The count covers folders as well as files: each folder uses one and holds up to 49 files, so
// 5000 gives 100 full folders, while 51 gives a full one and an empty one. The same listing is
// shown again on each iteration.
std::vector<FileNode> listingOf(int count) {
    std::vector<FileNode> top;
    for (int i = 0; i < count;) {
        FileNode folder;
        folder.type = FileNodeType::Dir;
        folder.name = "Shoot " + std::to_string(top.size());
        folder.path = "library/" + folder.name;
        ++i;
        for (int j = 0; j < 49 && i < count; ++j, ++i) {
            FileNode file;
            file.name = "take " + std::to_string(i) + (i % 3 == 0 ? ".wav" : ".mp4");
            file.path = folder.path + "/" + file.name;
            file.size = 1048576ULL * static_cast<unsigned>(i % 700);
            file.offline = i % 17 == 0;
            folder.children.push_back(std::move(file));
        }
        top.push_back(std::move(folder));
    }
    return top;
}

void BM_FileTreeRefresh(benchmark::State& state) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        state.SkipWithError("widgets need a display");
        return;
    }
    const std::vector<FileNode> nodes = listingOf(int(state.range(0)));
    FileTree tree("bench_project");
    tree.resize(300, 800);
    tree.show();
    // Handles the events queued by show() now, so that they do not fall into the first timed
    // iteration.
    QCoreApplication::processEvents();
    for (auto _ : state) {
        tree.showListing(nodes);
        // Layout and painting are forced here, since Qt would otherwise put them off to the event
        // loop, which does not run inside the timing.
        tree.grid()->doItemsLayout();
        tree.grid()->viewport()->repaint();
    }
    state.counters["items"] = double(tree.grid()->model()->rowCount());
}
BENCHMARK(BM_FileTreeRefresh)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
