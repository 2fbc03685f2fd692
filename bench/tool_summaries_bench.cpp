// The assistant pane's rows of one long turn: buildRows and every row's line, which the pane
// repeats on each streamed update.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/tool_summaries.h"

namespace {

using reelmint::Json;

// `parts` parts: calls each answered right after, in runs of mixed tools on two tracks.
std::vector<Json> longTurn(int parts) {
    const char* tools[] = {"add_clips",  "add_clips", "set_transition", "split_clips",
                           "move_clips", "undo",      "web_search"};
    std::vector<Json> out;
    out.reserve(static_cast<std::size_t>(parts));
    // Adds a call and its result together, so a call never stands without its answer: 2000 parts
    // give 1000 pairs, and an odd count such as 5 stops at 4.
    for (int i = 0; out.size() + 2 <= static_cast<std::size_t>(parts); ++i) {
        const std::string id = "call_" + std::to_string(i);
        // The tools repeat every 7 calls and the tracks every 3, so a given pairing returns only
        // after 21 calls. The doubled add_clips puts two calls of the same tool side by side.
        const std::string tool = tools[i % 7];
        const std::string track = i % 3 == 0 ? "track_v2" : "track_v";
        out.push_back({{"kind", "tool_call"},
                       {"call_id", id},
                       {"name", tool},
                       {"args",
                        {{"entries", Json::array({"a", "b"})},
                         {"query", "drone shots over the harbour at dusk, wide angle"}}}});
        out.push_back({{"kind", "tool_result"},
                       {"call_id", id},
                       {"name", tool},
                       {"ok", true},
                       {"count", 2},
                       {"track_id", track}});
    }
    return out;
}

void BM_BuildRows(benchmark::State& state) {
    const std::vector<Json> parts = longTurn(static_cast<int>(state.range(0)));
    // Names the two tracks longTurn writes: "track_v" becomes "v1", any other id "v2".
    const reelmint::SummaryContext ctx{
        [](std::string_view id) { return std::string(id == "track_v" ? "v1" : "v2"); }};
    for (auto _ : state) {
        const std::vector<reelmint::TranscriptRow> rows = reelmint::buildRows(parts, ctx);
        std::size_t chars = 0;
        // Only rows of kind Tools have calls to sum up. Adding up the lengths uses each line's
        // text, so the work can't be dropped as unused.
        for (const reelmint::TranscriptRow& row : rows)
            if (row.kind == reelmint::TranscriptRow::Kind::Tools)
                chars += reelmint::rowSummary(row.calls, ctx).size();
        benchmark::DoNotOptimize(chars);
    }
    state.counters["parts"] = static_cast<double>(parts.size());
}
BENCHMARK(BM_BuildRows)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
