// Writing stored JSON: the serializer every state file and tool result goes through.
#include <benchmark/benchmark.h>

#include "lib/json.h"

namespace {

void BM_JsonWrite(benchmark::State& state) {
    reelmint::Json doc = reelmint::Json::array();
    for (int i = 0; i < state.range(0); ++i)
        doc.push_back(
            {{"id", "clip_" + std::to_string(i)}, {"timeline_in", i * 30}, {"speed", 1.5}});
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = reelmint::toJsonText(doc);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonWrite)->Arg(10000);

}  // namespace
