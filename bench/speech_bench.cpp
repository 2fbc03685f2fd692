// Reading whisper-cli's output of a long talk, and get_transcript over many clips cut from one
// transcribed source.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "bench_once.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "timeline/model/timeline.h"
#include "tools/transcribe/get_transcript.h"
#include "tools/transcribe/transcript_format.h"
#include "whisper_output.h"

namespace {

using reelmint::Json;
using reelmint::bench::runToEnd;
using reelmint::bench::whisperOutput;

// Parses the same text in each round; it is generated once, outside the timed loop. The argument
// is the length of the speech in seconds, and `MB` is the size of the raw input, to read the time
// against.
void BM_ParseWhisperJson(benchmark::State& state) {
    const std::string raw = whisperOutput(int(state.range(0)));
    std::size_t words = 0;
    for (auto _ : state) {
        const reelmint::ParsedTranscript parsed = reelmint::parseWhisperCppJson(raw);
        words = parsed.words.size();
        benchmark::DoNotOptimize(words);
    }
    state.counters["MB"] = double(raw.size()) / 1e6;
    state.counters["words"] = double(words);
}
BENCHMARK(BM_ParseWhisperJson)
    ->Arg(reelmint::bench::sized(7200, 600))
    ->Unit(benchmark::kMillisecond);

// Lays out a small project by hand (media file, cached transcript, timeline) and then times whole
// tool calls on it, event loop included. The setup runs before the loop and is not timed; a file
// that cannot be opened skips the benchmark.
void BM_GetTranscript(benchmark::State& state) {
    QTemporaryDir temp;
    const QDir dir(temp.path());
    const std::string project = temp.path().toStdString();
    dir.mkpath("library");
    dir.mkpath("internals/cache/transcripts");
    QFile source(dir.filePath("library/talk.wav"));
    if (!source.open(QIODevice::WriteOnly)) return state.SkipWithError("no project");
    source.close();
    // Two hours of speech cached as its transcript.
    const reelmint::ParsedTranscript parsed =
        reelmint::parseWhisperCppJson(whisperOutput(reelmint::bench::sized(7200, 600)));
    // The cache name is derived from the same relative path that the clips carry as `media_ref`;
    // the two must stay equal for this transcript to belong to them.
    QFile cached(QString::fromStdString(
        project + "/internals/cache/" +
        reelmint::canonicalTranscriptRel("library/talk.wav", "small", std::nullopt)));
    if (!cached.open(QIODevice::WriteOnly)) return state.SkipWithError("no cache");
    cached.write(QByteArray::fromStdString(reelmint::transcriptFileText(
        parsed, project + "/library/talk.wav", "2026-01-01T00:00:00")));
    cached.close();
    Json clips = Json::array();
    const int count = int(state.range(0));
    for (int i = 0; i < count; ++i) {
        // Positions are frames at the canvas's 30 per second: clips of 10 s lie end to end on the
        // timeline, while their source ranges start 4000 frames (about 133 s) apart. The last of
        // 50 clips ends at source frame 49 * 4000 + 300 = 196300, about 6543 s, inside the 7200 s
        // of speech. More than 54 clips would run past its end.
        const int in = i * 300;
        clips.push_back(Json{{"id", fmt::format("c{}", i)},
                             {"media_ref", "library/talk.wav"},
                             {"timeline_in", in},
                             {"timeline_out", in + 300},
                             {"source_in", i * 4000},
                             {"source_out", i * 4000 + 300}});
    }
    const Json doc{
        {"version", 1},
        {"canvas", Json{{"width", 1920}, {"height", 1080}, {"fps", 30}}},
        {"tracks", Json::array({Json{
                       {"id", "a1"}, {"kind", "audio"}, {"z", 0}, {"clips", std::move(clips)}}})}};
    QFile timeline(dir.filePath("internals/timeline.json"));
    if (!timeline.open(QIODevice::WriteOnly)) return state.SkipWithError("no timeline");
    timeline.write(QByteArray::fromStdString(doc.dump(2)));
    // QFile buffers its writes, so closing puts the whole text in the file before the tool runs.
    timeline.close();
    auto ctx = std::make_shared<reelmint::ClientToolContext>();
    ctx->store =
        reelmint::ProjectStoreAccess::create(project, std::make_shared<reelmint::LocalFs>());
    std::int64_t words = 0;
    for (auto _ : state) {
        const Json result = runToEnd(reelmint::getTranscriptTool(Json::object(), ctx));
        // A result without a word_count shows as -1 in the counter, which keeps it apart from a
        // transcript of no words.
        words = result.value("word_count", std::int64_t(-1));
        benchmark::DoNotOptimize(words);
    }
    state.counters["words"] = double(words);
    // The file is closed by now, so size() gives its length on disk: the whole cached transcript,
    // not just the part the clips cover.
    state.counters["MB"] = double(cached.size()) / 1e6;
}
BENCHMARK(BM_GetTranscript)->Arg(reelmint::bench::sized(50, 4))->Unit(benchmark::kMillisecond);

}  // namespace
