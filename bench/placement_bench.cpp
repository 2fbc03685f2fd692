// The add preflight of a large batch: 200 entries over 20 files against a 5,000-row library
// catalogue on the in-memory file system, with ffprobe answered at once. The figure is the
// wall time of one preflight with cold probe caches, so the resolving and the probing both
// count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_to_end.h"
#include "support/memory_fs.h"
#include "tools/placement/placement_preflight.h"

namespace {

using namespace reelmint;

// Answers every probe at once: a video with sound, 10 seconds long.
class InstantProbe : public CommandRunner {
protected:
    QCoro::Task<CommandResult> execute(CommandRequest request) override {
        const std::vector<std::string>& args = request.args;
        const bool duration = std::find(args.begin(), args.end(), "format=duration") != args.end();
        co_return CommandResult{0, duration ? "10.000000\n" : "0\n", {}};
    }
};

void BM_ResolveAddSpecs(benchmark::State& state) {
    const int entries = int(state.range(0));
    auto fs = std::make_shared<test::MemoryFs>();
    Json rows = Json::array();
    for (int i = 0; i < 5000; ++i) {
        const std::string id = "media_" + std::to_string(100000 + i);
        rows.push_back({{"id", id},
                        {"filename", "take " + std::to_string(i) + ".mp4"},
                        {"path", "library/" + id + ".mp4"},
                        {"kind", "video"},
                        {"size_bytes", 1000 + i},
                        {"added_by", "import_media"},
                        {"added_at", 1700000000 + i}});
        if (i % 250 == 0) fs->addFile("/p/library/" + id + ".mp4", std::string(64, 'x'));
    }
    fs->addFile("/p/internals/library.json",
                Json{{"version", 1}, {"clips", rows}, {"folders", Json::array()}}.dump(2));
    std::vector<Json> batch;
    for (int i = 0; i < entries; ++i) {
        const int file = (i % 20) * 250;
        // Half by file name, half by library id, as a model mixes them.
        Json ref = i % 2 ? Json("take " + std::to_string(file) + ".mp4")
                         : Json("media_" + std::to_string(100000 + file));
        batch.push_back({{"media_ref", ref}, {"timeline_in", i * 30}});
    }
    const TimelinePtr timeline = Timeline::fromJson(Json{
        {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}}, {"tracks", Json::array()}});
    LoadTimeline load = [timeline]() -> QCoro::Task<TimelinePtr> {
        TimelinePtr copy = timeline;
        co_return copy;
    };
    PlacementContext ctx{ProjectStoreAccess::create("/p", fs), std::make_shared<InstantProbe>(),
                         nullptr, load};
    for (auto _ : state) {
        state.PauseTiming();
        resetSourceProbeCaches();
        state.ResumeTiming();
        const std::vector<MediaSpec> specs = bench::runToEnd(resolveAddSpecs(ctx, batch));
        benchmark::DoNotOptimize(specs.data());
    }
    state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_ResolveAddSpecs)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
