// A clip window's peaks streamed from its conformed WAV: a 10-minute 48 kHz stereo file in a
// temporary folder, read in blocks; the heap it holds above what was there before.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "bench_once.h"
#include "generated_timeline.h"
#include "preview/waveform.h"

namespace {

using namespace reelmint;

// A stereo 16-bit WAV of `seconds` of a sine, written block by block.
void writeSineWav(const std::string& path, int seconds) {
    const std::uint32_t frames = std::uint32_t(seconds) * 48000;
    const std::uint32_t bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(2);
    put32(48000);
    put32(48000 * 4);
    put16(4);
    put16(16);
    out.write("data", 4);
    put32(bytes);
    std::vector<std::int16_t> block;
    for (std::uint32_t f = 0; f < frames; f += 48000) {
        block.clear();
        for (std::uint32_t j = f; j < f + 48000; ++j) {
            const auto s = static_cast<std::int16_t>(std::lround(20000 * std::sin(j * 0.0576)));
            block.push_back(s);
            block.push_back(s);
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 2));
    }
}

void BM_WaveformPeaks(benchmark::State& state) {
    QTemporaryDir temp;
    const std::string path = temp.filePath("window.wav").toStdString();
    writeSineWav(path, int(state.range(0)));
    std::size_t peak = 0;
    for (auto _ : state) {
        bench::HeapPeak heap;
        const std::optional<Peaks> peaks = wavPeaks(path);
        heap.sample();
        peak = std::max(peak, heap.peak());
        if (!peaks || peaks->size() != std::size_t(BUCKETS)) state.SkipWithError("no peaks");
        benchmark::DoNotOptimize(peaks);
    }
    state.counters["peak_heap"] = double(peak);
}
BENCHMARK(BM_WaveformPeaks)
    ->Arg(bench::sized(600, 10))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::sized(5, 1));

}  // namespace
