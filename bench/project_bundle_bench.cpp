// Packing a project into a bundle: eight media files of incompressible bytes (as encoded
// video is) and a 5,000-row catalogue in a real temporary folder. vs_gzip is the pack's
// wall time over `gzip -6` of the same files; peak_heap the most heap held at once above
// what was held before, which must not grow with the media.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generated_timeline.h"
#include "lib/json.h"
#include "project/project_bundle.h"
#include "run_to_end.h"
#include "storage/local_fs.h"

namespace {

using reelmint::Json;

constexpr std::int64_t MiB = 1024 * 1024;
constexpr int MEDIA_FILES = 8;
constexpr int CATALOGUE_ROWS = 5000;

// Lives in a static map, so the folder under `temp` stays until the process exits. `dir` is a
// subfolder of it, which leaves room beside the project for the packed file. `gzipSeconds` is the
// divisor of vs_gzip.
struct Project {
    QTemporaryDir temp;
    std::string dir;
    std::vector<std::string> media;
    double gzipSeconds = 0;
};

// Fills the file from a xorshift generator whose state runs on from block to block, so no block
// repeats the one before. `seed` must not be 0, since shifts and xors of 0 give 0 for good. Whole
// blocks are written, so `bytes` is rounded up to the next MiB: 1.5 MiB would give 2.
void writeIncompressible(const std::string& path, std::int64_t bytes, std::uint32_t seed) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::uint32_t> block(MiB / 4);
    std::uint32_t x = seed;
    for (std::int64_t written = 0; written < bytes; written += MiB) {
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
}

// `totalMiB` of media over eight rows; every other row names a linked file that is gone.
// Made once per size; gzip's time on the same files is taken then.
Project& project(std::int64_t totalMiB) {
    static std::map<std::int64_t, std::unique_ptr<Project>> projects;
    // The benchmark library may call the benchmark function several times while it settles the
    // iteration count; a filled slot spares those calls the writing and the gzip run.
    auto& slot = projects[totalMiB];
    if (slot) return *slot;
    slot = std::make_unique<Project>();
    Project& p = *slot;
    p.dir = p.temp.path().toStdString() + "/bench";
    QDir().mkpath(QString::fromStdString(p.dir + "/library"));
    QDir().mkpath(QString::fromStdString(p.dir + "/internals"));
    Json clips = Json::array();
    for (int i = 0; i < MEDIA_FILES; ++i) {
        const std::string name = "clip" + std::to_string(i) + ".mp4";
        p.media.push_back(p.dir + "/library/" + name);
        // Each file gets its own seed, so no two have the same content. With 8 MiB in all each
        // file is one block, with 256 MiB it is 32.
        writeIncompressible(p.media.back(), totalMiB * MiB / MEDIA_FILES, 2463534242u + i);
        clips.push_back({{"id", "media_" + std::to_string(i)},
                         {"filename", name},
                         {"path", "library/" + name},
                         {"kind", "video"},
                         {"external", false},
                         {"added_by", "import_media"}});
    }
    for (int i = MEDIA_FILES; i < CATALOGUE_ROWS; ++i)
        clips.push_back({{"id", "media_" + std::to_string(i)},
                         {"filename", "take" + std::to_string(i) + ".mov"},
                         {"path", "/Volumes/Gone/take" + std::to_string(i) + ".mov"},
                         {"kind", "video"},
                         {"external", true},
                         {"added_by", "import_media"}});
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(p.dir + "/internals/library.json") << reelmint::toJsonText(
        Json{{"version", 1}, {"clips", std::move(clips)}, {"folders", Json::array()}}, 2);
    std::ofstream(p.dir + "/internals/project.json") << R"({"schemaVersion": 1, "name": "Bench"})";

    QStringList args{"-6", "-c"};
    for (const std::string& file : p.media) args << QString::fromStdString(file);
    QProcess gzip;
    // With -c gzip leaves the media in place and writes to standard output, which goes to the null
    // device so that QProcess does not buffer it in memory.
    gzip.setStandardOutputFile(QProcess::nullDevice());
    const auto start = std::chrono::steady_clock::now();
    gzip.start("gzip", args);
    // -1 turns off the default 30-second limit, which could otherwise end the wait early and
    // record too short a time.
    gzip.waitForFinished(-1);
    p.gzipSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return p;
}

void BM_PackProject(benchmark::State& state) {
    Project& p = project(state.range(0));
    const reelmint::ProjectStorePtr store =
        reelmint::ProjectStoreAccess::create(p.dir, std::make_shared<reelmint::LocalFs>());
    const std::string destination = p.temp.path().toStdString() + "/bench.reelmint.zip";
    // Created after project() has built its files and catalogue, so that memory is not counted in
    // the peak.
    reelmint::bench::HeapPeak heap;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const reelmint::PackResult result =
            reelmint::bench::runToEnd(reelmint::packProject(store, destination));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(result.report.bytes);
    }
    // Counts the media only; the catalogue's bytes are left out of the rate.
    state.SetBytesProcessed(state.iterations() * state.range(0) * MiB);
    // Mean seconds per pack over gzip's one run: 10 packs in 5 s against 8 s of gzip give 0.5 / 8
    // = 0.0625.
    state.counters["vs_gzip"] = seconds / double(state.iterations()) / p.gzipSeconds;
    state.counters["peak_heap"] = double(heap.peak());
}
// The sizes differ 32-fold with the same catalogue, so a peak_heap that follows the media shows up
// between the two rows.
BENCHMARK(BM_PackProject)->Arg(8)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
