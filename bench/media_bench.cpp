// Listing a project's library tree, as the library panel does on every refresh.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bench_once.h"
#include "media/library_tree.h"
#include "run_to_end.h"
#include "storage/local_fs.h"

namespace {

using reelmint::bench::runToEnd;

// <root>/library/<folder>/<file>: `files` media files spread over folders of 200.
bool generateLibrary(const QString& root, int files) {
    constexpr int PER_FOLDER = 200;
    QDir dir(root);
    if (!dir.mkpath(QStringLiteral("internals"))) return false;
    for (int i = 0; i < files; ++i) {
        // Integer division numbers the folders: files 0 to 199 go to take00 and file 200 starts
        // take01, so 4,000 files fill 20 folders.
        const QString folder =
            QString::fromStdString(fmt::format("library/take{:02}", i / PER_FOLDER));
        // A folder is created only when its first file comes up, which saves a call for each of
        // the other 199.
        if (i % PER_FOLDER == 0 && !dir.mkpath(folder)) return false;
        QFile file(dir.filePath(folder + QString::fromStdString(fmt::format("/clip{:05}.mp4", i))));
        // Opening for writing is enough to create the file, which stays empty. A failure stops the
        // set-up, so the benchmark doesn't time a smaller tree.
        if (!file.open(QIODevice::WriteOnly)) return false;
    }
    return true;
}

void BM_ListProjectFiles(benchmark::State& state) {
    QTemporaryDir temp;
    const int files = static_cast<int>(state.range(0));
    // The temporary folder is checked first, so nothing is generated under an invalid path.
    if (!temp.isValid() || !generateLibrary(temp.path(), files)) {
        state.SkipWithError("could not generate the project folder");
        return;
    }
    auto store = reelmint::ProjectStoreAccess::create(temp.path().toStdString(),
                                                      std::make_shared<reelmint::LocalFs>());
    std::size_t shown = 0;
    for (auto _ : state) {
        const auto tree = runToEnd(reelmint::listProjectFiles("bench_1", store));
        shown = tree.size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["top_level"] = static_cast<double>(shown);
}
BENCHMARK(BM_ListProjectFiles)
    ->Arg(reelmint::bench::sized(4000, 400))
    ->Unit(benchmark::kMillisecond);

}  // namespace
