/*
 * Supplies the benchmarks with a deterministic timeline of a chosen size, a way to vary it, and a
 * heap meter. The document is generated once per size as JSON; the text and the Timeline are both
 * derived from that cached JSON, so the three forms describe the same project. The meter samples
 * the allocator from a thread of its own and keeps the highest rise above the level at its start.
 */
#include "generated_timeline.h"

#include <malloc.h>

#include <chrono>
#include <map>

#include "timeline/model/timeline_draft.h"

namespace reelmint::bench {

namespace {

Json generate(int clips) {
    Json doc = {{"units", "frames"},
                {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
                {"tracks", Json::array()},
                {"failures", Json::array()}};
    // Rounds down, so a count that is not a multiple of GENERATED_TRACKS yields fewer clips than
    // asked for.
    const int perTrack = clips / GENERATED_TRACKS;
    for (int t = 0; t < GENERATED_TRACKS; ++t) {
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
                clip["caption_group"] = "cap_" + std::to_string(10000000 + t);
            } else {
                // Speeds alternate between 1 and 2, and the source range is scaled to match so
                // that every clip still fills 60 timeline frames. For i = 3 the speed is 2 and the
                // source runs from 90 to 210.
                const int speed = i % 2 + 1;
                clip["media_ref"] = "media_" + std::to_string(100000000000 + i % 40);
                clip["source_in"] = i % 7 * 30;
                clip["source_out"] = i % 7 * 30 + 60 * speed;
                if (speed != 1) clip["speed"] = speed;
                clip["volume"] = 0.8;
                clip["fade"] = {{"in", 6}, {"out", 0}};
                // A group of one: links are exercised without partners to keep in sync.
                if (i % 5 == 0)
                    clip["link_group"] = "lg_" + std::to_string(20000000 + t * perTrack + i);
            }
            if (t < 12) {
                clip["transform"] = {{"position", {{"x", 0.5}, {"y", 0.5}}}, {"scale", 1.25}};
                clip["opacity"] =
                    Json::array({{{"t", 0}, {"v", 0}, {"ease", "ease-in"}}, {{"t", 15}, {"v", 1}}});
                clip["crop"] = {{"left", 0.1}, {"right", 0.1}};
                if (i % 4 == 0)
                    clip["effects"] = Json::array(
                        {{{"type", "blur"}, {"params", {{"radius", 4}}}, {"enabled", true}}});
                // The first clip of a track has no predecessor to fade from, hence i > 0.
                if (i > 0 && i % 3 == 0)
                    clip["transition_in"] = {{"kind", "crossfade"}, {"duration", 15}};
            }
            track["clips"].push_back(std::move(clip));
        }
        doc["tracks"].push_back(std::move(track));
    }
    return doc;
}

}  // namespace

// The returned reference stays valid when other sizes are added later, because inserting into a
// std::map does not move its elements.
const Json& generatedTimelineJson(int clips) {
    static std::map<int, Json> cache;
    auto it = cache.find(clips);
    if (it == cache.end()) it = cache.emplace(clips, generate(clips)).first;
    return it->second;
}

const std::string& generatedTimelineText(int clips) {
    static std::map<int, std::string> cache;
    auto it = cache.find(clips);
    if (it == cache.end())
        it = cache.emplace(clips, toJsonText(generatedTimelineJson(clips))).first;
    return it->second;
}

const TimelinePtr& generatedTimeline(int clips) {
    static std::map<int, TimelinePtr> cache;
    auto it = cache.find(clips);
    if (it == cache.end())
        it = cache.emplace(clips, Timeline::fromJson(generatedTimelineJson(clips))).first;
    return it->second;
}

// glibc counts large blocks obtained through mmap apart from the rest, so both figures are needed
// for the total.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The thread uses the other members as soon as it starts, so sampler_ must be declared after them
// in the class. Peaks that come and go between two samples, about a millisecond apart, can be
// missed.
HeapPeak::HeapPeak()
    : baseline_(heapInUse()), sampler_([this] {
          while (!stop_.load()) {
              sample();
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
      }) {}

HeapPeak::~HeapPeak() {
    stop_.store(true);
    sampler_.join();
}

// Raises the peak without a lock: a failed exchange reloads seen, and the loop ends once the
// stored peak is at least as high. A heap below the baseline counts as 0, as the unsigned
// difference would wrap.
void HeapPeak::sample() {
    const std::size_t now = heapInUse();
    const std::size_t above = now > baseline_ ? now - baseline_ : 0;
    std::size_t seen = peak_.load();
    while (above > seen && !peak_.compare_exchange_weak(seen, above)) {
    }
}

// Changes one clip's end by one frame, spreading rounds over tracks and clips: round 3 takes track
// 3, clip 111 modulo the track's length, and adds a frame, while even rounds remove one. Each
// track picked must hold at least one clip, or the modulo divides by zero.
TimelinePtr nudgedTimeline(const TimelinePtr& frames, std::size_t round) {
    const std::size_t track = round % GENERATED_TRACKS;
    const std::size_t index = (round * 37) % frames->tracks()[track]->clips().size();
    TimelineDraft draft(frames);
    const ClipPtr clip = frames->tracks()[track]->clips()[index];
    const int out = clip->json().at("timeline_out").get<int>();
    draft.setClip(track, index, clip->with("timeline_out", out + (round % 2 ? 1 : -1)));
    return draft.build();
}

}  // namespace reelmint::bench
