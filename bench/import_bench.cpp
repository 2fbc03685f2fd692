// One import commit into a large catalogue on the in-memory file system: the bytes are
// placed in library/ and the catalogue is read, extended by one row and written back.
#include <benchmark/benchmark.h>

#include <string>

#include "media/catalogue_rows.h"
#include "run_to_end.h"
#include "support/memory_fs.h"
#include "tools/import/library_writers.h"

namespace {

using namespace reelmint;

constexpr const char* DIR = "/p";

void BM_RegisterLibraryClip(benchmark::State& state) {
    const int rows = int(state.range(0));
    Json clips = Json::array();
    for (int i = 0; i < rows; ++i) {
        const std::string id = "media_" + std::to_string(100000000000 + i);
        clips.push_back({{"id", id},
                         {"filename", "take " + std::to_string(i) + ".mp4"},
                         {"path", "library/" + id + ".mp4"},
                         {"kind", "video"},
                         {"size_bytes", 1000 + i},
                         {"added_by", "import_media"},
                         {"added_at", 1700000000.25 + i},
                         {"folder", "shoot/day " + std::to_string(i % 7)},
                         {"tags", Json::array({"b-roll", "take"})}});
    }
    const std::string catalogue =
        Json{{"version", 1}, {"clips", clips}, {"folders", Json::array()}}.dump(2);
    auto fs = std::make_shared<test::MemoryFs>();
    const ProjectStorePtr store = ProjectStoreAccess::create(DIR, fs);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs->addFile(catalogueFilePath(DIR), catalogue);
        const QByteArray bytes = QByteArray("imported clip ") + QByteArray::number(n++);
        state.ResumeTiming();
        LibraryClipResult clip =
            bench::runToEnd(registerLibraryClip(store, bytes, "clip.mp4", MediaKind::Video));
        benchmark::DoNotOptimize(clip);
    }
}
// CPU counts every thread: the catalogue is parsed on the pool.
BENCHMARK(BM_RegisterLibraryClip)
    ->Arg(5000)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
