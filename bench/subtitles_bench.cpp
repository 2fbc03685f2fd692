// Reading subtitle files: a feature film's SRT, and a hostile file at the whole-file read
// ceiling that a backtracking or quadratic scan would never finish.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_once.h"
#include "timeline/render/subtitles.h"

namespace {

std::string clock(int ms) {
    const auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    const auto three = [](int v) {
        return std::string(v < 10 ? "00" : v < 100 ? "0" : "") + std::to_string(v);
    };
    return two(ms / 3600000) + ":" + two(ms / 60000 % 60) + ":" + two(ms / 1000 % 60) + "," +
           three(ms % 1000);
}

// About 75 bytes a cue: an id, a timing line and one or two lines of dialogue, some with
// markup.
std::string feature(int cues) {
    std::string raw;
    for (int i = 0; i < cues; ++i) {
        const int start = i * 2700 + 120;
        raw += std::to_string(i + 1) + "\n" + clock(start) + " --> " + clock(start + 2300) + "\n";
        if (i % 5 == 0)
            raw += "<i>I never said that.</i>\n- {\\an8}You did.\n\n";
        else
            raw += "We should leave before the rain comes.\n\n";
    }
    return raw;
}

void BM_ParseSubtitles(benchmark::State& state) {
    const std::string raw = feature(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto cues = reelmint::parseSubtitles(raw, reelmint::SubtitleFormat::Srt);
        benchmark::DoNotOptimize(cues.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
    state.counters["file_kb"] = static_cast<double>(raw.size()) / 1024;
}
BENCHMARK(BM_ParseSubtitles)->Arg(reelmint::bench::sized(2000, 200))->Unit(benchmark::kMillisecond);

// One cue of N MiB of unclosed "<a" tags and "{\" openers.
void BM_ParseSubtitlesHostile(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    std::string raw = "1\n00:00:01,000 --> 00:00:02,000\n";
    std::string body = "<a{\\";
    while (body.size() < size - raw.size()) body += body;
    raw += body.substr(0, size - raw.size());
    for (auto _ : state) {
        auto cues = reelmint::parseSubtitles(raw, reelmint::SubtitleFormat::Srt);
        benchmark::DoNotOptimize(cues.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_ParseSubtitlesHostile)
    ->Arg(reelmint::bench::sized(64, 2))
    ->Unit(benchmark::kMillisecond);

}  // namespace
