// One agent edit end to end: a move_clips call for one clip through the project's tool host,
// the registry's argument checks, the handler and the commit through the open document's
// gate, on an in-memory project whose session holds a project-scale timeline. Shows that the
// tool layer neither copies the document nor reads the file per call.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QtGlobal>
#include <memory>
#include <string>

#include "bench_once.h"
#include "generated_timeline.h"
#include "lib/async.h"
#include "project/open_document.h"
#include "project/project_document.h"
#include "project/timeline_persistence.h"
#include "run_to_end.h"
#include "storage/project_store_access.h"
#include "support/memory_fs.h"
#include "tools/host/host_context.h"
#include "tools/host/tool_host.h"

namespace {

using reelmint::Json;

// Children that own nothing: the benchmark needs the document's gate, session and autosave.
class BareChildren : public reelmint::ProjectChildren {
public:
    QCoro::Task<reelmint::ChildrenOpenOutcome> open(reelmint::ProjectChildArgs) override {
        co_return reelmint::ChildrenOpenOutcome::Loaded;
    }
    QCoro::Task<void> dispose(reelmint::ProjectChildArgs) override { co_return; }
};

QCoro::Task<void> settled(reelmint::Deferred<void> deferred) {
    co_await deferred;
}

QCoro::Task<void> awaitReady(std::shared_ptr<reelmint::ProjectToolHost> host) {
    co_await host->ready();
}

void BM_AgentEditTool(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    // The registry of projects lives under a data root of its own.
    QTemporaryDir dataRoot;
    qputenv("TOVEL_DATA_DIR", dataRoot.path().toUtf8());

    const std::string id = "agentbench";
    const std::string dir = "/p/" + id;
    auto memory = std::make_shared<reelmint::test::MemoryFs>();
    memory->addDir(dir + "/internals");
    memory->addFile(reelmint::timelinePath(dir), reelmint::bench::generatedTimelineText(clips));
    const reelmint::ProjectStorePtr store = reelmint::ProjectStoreAccess::create(dir, memory);

    auto doc = reelmint::ProjectDocument::create(reelmint::asProjectId(id),
                                                 std::make_shared<BareChildren>());
    reelmint::bench::runToEnd(doc->open());
    reelmint::ProjectDocument::TimelineLoad load = [clips]() -> QCoro::Task<reelmint::TimelinePtr> {
        co_return reelmint::bench::generatedTimeline(clips);
    };
    reelmint::bench::runToEnd(doc->timelineSession(std::move(load)));
    const auto resolver = reelmint::openDocumentResolverSeam().overrideForScope(
        [doc, id](const std::string& asked) { return asked == id ? doc : nullptr; });
    const auto factory = reelmint::hostContextFactorySeam().overrideForScope(
        [store](std::string projectId, std::string) -> QCoro::Task<reelmint::ClientToolContextPtr> {
            auto ctx = std::make_shared<reelmint::ClientToolContext>();
            ctx->store = store;
            ctx->projectId = std::move(projectId);
            co_return ctx;
        });
    const auto host = reelmint::openToolHost(id);
    reelmint::bench::runToEnd(awaitReady(host));

    // A video clip in the middle of track 3, moved back and forth inside its gap.
    const int perTrack = clips / reelmint::bench::GENERATED_TRACKS;
    const int middle = perTrack / 2;
    const std::string clipId = "clip_" + std::to_string(10000000 + 3 * perTrack + middle);
    const double in = middle * 60.0;
    bool away = false;
    for (auto _ : state) {
        away = !away;
        Json args = {{"moves", {{{"clip_id", clipId}, {"to_timeline_in", away ? in + 10 : in}}}}};
        const Json result = reelmint::bench::runToEnd(host->run("move_clips", std::move(args)));
        if (result.value("ok", false) != true) {
            state.SkipWithError(result.dump().c_str());
            break;
        }
    }
    reelmint::closeToolHost(id);
    reelmint::bench::runToEnd(settled(doc->gate()->waitForIdle()));
    qunsetenv("TOVEL_DATA_DIR");
}
BENCHMARK(BM_AgentEditTool)
    ->Arg(reelmint::bench::sized(5000, 200))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(reelmint::bench::sized(5, 1))
    ->ReportAggregatesOnly(true);

}  // namespace
