// One import commit into a large catalogue on the in-memory file system: the bytes are
// placed in library/ and the catalogue is read, extended by one row and written back.
// BM_RegisterLibraryClip: the catalogue was replaced by another writer before each commit;
// BM_RegisterLibraryClipNext: each commit follows the previous one's write.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_once.h"
#include "media/catalogue_rows.h"
#include "run_to_end.h"
#include "support/memory_fs.h"
#include "tools/import/library_writers.h"

namespace {

using namespace reelmint;

constexpr const char* DIR = "/p";

std::string catalogueText(int rows) {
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
    return Json{{"version", 1}, {"clips", clips}, {"folders", Json::array()}}.dump(2);
}

QByteArray clipBytes(int n) {
    return QByteArray("imported clip ") + QByteArray::number(n);
}

LibraryClipResult importBytes(const ProjectStorePtr& store, const QByteArray& bytes) {
    return bench::runToEnd(registerLibraryClip(store, bytes, "clip.mp4", MediaKind::Video));
}

// Each commit finds a catalogue another writer has just replaced, so it is read and parsed.
void BM_RegisterLibraryClip(benchmark::State& state) {
    const std::string catalogue = catalogueText(int(state.range(0)));
    auto fs = std::make_shared<test::MemoryFs>();
    const ProjectStorePtr store = ProjectStoreAccess::create(DIR, fs);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs->addFile(catalogueFilePath(DIR), catalogue);
        const QByteArray bytes = clipBytes(n++);
        state.ResumeTiming();
        benchmark::DoNotOptimize(importBytes(store, bytes));
    }
}
// CPU counts every thread: the catalogue is parsed on the pool.
BENCHMARK(BM_RegisterLibraryClip)
    ->Arg(reelmint::bench::sized(5000, 500))
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Imports one after another, as in a session: each commit reads back the catalogue the
// previous one wrote. It starts at that many rows and grows by one per import.
void BM_RegisterLibraryClipNext(benchmark::State& state) {
    auto fs = std::make_shared<test::MemoryFs>();
    fs->addFile(catalogueFilePath(DIR), catalogueText(int(state.range(0))));
    const ProjectStorePtr store = ProjectStoreAccess::create(DIR, fs);
    int n = 0;
    benchmark::DoNotOptimize(importBytes(store, clipBytes(n++)));
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray bytes = clipBytes(n++);
        state.ResumeTiming();
        benchmark::DoNotOptimize(importBytes(store, bytes));
    }
}
BENCHMARK(BM_RegisterLibraryClipNext)
    ->Arg(reelmint::bench::sized(5000, 500))
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
