// The checkpoint every tool call passes before its handler (blank values, unknown
// parameters, ranges), on a large argument list, beside the cost of parsing the same
// arguments from the model's text: the checks must stay well below the parse.
#include <benchmark/benchmark.h>

#include <string>

#include "contract/tool_contract.h"
#include "lib/json.h"
#include "run_to_end.h"
#include "tools/tool_registry.h"

namespace {

using reelmint::Json;

// A served schema with list items, nested properties, nullable types and ranges.
Json catalogue() {
    const char* text = R"({"version": "2.3.0", "tools": [{"name": "add_clips", "parameters": {
        "type": "object", "required": ["entries"],
        "properties": {"entries": {"type": "array", "items": {"type": "object", "properties": {
            "source": {"type": "string"},
            "track_id": {"type": ["string", "null"]},
            "at": {"type": "integer", "minimum": 0},
            "duration": {"type": ["number", "null"], "minimum": 0.1, "maximum": 3600},
            "volume": {"type": "number", "minimum": 0, "maximum": 2},
            "transform": {"type": ["object", "null"], "properties": {
                "x": {"type": "number", "minimum": -10000, "maximum": 10000},
                "y": {"type": "number", "minimum": -10000, "maximum": 10000},
                "scale": {"type": "number", "minimum": 0.01, "maximum": 10}}}}}}}}}]})";
    return *reelmint::parseJson(text);
}

// Entries as the model writes them: some nulls, empty texts and numbers out of range.
Json arguments(std::int64_t count) {
    Json entries = Json::array();
    for (std::int64_t i = 0; i < count; ++i) {
        entries.push_back({{"source", "media_" + std::to_string(100000 + i)},
                           {"track_id", i % 3 == 0 ? Json() : Json("v1")},
                           {"at", i % 5 == 0 ? -i : i * 30},
                           {"duration", i % 4 == 0 ? Json() : Json(4000.5)},
                           {"volume", i % 2 == 0 ? Json(3) : Json("")},
                           {"transform", {{"x", -20000}, {"y", 12.5}, {"scale", nullptr}}}});
    }
    return {{"entries", std::move(entries)}, {"_model_id", "m"}};
}

reelmint::ClientToolRegistry registryOver(const reelmint::ToolContract& contract) {
    reelmint::ClientToolRegistry registry(nullptr, contract);
    registry.registerTool("add_clips",
                          [](Json args, reelmint::ClientToolContextPtr) -> QCoro::Task<Json> {
                              benchmark::DoNotOptimize(args.size());
                              co_return Json{{"ok", true}};
                          });
    return registry;
}

void BM_ToolArgumentChecks(benchmark::State& state) {
    reelmint::ToolContract contract;
    contract.install(catalogue());
    const reelmint::ClientToolRegistry registry = registryOver(contract);
    const Json template_ = arguments(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Json args = template_;  // what the model's call hands over, owned by the call
        state.ResumeTiming();
        const Json result = reelmint::bench::runToEnd(registry.run("add_clips", std::move(args)));
        benchmark::DoNotOptimize(result.size());
    }
}
BENCHMARK(BM_ToolArgumentChecks)->Arg(2000)->Unit(benchmark::kMillisecond);

// The floor the checks are measured against: reading the same arguments from text.
void BM_ToolArgumentParse(benchmark::State& state) {
    const std::string text = reelmint::toJsonText(arguments(state.range(0)), 0);
    for (auto _ : state) {
        std::optional<Json> args = reelmint::parseJson(text);
        benchmark::DoNotOptimize(args->size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ToolArgumentParse)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
