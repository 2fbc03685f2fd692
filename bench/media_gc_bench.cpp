// The sweeps at project close on the in-memory file system: a library of n owned files, an
// n-row catalogue, an n-clip timeline and a chat whose checkpoints hold n / 25 timelines of
// n / 5 clips each (200 of 1,000 at n = 5,000); the cache sweep also finds n files in six
// folders. `vs_parse` is a sweep's time over the time parsing its three sources alone
// takes: what the listing, matching and removals add. `main_thread_ms` is the main thread's
// CPU time in a sweep: parsing and matching belong on the pool.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/json.h"
#include "media/media_gc.h"
#include "media/proxy_paths.h"
#include "run_to_end.h"
#include "support/memory_fs.h"
#include "thread_cpu_time.h"

namespace {

using reelmint::Json;
using reelmint::bench::runToEnd;
using reelmint::bench::threadCpuSeconds;

constexpr const char* DIR = "/projects/gc";

std::string mediaId(int i) {
    return fmt::format("media_{:012x}", (std::uint64_t(i) * 2654435761u) & 0xffffffffffffu);
}

Json clipFor(int id, int at) {
    return {{"id", fmt::format("clip_{}", at)},
            {"kind", "video"},
            {"media_ref", mediaId(id)},
            {"source_in", 0},
            {"source_out", 60},
            {"timeline_in", at * 60},
            {"timeline_out", at * 60 + 60}};
}

Json timelineOf(int clips, int shift, int ids) {
    Json tracks = Json::array();
    for (int start = 0; start < clips; start += 500) {
        Json list = Json::array();
        for (int i = start; i < std::min(clips, start + 500); ++i)
            list.push_back(clipFor((i + shift) % ids, i - start));
        tracks.push_back({{"id", fmt::format("v{}", start / 500 + 1)},
                          {"kind", "video"},
                          {"z", start / 500},
                          {"clips", std::move(list)}});
    }
    return {{"units", "frames"},
            {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
            {"tracks", std::move(tracks)}};
}

// A project of `n` owned files, one in twenty named by nothing.
struct Project {
    std::shared_ptr<reelmint::test::MemoryFs> fs = std::make_shared<reelmint::test::MemoryFs>();
    reelmint::ProjectStorePtr store = reelmint::ProjectStoreAccess::create(DIR, fs);
    std::vector<std::string> texts;  // the three sources, for the parse baseline

    explicit Project(int n, bool cache) {
        const int owned = n - n / 20;
        Json rows = Json::array();
        for (int i = 0; i < n; ++i) {
            fs->addBinaryFile(fmt::format("{}/library/{}.mp4", DIR, mediaId(i)), "x");
            // The rest of the catalogue is media linked from elsewhere.
            const std::string path = i < owned ? fmt::format("library/{}.mp4", mediaId(i))
                                               : fmt::format("/elsewhere/take_{}.mp4", i);
            rows.push_back({{"id", i < owned ? mediaId(i) : fmt::format("media_linked{}", i)},
                            {"filename", path.substr(path.rfind('/') + 1)},
                            {"path", path},
                            {"kind", "video"},
                            {"external", i >= owned},
                            {"size_bytes", 1000000 + i},
                            {"added_by", "import_media"},
                            {"added_at", 1700000000 + i}});
        }
        add("library.json",
            reelmint::toJsonText({{"version", 1}, {"clips", rows}, {"folders", Json::array()}}));
        add("timeline.json", reelmint::toJsonText(timelineOf(n, 0, owned)));
        const int checkpoints = std::max(2, n / 25);
        Json requests = Json::array();
        for (int r = 0; r < checkpoints / 2; ++r)
            requests.push_back({{"id", fmt::format("req_{}", r)},
                                {"prompt", "tighten the cut"},
                                {"checkpoint",
                                 {{"timeline", timelineOf(n / 5, r, owned)},
                                  {"timeline_after", timelineOf(n / 5, r + 1, owned)}}}});
        add("transcript.json",
            reelmint::toJsonText({{"version", 1}, {"requests", std::move(requests)}}));

        if (!cache) return;
        // One in twenty is throwaway work; the rest are named after an asset, so those of
        // the assets nothing names any more go too.
        const char* folders[] = {"proxies", "posters", "thumbnails", "exports", "transcripts"};
        for (int i = 0; i < n; ++i) {
            const std::string key = reelmint::proxyKey(fmt::format("library/{}.mp4", mediaId(i)));
            const std::string rel = i % 20 == 0  ? fmt::format("frames/grab_{}.png", i)
                                    : i % 5 == 2 ? fmt::format("thumbnails/{}.jpg", mediaId(i))
                                                 : fmt::format("{}/{}.r3.mp4", folders[i % 5], key);
            fs->addBinaryFile(fmt::format("{}/internals/cache/{}", DIR, rel), "x");
        }
    }

    void add(const std::string& name, std::string text) {
        fs->addBinaryFile(fmt::format("{}/internals/{}", DIR, name),
                          QByteArray::fromStdString(text));
        texts.push_back(std::move(text));
    }

    // The fastest of a few parses of the three sources.
    double parseSeconds() const {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (const std::string& text : texts)
                benchmark::DoNotOptimize(reelmint::parseJson(text).has_value());
            best = std::min(
                best,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    }
};

template <class Sweep>
void runSweep(benchmark::State& state, bool cache, Sweep sweep, const char* under) {
    Project project(static_cast<int>(state.range(0)), cache);
    const double parse = project.parseSeconds();
    double total = 0;
    double mainThread = 0;
    std::size_t removed = 0;
    for (auto _ : state) {
        const double cpu = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const reelmint::SweepResult result = runToEnd(sweep(project.store));
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        mainThread += threadCpuSeconds() - cpu;
        total += took;
        state.SetIterationTime(took);
        removed = result.removed.size();
        for (const std::string& path : result.removed)
            project.fs->addBinaryFile(fmt::format("{}/{}/{}", DIR, under, path), "x");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["vs_parse"] = total / iterations / parse;
    state.counters["main_thread_ms"] = mainThread * 1000 / iterations;
    state.counters["parse_ms"] = parse * 1000;
    state.counters["removed"] = static_cast<double>(removed);
    state.counters["chat_MB"] = static_cast<double>(project.texts.back().size()) / 1e6;
}

void BM_SweepOwnedMedia(benchmark::State& state) {
    runSweep(state, false, reelmint::sweepOwnedMedia, "library");
}
BENCHMARK(BM_SweepOwnedMedia)->Arg(50)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SweepArtifactCache(benchmark::State& state) {
    runSweep(state, true, reelmint::sweepArtifactCache, "internals/cache");
}
BENCHMARK(BM_SweepArtifactCache)
    ->Arg(50)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
