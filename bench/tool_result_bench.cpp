// Cleaning a tool result before the model reads it. BM_CleanToolResult: scrub and cap of a
// result of that many rows (about 5 MB at 50,000), which ends in the preview form.
// BM_CapManyTexts: the cap of a result of that many top-level texts, most of which are cut.
// Each reports vs_serialize: its time over one compact serialisation of the same value; a
// cap that serialised the result again per cut would grow with the square of the texts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "agent/tool_result_cleaning.h"
#include "bench_once.h"
#include "lib/json.h"

namespace {

using reelmint::Json;
using Clock = std::chrono::steady_clock;

double serialiseSeconds(const Json& value) {
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(reelmint::toJsonText(value, 0));
    return std::chrono::duration<double>(Clock::now() - start).count() / 3;
}

// Times `step` on a fresh copy of `input` per iteration (the runner owns each result it
// cleans) and reports the time against one serialisation of `input`.
void timeAgainstSerialise(benchmark::State& state, const Json& input, Json (*step)(Json)) {
    double seconds = 0;
    for (auto _ : state) {
        Json owned = input;
        const auto start = Clock::now();
        Json out = step(std::move(owned));
        const double spent = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(spent);
        seconds += spent;
        benchmark::DoNotOptimize(out);
    }
    state.counters["vs_serialize"] =
        seconds / static_cast<double>(state.iterations()) / serialiseSeconds(input);
}

void BM_CleanToolResult(benchmark::State& state) {
    Json rows = Json::array();
    for (int i = 0; i < state.range(0); ++i)
        rows.push_back({{"n", i},
                        {"title", "clip " + std::to_string(i)},
                        {"path", "/home/ana/Movies/shoot/take_" + std::to_string(i) + ".mp4"},
                        {"note", "kept for the intro"}});
    timeAgainstSerialise(state, {{"ok", true}, {"rows", rows}},
                         [](Json r) { return reelmint::cleanToolResultNow(std::move(r), 200000); });
}
BENCHMARK(BM_CleanToolResult)
    ->Arg(reelmint::bench::sized(50000, 5000))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_CapManyTexts(benchmark::State& state) {
    Json result = {{"ok", true}};
    for (int i = 0; i < state.range(0); ++i)
        result["t" + std::to_string(i)] = std::string(100 + i % 50, 'a' + i % 26);
    timeAgainstSerialise(state, result,
                         [](Json r) { return reelmint::capToolResult(std::move(r), 200000); });
}
BENCHMARK(BM_CapManyTexts)
    ->Arg(reelmint::bench::sized(10000, 1000))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
