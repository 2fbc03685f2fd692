// Animated properties at project scale: what the scene pays per frame to sample every clip's
// curves, what reading those curves costs once per clip node, and compiling one very long
// curve for the exporter.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "bench_once.h"
#include "lib/json.h"
#include "timeline/model/animation.h"

namespace {

using reelmint::ANIM_PROPS;
using reelmint::Curve;
using reelmint::Json;

// `count` clips with the usual fields, whose eight animatable properties are, a third each,
// absent, a constant, or a curve of 2 to 8 keys over the clip's first 300 frames.
const std::vector<Json>& animatedClips(int count) {
    // One cached set is kept for the whole run. A call with the same count returns it as it
    // stands, while another count clears and refills the same vector, so a reference from an
    // earlier call then shows the new clips.
    static std::vector<Json> clips;
    if (static_cast<int>(clips.size()) == count) return clips;
    // Seeded afresh on each rebuild, so a given count yields the same clips however often the set
    // is rebuilt.
    std::mt19937 rng(7);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* const eases[] = {"linear", "hold", "ease-in", "ease-out", "ease-in-out"};
    clips.clear();
    for (int c = 0; c < count; ++c) {
        Json clip{{"id", "clip_" + std::to_string(c)},
                  {"kind", "video"},
                  {"source", "library/take_" + std::to_string(c) + ".mp4"},
                  {"source_in", 0},
                  {"source_out", 300},
                  {"timeline_in", c * 10},
                  {"timeline_out", c * 10 + 300},
                  {"speed", 1},
                  {"fit", "contain"},
                  {"fade", {{"in", 0}, {"out", 12}}}};
        for (const reelmint::AnimProp& prop : ANIM_PROPS) {
            // 0 leaves the property out, 1 keeps the constant picked below, and 2 replaces that
            // constant with an array of keys.
            const int shape = pick(0, 2);
            if (shape == 0) continue;
            Json value = 0.25 * pick(1, 8);
            if (shape == 2) {
                value = Json::array();
                const int keys = pick(2, 8);
                // Two keys is the least, so keys - 1 is never zero. The first key falls at 0 and
                // the last at 300: four keys give 0, 100, 200 and 300, and eight give 0, 42, 85
                // and so on, rounded down.
                for (int k = 0; k < keys; ++k)
                    value.push_back(Json{{"t", k * 300 / (keys - 1)},
                                         {"v", 0.1 * pick(0, 20)},
                                         {"ease", eases[pick(0, 4)]}});
            }
            // The clip passed in already holds the properties written in earlier rounds. Just the
            // first entry of the patch is copied back, so this relies on the patch having one
            // top-level key that carries the whole change.
            const Json patch = reelmint::writeAnim(clip, prop.path, value);
            clip[patch.begin().key()] = patch.begin().value();
        }
        clips.push_back(std::move(clip));
    }
    return clips;
}

using ClipCurves = std::array<Curve, ANIM_PROPS.size()>;

// Slot i of the result belongs to ANIM_PROPS[i], and each curve is read with that property's own
// fallback.
ClipCurves readCurves(const Json& clip) {
    ClipCurves curves;
    for (std::size_t i = 0; i < ANIM_PROPS.size(); ++i)
        curves[i] =
            Curve::read(reelmint::readAnim(clip, ANIM_PROPS[i].path), ANIM_PROPS[i].fallback);
    return curves;
}

void BM_ParseCurves(benchmark::State& state) {
    const std::vector<Json>& clips = animatedClips(static_cast<int>(state.range(0)));
    // Sized before the loop, so growing the vector is not timed; each round assigns over the
    // curves of the round before.
    std::vector<ClipCurves> parsed(clips.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < clips.size(); ++i) parsed[i] = readCurves(clips[i]);
        benchmark::DoNotOptimize(parsed.data());
    }
}
BENCHMARK(BM_ParseCurves)->Arg(reelmint::bench::sized(5000, 500))->Unit(benchmark::kMillisecond);

void BM_SampleAnim(benchmark::State& state) {
    const std::vector<Json>& clips = animatedClips(static_cast<int>(state.range(0)));
    std::vector<ClipCurves> parsed;
    // Parsed ahead of the loop, so the timing covers sampling alone.
    for (const Json& clip : clips) parsed.push_back(readCurves(clip));
    double at = 0;
    for (auto _ : state) {
        // One instant, as a frame of the scene samples it; the next frame moves on.
        double sum = 0;
        for (const ClipCurves& curves : parsed)
            for (const Curve& curve : curves) sum += curve.sample(at);
        benchmark::DoNotOptimize(sum);
        // Time runs from -10 to just past 320 in steps of 1.37 and then wraps. The keys span 0 to
        // 300, so instants before the first key and after the last are sampled too, and most fall
        // between whole frames.
        at = at >= 320 ? -10 : at + 1.37;
    }
    state.counters["samples"] = static_cast<double>(parsed.size() * ANIM_PROPS.size());
}
BENCHMARK(BM_SampleAnim)->Arg(reelmint::bench::sized(5000, 500))->Unit(benchmark::kMillisecond);

void BM_CompileAnim(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    const char* const eases[] = {"linear", "hold", "ease-in", "ease-out", "ease-in-out"};
    Json curve = Json::array();
    // Since 13 leaves 2 over 11, the factor runs 0, 2, 4, 6, 8, 10, 1 and on, so neighbouring keys
    // always differ in value. The values stay between 0.5 and 4.2.
    for (int k = 0; k < keys; ++k)
        curve.push_back(
            Json{{"t", k / 30.0}, {"v", 0.5 + 0.37 * ((k * 13) % 11)}, {"ease", eases[k % 5]}});
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string expr = reelmint::compileAnim(curve, "t", 12.5);
        bytes = expr.size();
        benchmark::DoNotOptimize(expr.data());
    }
    // Length of the last expression over the number of keys; it stays about level between key
    // counts when the text grows in step with them.
    state.counters["bytes_per_key"] = static_cast<double>(bytes) / keys;
}
BENCHMARK(BM_CompileAnim)->Arg(reelmint::bench::sized(10000, 1000))->Unit(benchmark::kMillisecond);

}  // namespace
