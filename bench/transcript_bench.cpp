// Saving the chat session file after a turn, as a long conversation with timeline
// checkpoints does: what the editor's main thread pays for one save.
#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <string>

#include "bench_once.h"
#include "edited_conversation.h"
#include "generated_timeline.h"
#include "project/transcript_file.h"
#include "project/transcript_shaping.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "thread_cpu_time.h"
#include "timeline/model/timeline_file.h"

namespace {

using reelmint::bench::editedConversation;
using reelmint::bench::generatedTimeline;
using reelmint::bench::runToEnd;
using reelmint::bench::threadCpuSeconds;

// `turns` requests, each with a short exchange and its two checkpoints of the 1,000-clip
// timeline.
reelmint::ClientSession conversation(int turns) {
    const reelmint::TimelinePtr& timeline = generatedTimeline(1000);
    reelmint::ClientSession session;
    session.transcriptId = "chat-bench";
    for (int i = 0; i < turns; ++i) {
        const std::string id = "turn-" + std::to_string(i);
        reelmint::Json fields = {
            {"id", id},
            {"message",
             {{"text", "tighten the cuts on track " + std::to_string(i)},
              {"attachments", reelmint::Json::array()}}},
            {"response",
             {{{"kind", "text"}, {"text", "Trimming the pauses."}},
              {{"kind", "tool_call"},
               {"call_id", id},
               {"name", "trim_clip"},
               {"args", {{"clip_id", "clip_10000001"}, {"frames", 12}}}},
              {{"kind", "tool_result"}, {"call_id", id}, {"name", "trim_clip"}, {"ok", true}}}},
            {"undone", false}};
        session.requests.push_back(
            reelmint::TranscriptRequest::make(std::move(fields), timeline, timeline));
    }
    session.providerSnapshot = {{"chain", "resp_123"}};
    session.session = {{"cost_usd", 0.42}, {"can_undo", true}, {"can_redo", false}};
    return session;
}

// Main-thread CPU time from persistSessionSoon to the end of its write on the local file
// system; the file's text is made on the pool.
void BM_PersistSessionMainThread(benchmark::State& state) {
    QTemporaryDir temp;
    if (!temp.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = temp.path().toStdString();
    auto store = reelmint::ProjectStoreAccess::create(dir, std::make_shared<reelmint::LocalFs>());
    const reelmint::ClientSession session = conversation(static_cast<int>(state.range(0)));
    // One write before timing: after the first turn of a session the folder and the file
    // are there.
    reelmint::persistSessionSoon(store, session);
    runToEnd(reelmint::flushPendingSession(dir));
    double wall = 0;
    for (auto _ : state) {
        const auto wallStart = std::chrono::steady_clock::now();
        const double start = threadCpuSeconds();
        reelmint::persistSessionSoon(store, session);
        runToEnd(reelmint::flushPendingSession(dir));
        state.SetIterationTime(threadCpuSeconds() - start);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    const QFileInfo file(QString::fromStdString(reelmint::sessionFilePath(dir)));
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["wall_ms"] = benchmark::Counter(wall * 1000, benchmark::Counter::kAvgIterations);
}
// A fixed count: each write takes about a second of wall time (the text on the pool, the
// fsync), which a count chosen from the main thread's share would multiply into minutes.
// Arg 0, an empty conversation, is the floor: the same hops to the pool and back.
BENCHMARK(BM_PersistSessionMainThread)
    ->Arg(0)
    ->Arg(20)
    ->UseManualTime()
    ->Iterations(reelmint::bench::sized(10, 1))
    ->Unit(benchmark::kMillisecond);

// The session file's text once every snapshot's text is made: what each save after a turn
// costs the pool.
void BM_ConversationText(benchmark::State& state) {
    const reelmint::ClientSession session = editedConversation(static_cast<int>(state.range(0)));
    const std::string warm = reelmint::sessionFileText(session);
    for (auto _ : state) benchmark::DoNotOptimize(reelmint::sessionFileText(session));
    state.counters["file_bytes"] = static_cast<double>(warm.size());
    // The floor on this machine: one copy of the file's bytes into fresh memory.
    const auto start = std::chrono::steady_clock::now();
    std::string copy(warm);
    benchmark::DoNotOptimize(copy);
    state.counters["fresh_copy_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
BENCHMARK(BM_ConversationText)->Arg(reelmint::bench::sized(20, 2))->Unit(benchmark::kMillisecond);

// Reopening the conversation: parse, shape the requests, map them to turns. Beside it the
// same text parsed as plain JSON, and the heap one loaded 1,000-clip document holds.
void BM_LoadConversation(benchmark::State& state) {
    const std::string text =
        reelmint::sessionFileText(editedConversation(static_cast<int>(state.range(0))));
    double conversationBytes = 0;
    for (auto _ : state) {
        const std::size_t before = reelmint::bench::heapInUse();
        auto turns =
            reelmint::mapRequests(reelmint::sessionFromJson(*reelmint::parseJson(text)).requests);
        conversationBytes = static_cast<double>(reelmint::bench::heapInUse() - before);
        benchmark::DoNotOptimize(turns);
    }
    const std::size_t before = reelmint::bench::heapInUse();
    const reelmint::TimelinePtr document =
        reelmint::parseTimeline(reelmint::bench::generatedTimelineText(1000));
    const double documentBytes = static_cast<double>(reelmint::bench::heapInUse() - before);
    state.counters["conversation_bytes"] = conversationBytes;
    state.counters["document_bytes"] = documentBytes;
    state.counters["documents"] = conversationBytes / documentBytes;
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LoadConversation)->Arg(reelmint::bench::sized(20, 2))->Unit(benchmark::kMillisecond);

void BM_ParseConversationJson(benchmark::State& state) {
    const std::string text =
        reelmint::sessionFileText(editedConversation(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(reelmint::parseJson(text));
}
BENCHMARK(BM_ParseConversationJson)
    ->Arg(reelmint::bench::sized(20, 2))
    ->Unit(benchmark::kMillisecond);

}  // namespace
