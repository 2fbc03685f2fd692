// The background indexer's sweep, which runs after every commit: the generated timeline after
// a one-clip edit, on a real project folder whose catalogue is unchanged on disk, every
// source already queued. Counters: the first sweep (catalogue parsed, every clip read) and a
// sweep of a copy none of whose tracks was seen before.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "generated_timeline.h"
#include "lib/json.h"
#include "media/catalogue_rows.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "store/editor/index_coordinator.h"

namespace {

using reelmint::Json;

// `rows` rows, videos and every fourth one a sound; the generated timeline's references
// name the first forty.
std::string indexedProject(const QTemporaryDir& temp, int rows) {
    const std::string dir = temp.path().toStdString() + "/project";
    QDir().mkpath(QString::fromStdString(dir + "/internals"));
    Json clips = Json::array();
    for (int i = 0; i < rows; ++i) {
        const std::string id = "media_" + std::to_string(100000000000 + i);
        const std::string file = id + (i % 4 == 3 ? ".wav" : ".mp4");
        clips.push_back(Json{{"id", id},
                             {"filename", file},
                             {"path", "library/" + file},
                             {"kind", i % 4 == 3 ? "audio" : "video"},
                             {"size_bytes", 1000},
                             {"added_by", "import_media"},
                             {"added_at", 1700000000 + i}});
    }
    QFile catalogue(QString::fromStdString(reelmint::catalogueFilePath(dir)));
    if (catalogue.open(QIODevice::WriteOnly))
        catalogue.write(QByteArray::fromStdString(reelmint::toJsonText(
            Json{{"version", 1}, {"clips", clips}, {"folders", Json::array()}})));
    return dir;
}

void BM_IndexSweep(benchmark::State& state) {
    const int clips = int(state.range(0));
    const reelmint::TimelinePtr timeline = reelmint::bench::generatedTimeline(clips);
    QTemporaryDir temp;
    const std::string dir = indexedProject(temp, clips / 5);
    // No outside programs: the queues fill and nothing runs.
    reelmint::IndexCoordinator index(
        reelmint::ProjectStoreAccess::create(dir, std::make_shared<reelmint::LocalFs>()),
        []() -> std::shared_ptr<reelmint::CommandRunner> {
            throw std::runtime_error("no programs");
        },
        [] {}, [](bool) {});
    const auto timed = [&](const reelmint::TimelinePtr& swept) {
        const auto start = std::chrono::steady_clock::now();
        reelmint::bench::runToEnd(index.sweep(swept));
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    const double first = timed(timeline);
    const double unseen =
        timed(reelmint::Timeline::fromJson(reelmint::bench::generatedTimelineJson(clips)));
    std::vector<reelmint::TimelinePtr> edits;
    for (std::size_t round = 0; round < 64; ++round)
        edits.push_back(reelmint::bench::nudgedTimeline(timeline, round));
    std::size_t round = 0;
    for (auto _ : state) reelmint::bench::runToEnd(index.sweep(edits[round++ % edits.size()]));
    state.counters["first_ms"] = first;
    state.counters["unseen_tracks_ms"] = unseen;
    state.counters["queued"] = double(index.queued().size());
}
BENCHMARK(BM_IndexSweep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
