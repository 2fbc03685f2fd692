// Reading a streamed model round: the event framing and the JSON of each event, as the
// body arrives in chunks.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "api/sse.h"

namespace {

// Feeds `body` to a decoder in `chunk`-byte pieces; returns the events seen.
std::size_t decodeInChunks(std::string_view body, std::size_t chunk) {
    std::size_t events = 0;
    reelmint::SSEDecoder decoder;
    const reelmint::SSEHandler count = [&events](reelmint::SSEMessage message) {
        benchmark::DoNotOptimize(message.data);
        ++events;
    };
    for (std::size_t at = 0; at < body.size(); at += chunk)
        decoder.feed(body.substr(at, chunk), count);
    decoder.finish(count);
    return events;
}

void BM_ReadSse(benchmark::State& state) {
    // About 100 bytes per event, as a model's text deltas come.
    std::string body;
    for (int i = 0; i < state.range(0); ++i)
        body += "event: delta\ndata: {\"kind\":\"text\",\"text\":\"word " + std::to_string(i) +
                " of the answer, with a little more text — ✂️\"}\n\n";
    for (auto _ : state) {
        if (decodeInChunks(body, 1024) != std::size_t(state.range(0)))
            state.SkipWithError("lost events");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * body.size()));
    state.counters["body_bytes"] = double(body.size());
}
BENCHMARK(BM_ReadSse)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReadSseOneEvent(benchmark::State& state) {
    // One event of range(0) KiB in 64-byte chunks: a buffer scanned again per chunk would
    // take minutes here.
    const std::string text(std::size_t(state.range(0)) * 1024, 'a');
    const std::string body =
        "event: result\ndata: {\"kind\":\"text\",\"final_text\":\"" + text + "\"}\n\n";
    for (auto _ : state) {
        if (decodeInChunks(body, 64) != 1) state.SkipWithError("lost the event");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadSseOneEvent)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
