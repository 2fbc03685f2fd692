// Cleaning a tool result before the model reads it. BM_CleanToolResult: scrub and cap of a
// result of that many rows (about 5 MB at 50,000), which ends in the preview form.
// BM_CapManyTexts: the cap of a result of that many top-level texts, most of which are cut.
// Each reports vs_serialize: its time over one compact serialisation of the same value; a
// cap that serialised the result again per cut would grow with the square of the texts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "agent/tool_result_cleaning.h"
#include "lib/json.h"

namespace {

using reelmint::Json;
using Clock = std::chrono::steady_clock;

double serialiseSeconds(const Json& value) {
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(reelmint::toJsonText(value, 0));
    return std::chrono::duration<double>(Clock::now() - start).count() / 3;
}

void reportAgainstSerialise(benchmark::State& state, const Json& value, double seconds) {
    state.counters["vs_serialize"] =
        seconds / static_cast<double>(state.iterations()) / serialiseSeconds(value);
}

void BM_CleanToolResult(benchmark::State& state) {
    Json rows = Json::array();
    for (int i = 0; i < state.range(0); ++i)
        rows.push_back({{"n", i},
                        {"title", "clip " + std::to_string(i)},
                        {"path", "/home/ana/Movies/shoot/take_" + std::to_string(i) + ".mp4"},
                        {"note", "kept for the intro"}});
    const Json result = {{"ok", true}, {"rows", rows}};
    double seconds = 0;
    for (auto _ : state) {
        Json owned = result;  // the runner owns each result it cleans
        const auto start = Clock::now();
        Json cleaned = reelmint::cleanToolResultNow(std::move(owned), 200000);
        const double spent = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(spent);
        seconds += spent;
        benchmark::DoNotOptimize(cleaned);
    }
    reportAgainstSerialise(state, result, seconds);
}
BENCHMARK(BM_CleanToolResult)->Arg(50000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_CapManyTexts(benchmark::State& state) {
    Json result = {{"ok", true}};
    for (int i = 0; i < state.range(0); ++i)
        result["t" + std::to_string(i)] = std::string(100 + i % 50, 'a' + i % 26);
    double seconds = 0;
    for (auto _ : state) {
        Json owned = result;
        const auto start = Clock::now();
        Json capped = reelmint::capToolResult(std::move(owned), 200000);
        const double spent = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(spent);
        seconds += spent;
        benchmark::DoNotOptimize(capped);
    }
    reportAgainstSerialise(state, result, seconds);
}
BENCHMARK(BM_CapManyTexts)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
