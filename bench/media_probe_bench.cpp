// Probing a media file on import: one read, SHA-256, the head and progress reports, on a
// warm page cache, alone and as an import stages it through the project store. The figure
// is bytes per second of wall time; peak_heap is the most heap held at once above what was
// held before the probe.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "generated_timeline.h"
#include "host/lib/media_probe.h"
#include "host/lib/probing_fs.h"
#include "run_to_end.h"
#include "tools/import/library_writers.h"

namespace {

using reelmint::bench::HeapPeak;

constexpr std::int64_t MiB = 1024 * 1024;

// A file of `mib` MiB of varied bytes, written once per size and flushed, so it sits clean
// in the page cache.
const std::string& mediaFile(std::int64_t mib) {
    static QTemporaryDir dir;
    static std::map<std::int64_t, std::string> files;
    auto [it, added] = files.try_emplace(mib);
    if (!added) return it->second;
    it->second = dir.filePath(QString("media-%1.mp4").arg(mib)).toStdString();
    const int fd = ::open(it->second.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::uint32_t> block(MiB / 4);
    std::uint32_t x = 2463534242u;
    for (std::int64_t i = 0; i < mib; ++i) {
        for (std::uint32_t& word : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            word = x;
        }
        if (::write(fd, block.data(), MiB) != MiB) break;
    }
    ::fdatasync(fd);
    ::close(fd);
    return it->second;
}

void BM_ProbeMediaFile(benchmark::State& state) {
    const std::string& path = mediaFile(state.range(0));
    HeapPeak heap;
    for (auto _ : state) {
        reelmint::MediaProbe probe = reelmint::probeMediaBlocking(
            path, 65536, [&heap](std::uint64_t, std::uint64_t) { heap.sample(); });
        heap.sample();
        benchmark::DoNotOptimize(probe);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * MiB);
    state.counters["peak_heap"] = double(heap.peak());
}
BENCHMARK(BM_ProbeMediaFile)
    ->Arg(1)
    ->Arg(64)
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_StageByPath(benchmark::State& state) {
    const std::string& path = mediaFile(state.range(0));
    const reelmint::ProjectStorePtr store = reelmint::ProjectStoreAccess::create(
        QFileInfo(QString::fromStdString(path)).path().toStdString(),
        std::make_shared<reelmint::ProbingLocalFs>());
    HeapPeak heap;
    for (auto _ : state) {
        reelmint::StagedFile staged =
            reelmint::bench::runToEnd(reelmint::stageByPath(store, path, false));
        heap.sample();
        benchmark::DoNotOptimize(staged);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * MiB);
    state.counters["peak_heap"] = double(heap.peak());
}
BENCHMARK(BM_StageByPath)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
