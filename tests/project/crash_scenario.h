// The edits of the timeline crash test, shared by the child that makes them and the test that
// checks what survived: commit n moves one clip of a 1,000-clip timeline to a place that
// depends on n alone and marks it with "moved": n, so any file names the last commit it
// holds and must equal the document that commit made.
#pragma once

#include <cstdint>
#include <string>

#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/model/timeline_draft.h"

namespace reelmint::test::crash {

inline constexpr int TRACKS = 10;
inline constexpr int CLIPS_PER_TRACK = 100;
inline constexpr int CLIPS = TRACKS * CLIPS_PER_TRACK;
inline constexpr int SLOT = 40;
inline constexpr int LENGTH = 20;
// Offsets a move picks from: a clip always stays inside its own slot.
inline constexpr int OFFSETS = 11;

inline int slotStart(int clip) {
    return (clip % CLIPS_PER_TRACK) * SLOT;
}

// Where commit n puts its clip (n % CLIPS).
inline int movedStart(std::int64_t n) {
    return slotStart(static_cast<int>(n % CLIPS)) + static_cast<int>(n % OFFSETS);
}

// The document before any commit.
inline TimelinePtr initialTimeline() {
    Json tracks = Json::array();
    for (int t = 0; t < TRACKS; ++t) {
        Json clips = Json::array();
        for (int i = 0; i < CLIPS_PER_TRACK; ++i) {
            const int start = i * SLOT;
            clips.push_back({{"id", "clip_" + std::to_string(t * CLIPS_PER_TRACK + i)},
                             {"kind", "video"},
                             {"media_ref", "m.mp4"},
                             {"source_in", 0},
                             {"source_out", LENGTH},
                             {"timeline_in", start},
                             {"timeline_out", start + LENGTH}});
        }
        tracks.push_back({{"id", "v" + std::to_string(t + 1)},
                          {"kind", "video"},
                          {"z", t},
                          {"clips", std::move(clips)}});
    }
    return Timeline::fromJson({{"units", "frames"},
                               {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
                               {"tracks", std::move(tracks)},
                               {"failures", Json::array()}});
}

// Commit n.
inline void applyCommit(TimelineDraft& draft, std::int64_t n) {
    const int clip = static_cast<int>(n % CLIPS);
    const std::size_t track = static_cast<std::size_t>(clip / CLIPS_PER_TRACK);
    const std::size_t index = static_cast<std::size_t>(clip % CLIPS_PER_TRACK);
    const int start = movedStart(n);
    draft.setClip(track, index,
                  draft.track(track)
                      .clips()[index]
                      ->with("timeline_in", start)
                      ->with("timeline_out", start + LENGTH)
                      ->with("moved", n));
}

// The last commit a document holds: the largest "moved" of its clips, 0 for none.
inline std::int64_t lastCommitIn(const Timeline& timeline) {
    std::int64_t last = 0;
    for (const TrackPtr& track : timeline.tracks())
        for (const ClipPtr& clip : track->clips())
            if (const Json* moved = clip->find("moved"); moved && moved->is_number_integer())
                last = std::max(last, moved->get<std::int64_t>());
    return last;
}

// Empty when `timeline` is exactly the document commit n left, else what differs.
inline std::string differenceFromCommit(const Timeline& timeline, std::int64_t n) {
    for (int t = 0; t < TRACKS; ++t) {
        const auto& clips = timeline.tracks().at(static_cast<std::size_t>(t))->clips();
        if (clips.size() != CLIPS_PER_TRACK) return "track " + std::to_string(t) + " lost clips";
        for (int i = 0; i < CLIPS_PER_TRACK; ++i) {
            const int clip = t * CLIPS_PER_TRACK + i;
            // The last commit up to n that moved this clip.
            const std::int64_t last = n < clip ? -1 : n - (n - clip) % CLIPS;
            const bool moved = last >= 1;
            const Clip& c = *clips[static_cast<std::size_t>(i)];
            const double start = moved ? movedStart(last) : slotStart(clip);
            const Json* mark = c.find("moved");
            if (c.timelineIn() != start || (moved ? !mark || *mark != last : mark != nullptr))
                return "clip " + std::to_string(clip) + " is not as commit " + std::to_string(n) +
                       " left it";
        }
    }
    return "";
}

}  // namespace reelmint::test::crash
