// The guards every commit runs on a project-scale document: the full validation (and the
// one-track check that lets a commit re-validate only the tracks it changed), and the
// clamp pass.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/clamping.h"
#include "timeline/model/timeline.h"
#include "timeline/model/validation.h"

namespace {

using reelmint::Json;

constexpr int TRACKS = 20;

// A valid document of `clips` clips over 20 tracks (12 video, 4 audio, 4 text), with the
// fields real clips carry: source windows, speeds, crossfades, curves, effects, fades.
Json generateDocument(int clips) {
    Json doc = {{"units", "frames"},
                {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
                {"tracks", Json::array()},
                {"failures", Json::array()}};
    const int perTrack = clips / TRACKS;
    for (int t = 0; t < TRACKS; ++t) {
        const char* kind = t < 12 ? "video" : t < 16 ? "audio" : "text";
        Json track = {{"id", std::string(kind) + std::to_string(t)},
                      {"kind", kind},
                      {"z", t},
                      {"clips", Json::array()}};
        for (int i = 0; i < perTrack; ++i) {
            const int in = i * 60;
            Json clip = {{"id", "clip_" + std::to_string(10000000 + t * perTrack + i)},
                         {"kind", kind},
                         {"timeline_in", in},
                         {"timeline_out", in + 60}};
            if (t >= 16) {
                clip["content"] = Json::array({{{"text", "caption number " + std::to_string(i)}}});
                clip["style"] = {{"font", "Inter"}, {"size", 64}, {"color", "#ffffff"}};
            } else {
                const int speed = i % 2 + 1;
                clip["media_ref"] = "media_" + std::to_string(100000000000 + i % 40);
                clip["source_in"] = i % 7 * 30;
                clip["source_out"] = i % 7 * 30 + 60 * speed;
                if (speed != 1) clip["speed"] = speed;
                clip["volume"] = 0.8;
                clip["fade"] = {{"in", 6}, {"out", 0}};
            }
            if (t < 12) {
                clip["transform"] = {{"position", {{"x", 0.5}, {"y", 0.5}}}, {"scale", 1.25}};
                clip["opacity"] =
                    Json::array({{{"t", 0}, {"v", 0}, {"ease", "ease-in"}}, {{"t", 15}, {"v", 1}}});
                clip["crop"] = {{"left", 0.1}, {"right", 0.1}};
                if (i % 4 == 0)
                    clip["effects"] = Json::array(
                        {{{"type", "blur"}, {"params", {{"radius", 4}}}, {"enabled", true}}});
                if (i > 0 && i % 3 == 0)
                    clip["transition_in"] = {{"kind", "crossfade"}, {"duration", 15}};
            }
            track["clips"].push_back(std::move(clip));
        }
        doc["tracks"].push_back(std::move(track));
    }
    return doc;
}

const reelmint::TimelinePtr& document(int clips) {
    static const reelmint::TimelinePtr timeline =
        reelmint::Timeline::fromJson(generateDocument(clips));
    return timeline;
}

void BM_ValidateTimeline(benchmark::State& state) {
    const reelmint::TimelinePtr& timeline = document(static_cast<int>(state.range(0)));
    if (!reelmint::validateTimeline(timeline).empty()) state.SkipWithError("invalid document");
    for (auto _ : state) {
        std::vector<std::string> messages = reelmint::validateTimeline(timeline);
        benchmark::DoNotOptimize(messages.data());
    }
}
BENCHMARK(BM_ValidateTimeline)->Arg(10000)->Unit(benchmark::kMicrosecond);

// What a commit that changed one track re-checks: the shape and that track's 500 clips.
void BM_ValidateOneTrack(benchmark::State& state) {
    const reelmint::TimelinePtr& timeline = document(static_cast<int>(state.range(0)));
    const reelmint::TimeBase base = reelmint::timeBaseOf(*timeline);
    for (auto _ : state) {
        std::vector<std::string> shape = reelmint::validateTimelineShape(timeline.get());
        std::vector<std::string> clips =
            reelmint::validateTrackClips(*timeline->tracks()[3], 3, base);
        benchmark::DoNotOptimize(shape.data());
        benchmark::DoNotOptimize(clips.data());
    }
}
BENCHMARK(BM_ValidateOneTrack)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Nothing needs clamping: the pass reads every clip and returns the same document.
void BM_ClampTimelineValues(benchmark::State& state) {
    const reelmint::TimelinePtr& timeline = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        reelmint::TimelineClamp clamped = reelmint::clampTimelineValues(timeline);
        benchmark::DoNotOptimize(clamped.timeline.get());
    }
}
BENCHMARK(BM_ClampTimelineValues)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
