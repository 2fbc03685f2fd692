// The project registry on the local file system: listing the live projects of a large
// registry, and duplicating a project that owns a lot of media.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_once.h"
#include "generated_timeline.h"
#include "lib/json.h"
#include "project/project_folders.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "storage/project_registry.h"
#include "store/projects_store.h"

namespace {

using reelmint::Json;
using reelmint::bench::HeapPeak;
using reelmint::bench::runToEnd;

constexpr std::int64_t MiB = 1024 * 1024;

// The local file system, counting the existence probes in flight at once and the calls
// that carried them.
class CountingFs : public reelmint::LocalFs {
public:
    QCoro::Task<bool> exists(std::string path) override {
        enter(1);
        auto probing = reelmint::LocalFs::exists(std::move(path));
        const bool there = co_await std::move(probing);
        inFlight_ -= 1;
        co_return there;
    }
    QCoro::Task<std::vector<std::optional<bool>>> existsEach(
        std::vector<std::string> paths) override {
        const int count = static_cast<int>(paths.size());
        enter(count);
        auto probing = reelmint::LocalFs::existsEach(std::move(paths));
        auto answers = co_await std::move(probing);
        inFlight_ -= count;
        co_return answers;
    }
    QCoro::Task<void> writeTextFile(std::string path, std::string contents) override {
        ++writes_;
        auto writing = reelmint::LocalFs::writeTextFile(std::move(path), std::move(contents));
        co_await std::move(writing);
    }
    int peak() const { return peak_.load(); }
    int calls() const { return calls_.load(); }
    int writes() const { return writes_.load(); }

private:
    void enter(int count) {
        ++calls_;
        const int now = inFlight_ += count;
        int seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
    }

    std::atomic<int> writes_{0};
    std::atomic<int> calls_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> peak_{0};
};

// CPU time of the whole process (every thread, the pool's too), in milliseconds.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A registry of `count` projects under `root`, of which every tenth folder is missing.
void writeRegistry(const std::string& root, int count) {
    const std::string projects = root + "/projects";
    Json entries = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string id = "project_number_" + std::to_string(i) + "_a1b2c3";
        const std::string path = projects + "/" + id;
        if (i % 10 != 9) std::filesystem::create_directories(path + "/internals");
        entries.push_back({{"id", id},
                           {"name", "Project number " + std::to_string(i)},
                           {"path", path},
                           {"lastOpenedAt", reelmint::isoTimeMs(1700000000000 + i * 60000)}});
    }
    const Json registry = {{"version", 1}, {"activeProjectId", nullptr}, {"projects", entries}};
    std::filesystem::create_directories(projects);
    std::FILE* file = std::fopen((root + "/projects.json").c_str(), "wb");
    const std::string text = registry.dump(2);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Wall time of one live listing; `peak_probes` shows the probes overlapping, `probe_calls`
// how many fs calls carried them per listing, `process_cpu_ms` the CPU of every thread.
void BM_ListLiveProjects(benchmark::State& state) {
    QTemporaryDir temp;
    const std::string root = temp.path().toStdString();
    const int count = static_cast<int>(state.range(0));
    writeRegistry(root, count);
    auto fs = std::make_shared<CountingFs>();
    const reelmint::ProjectRegistry registry(root + "/projects", root + "/projects.json", fs);
    std::size_t live = 0;
    const double cpuStart = processCpuMs();
    for (auto _ : state) live = runToEnd(registry.listLive()).size();
    const double iterations = double(state.iterations());
    state.counters["process_cpu_ms"] = (processCpuMs() - cpuStart) / iterations;
    state.counters["live"] = double(live);
    state.counters["peak_probes"] = double(fs->peak());
    state.counters["probe_calls"] = double(fs->calls()) / iterations;
}
BENCHMARK(BM_ListLiveProjects)
    ->Arg(reelmint::bench::sized(1000, 50))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Wall time of the projects store's refresh with nothing to repair: one registry read shared
// by the two repairs and the live listing. `writes` stays 0; `process_cpu_ms` is the CPU of
// every thread.
void BM_ProjectsRefresh(benchmark::State& state) {
    QTemporaryDir temp;
    const std::string root = temp.path().toStdString();
    writeRegistry(root, static_cast<int>(state.range(0)));
    auto fs = std::make_shared<CountingFs>();
    reelmint::ProjectsStore store(
        reelmint::ProjectRegistry(root + "/projects", root + "/projects.json", fs, {"Tovel"}),
        [](const std::string&) { return false; });
    const double cpuStart = processCpuMs();
    for (auto _ : state) runToEnd(store.refresh());
    state.counters["process_cpu_ms"] = (processCpuMs() - cpuStart) / double(state.iterations());
    state.counters["live"] = double(store.state().projects.size());
    state.counters["writes"] = double(fs->writes());
    if (store.state().error) state.SkipWithError(store.state().error->c_str());
}
BENCHMARK(BM_ProjectsRefresh)
    ->Arg(reelmint::bench::sized(1000, 50))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A project holding `mib` MiB of media in eight files, with a timeline and a cache.
void writeProject(const std::string& dir, std::int64_t mib) {
    std::filesystem::create_directories(dir + "/library");
    std::filesystem::create_directories(dir + "/internals/cache");
    const Json settings = reelmint::newProjectSettings("source_a1b2c3", "Source", 1080, 1920, 30,
                                                       "", reelmint::isoTimeMs(0));
    auto writeText = [](const std::string& path, const std::string& text) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    };
    writeText(dir + "/internals/project.json", settings.dump(2));
    writeText(dir + "/internals/timeline.json", reelmint::bench::generatedTimelineText(200));
    std::vector<std::uint32_t> block(MiB / 4);
    std::uint32_t x = 2463534242u;
    constexpr int files = 8;
    for (int f = 0; f < files; ++f) {
        std::FILE* file =
            std::fopen((dir + "/library/clip-" + std::to_string(f) + ".mp4").c_str(), "wb");
        for (std::int64_t i = 0; i < mib / files; ++i) {
            for (std::uint32_t& word : block) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                word = x;
            }
            std::fwrite(block.data(), 1, MiB, file);
        }
        std::fclose(file);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Flushes every file and folder under `dir`, and `dir` itself, to the disk.
void flushTree(const std::string& dir) {
    const auto flush = [](const std::filesystem::path& path, int flags) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    };
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        flush(entry.path(), entry.is_directory() ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    flush(dir, O_RDONLY | O_DIRECTORY);
}

// Wall time of duplicating the project; `copy_ratio` compares it with copying the same
// files with std::filesystem (cache left out), and `peak_heap` is the most heap held above
// the baseline while it runs. The duplicate is on disk when it returns, while the plain
// copy may still sit in the page cache; `durable_copy_ratio` compares it with the plain
// copy followed by flushing what it wrote.
void BM_DuplicateProject(benchmark::State& state) {
    QTemporaryDir temp;
    const std::string root = temp.path().toStdString();
    const std::string projects = root + "/projects";
    const std::string source = projects + "/source_a1b2c3";
    writeProject(source, state.range(0));
    auto fs = std::make_shared<reelmint::LocalFs>();
    const reelmint::ProjectRegistry registry(projects, root + "/projects.json", fs);
    runToEnd(registry.registerProject(
        {{"id", "source_a1b2c3"}, {"name", "Source"}, {"path", source}}, true));
    double duplicating = 0;
    double copying = 0;
    double copyingToDisk = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        HeapPeak heap;
        const auto start = std::chrono::steady_clock::now();
        const reelmint::DuplicatedProject copy =
            runToEnd(reelmint::duplicateProject(registry, "source_a1b2c3", "Copy"));
        const double spent = secondsSince(start);
        state.SetIterationTime(spent);
        duplicating += spent;
        peak = std::max(peak, heap.peak());

        std::filesystem::remove_all(copy.path);
        const std::string plain = root + "/plain";
        const auto copyStart = std::chrono::steady_clock::now();
        std::filesystem::create_directories(plain + "/internals");
        std::filesystem::copy(source + "/library", plain + "/library",
                              std::filesystem::copy_options::recursive);
        for (const char* name : {"project.json", "timeline.json"})
            std::filesystem::copy_file(source + "/internals/" + name, plain + "/internals/" + name);
        copying += secondsSince(copyStart);
        flushTree(plain);
        copyingToDisk += secondsSince(copyStart);
        std::filesystem::remove_all(plain);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * MiB);
    state.counters["copy_ratio"] = copying > 0 ? duplicating / copying : 0;
    state.counters["durable_copy_ratio"] = copyingToDisk > 0 ? duplicating / copyingToDisk : 0;
    state.counters["peak_heap"] = double(peak);
}
BENCHMARK(BM_DuplicateProject)
    ->Arg(reelmint::bench::sized(256, 16))
    ->UseManualTime()
    ->Iterations(reelmint::bench::sized(5, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
