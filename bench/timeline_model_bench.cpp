// The timeline document at project scale: reading and writing internals/timeline.json,
// and what a history of snapshots costs when each edit changes one clip.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"
#include "timeline/model/timeline_file.h"

namespace {

using reelmint::Json;

constexpr int TRACKS = 20;

// A document with `clips` clips spread over 20 tracks (16 video, 4 text), with the fields
// real clips carry: source windows, transforms, keyframes, effects, links, text runs.
Json generateDocument(int clips) {
    Json doc = {{"units", "frames"},
                {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
                {"tracks", Json::array()},
                {"failures", Json::array()}};
    const int perTrack = clips / TRACKS;
    for (int t = 0; t < TRACKS; ++t) {
        const bool text = t >= 16;
        Json track = {{"id", (text ? "captions" : "v") + std::to_string(t)},
                      {"kind", text ? "text" : "video"},
                      {"z", t},
                      {"clips", Json::array()}};
        for (int i = 0; i < perTrack; ++i) {
            const int in = i * 60;
            Json clip = {{"id", "clip_" + std::to_string(10000000 + t * perTrack + i)},
                         {"kind", text ? "text" : "video"},
                         {"timeline_in", in},
                         {"timeline_out", in + 60}};
            if (text) {
                clip["content"] = Json::array({{{"text", "caption number " + std::to_string(i)}}});
                clip["style"] = {{"font", "Inter"}, {"size", 64}, {"color", "#ffffff"}};
                clip["caption_group"] = "cap_0000" + std::to_string(1000 + t);
            } else {
                clip["media_ref"] = "media_" + std::to_string(100000000000 + i % 40);
                clip["source_in"] = i % 7 * 30;
                clip["source_out"] = i % 7 * 30 + 60;
                clip["transform"] = {{"position", {{"x", 0.5}, {"y", 0.5}}}, {"scale", 1.25}};
                if (i % 3 == 0)
                    clip["opacity"] = Json::array(
                        {{{"t", 0}, {"v", 0}, {"ease", "ease-in"}}, {{"t", 15}, {"v", 1}}});
                if (i % 4 == 0)
                    clip["effects"] = Json::array(
                        {{{"type", "blur"}, {"params", {{"radius", 4}}}, {"enabled", true}}});
                if (i % 5 == 0) clip["link_group"] = "lg_" + std::to_string(10000000 + i);
                clip["fade"] = {{"in", 6}, {"out", 0}};
            }
            track["clips"].push_back(std::move(clip));
        }
        doc["tracks"].push_back(std::move(track));
    }
    return doc;
}

const std::string& documentText(int clips) {
    static const std::string text = reelmint::toJsonText(generateDocument(clips));
    return text;
}

// Bytes the heap holds right now (small allocations and large mapped blocks).
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_TimelineParse(benchmark::State& state) {
    const std::string& text = documentText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        reelmint::TimelinePtr timeline = reelmint::parseTimeline(text);
        benchmark::DoNotOptimize(timeline.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TimelineParse)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TimelineSerialize(benchmark::State& state) {
    const std::string& text = documentText(static_cast<int>(state.range(0)));
    const reelmint::TimelinePtr timeline = reelmint::parseTimeline(text);
    for (auto _ : state) {
        const std::string written = reelmint::serializeTimeline(*timeline);
        benchmark::DoNotOptimize(written.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TimelineSerialize)->Arg(10000)->Unit(benchmark::kMillisecond);

// Fifty snapshots, each the previous one with one clip edited (as fifty undo entries
// would hold them). `snapshot_bytes` is the heap growth from building and keeping them,
// measured with mallinfo2 while one document is already loaded: what the fifty cost beyond
// that document. `document_bytes` is the heap that one loaded document takes, for scale.
void BM_Snapshots50(benchmark::State& state) {
    const std::string& text = documentText(static_cast<int>(state.range(0)));
    std::size_t documentBytes = 0;
    std::size_t snapshotBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t empty = heapInUse();
        reelmint::TimelinePtr base = reelmint::parseTimeline(text);
        const std::size_t loaded = heapInUse();
        state.ResumeTiming();

        std::vector<reelmint::TimelinePtr> history{base};
        history.reserve(51);
        for (int k = 0; k < 50; ++k) {
            const reelmint::TimelinePtr& previous = history.back();
            const std::size_t track = static_cast<std::size_t>(k % TRACKS);
            const std::size_t index =
                static_cast<std::size_t>(k * 37) % previous->tracks()[track]->clips().size();
            reelmint::TimelineDraft draft(previous);
            const reelmint::ClipPtr clip = previous->tracks()[track]->clips()[index];
            draft.setClip(
                track, index,
                clip->with("timeline_out", clip->json().at("timeline_out").get<int>() - 1));
            history.push_back(draft.build());
        }

        state.PauseTiming();
        documentBytes = loaded - empty;
        snapshotBytes = heapInUse() - loaded;
        history.clear();
        base.reset();
        state.ResumeTiming();
    }
    state.counters["snapshot_bytes"] = static_cast<double>(snapshotBytes);
    state.counters["document_bytes"] = static_cast<double>(documentBytes);
}
BENCHMARK(BM_Snapshots50)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
