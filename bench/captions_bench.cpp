// add_captions over a long talk: a cached transcript of two hours of speech on the in-memory
// file system, cut into 1,000 clips on one audio track of an open document, captioned in one
// commit. The main thread's share is reported apart: the transcript is parsed and phrased,
// and the caption clips are made, on the pool.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "bench_once.h"
#include "open_document.h"
#include "project/mutation.h"
#include "project/timeline_engine.h"
#include "run_to_end.h"
#include "support/memory_fs.h"
#include "thread_cpu_time.h"
#include "timeline/model/timeline.h"
#include "tools/captions/add_captions.h"
#include "tools/transcribe/transcript_format.h"
#include "whisper_output.h"

namespace {

using reelmint::Json;
using reelmint::bench::runToEnd;

constexpr const char* DIR = "/p";

// `count` clips cut back to back from library/talk.wav, together covering `seconds` of it.
reelmint::TimelinePtr talkTimeline(int count, int seconds) {
    constexpr int FPS = 30;
    const int length = seconds * FPS / count;
    Json clips = Json::array();
    for (int i = 0; i < count; ++i)
        clips.push_back(Json{{"id", fmt::format("c{}", i)},
                             {"kind", "audio"},
                             {"media_ref", "library/talk.wav"},
                             {"timeline_in", i * length},
                             {"timeline_out", (i + 1) * length},
                             {"source_in", i * length},
                             {"source_out", (i + 1) * length}});
    return reelmint::Timeline::fromJson(
        Json{{"version", 1},
             {"canvas", Json{{"width", 1920}, {"height", 1080}, {"fps", FPS}}},
             {"tracks",
              Json::array({Json{{"id", "a1"}, {"kind", "audio"}, {"z", 0}, {"clips", clips}}})}});
}

void BM_AddCaptions(benchmark::State& state) {
    const int seconds = int(state.range(0));
    auto fs = std::make_shared<reelmint::test::MemoryFs>();
    const reelmint::ProjectStorePtr store = reelmint::ProjectStoreAccess::create(DIR, fs);
    fs->addFile(std::string(DIR) + "/library/talk.wav", "RIFF");
    const std::string transcript = reelmint::transcriptFileText(
        reelmint::parseWhisperCppJson(reelmint::bench::whisperOutput(seconds)),
        std::string(DIR) + "/library/talk.wav", "2026-01-01T00:00:00");
    // Stored as bytes, so its read shares the buffer as the real file system's pool read
    // keeps the copy off the calling thread.
    fs->addBinaryFile(store->artifactPath(reelmint::canonicalTranscriptRel(
                          reelmint::canonicalTranscriptRef("library/talk.wav", DIR),
                          reelmint::WHISPER_MODEL_SIZE, std::nullopt)),
                      QByteArray::fromStdString(transcript));
    const auto doc = reelmint::bench::documentOver(talkTimeline(1000, seconds));
    const auto authority = reelmint::mutationAuthoritySeam().overrideForScope(
        [doc](const std::string&) -> reelmint::MutationAuthorityPtr { return doc; });
    auto ctx = std::make_shared<reelmint::ClientToolContext>();
    ctx->store = store;
    // The generated talk has no sentence ends: a cap on words makes its phrases.
    const Json args{{"max_words", 7}};
    double mainThread = 0;
    double count = 0;
    for (auto _ : state) {
        const double cpuStart = reelmint::bench::threadCpuSeconds();
        const Json result = runToEnd(reelmint::addCaptionsTool(args, ctx));
        mainThread += reelmint::bench::threadCpuSeconds() - cpuStart;
        if (!result.value("ok", false)) {
            state.SkipWithError(result.dump().substr(0, 200).c_str());
            break;
        }
        count = result.value("count", 0.0);
        state.PauseTiming();
        runToEnd(reelmint::doUndo(store));
        state.ResumeTiming();
    }
    state.counters["main_thread_ms"] =
        benchmark::Counter(mainThread * 1000, benchmark::Counter::kAvgIterations);
    state.counters["captions"] = count;
    state.counters["MB"] = double(transcript.size()) / 1e6;
    runToEnd(doc->close());
}
BENCHMARK(BM_AddCaptions)
    ->Arg(reelmint::bench::sized(7200, 600))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
