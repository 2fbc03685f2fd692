// The decoded frames a video source holds, keyed by microsecond timestamp, in the order
// they were stored. Eviction prefers frames behind the one on screen, and never drops the
// frame a pending request waits for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "preview/video_frame.h"

namespace reelmint {

class FrameBuffer {
public:
    VideoFramePtr find(std::int64_t ts) const;
    // The frame with the greatest timestamp at or before `ts`, or null.
    VideoFramePtr nearest(std::int64_t ts) const;
    // Stores under `ts`; a frame already stored there is replaced in its place.
    void store(std::int64_t ts, VideoFramePtr frame);
    // Drops every frame earlier than `keepTs` except the one at `protectedTs`.
    void dropBefore(std::int64_t keepTs, std::optional<std::int64_t> protectedTs);
    // While more than `cap` frames are held: drops the first-stored frame earlier than
    // `keepTs` that is not at `protectedTs`, else the first-stored one not at `protectedTs`,
    // else stops.
    void evict(std::size_t cap, std::int64_t keepTs, std::optional<std::int64_t> protectedTs);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::int64_t ts;
        VideoFramePtr frame;
    };
    std::vector<Entry> entries_;
};

}  // namespace reelmint
