/*
 * Holds frames in a vector searched from front to back, in storing order rather than timestamp
 * order. Storing replaces on an equal timestamp, so each timestamp occurs at most once, and the
 * lookups and eviction rely on that.
 */
#include "preview/frame_buffer.h"

#include <algorithm>

namespace reelmint {

VideoFramePtr FrameBuffer::find(std::int64_t ts) const {
    for (const Entry& e : entries_)
        if (e.ts == ts) return e.frame;
    return nullptr;
}

VideoFramePtr FrameBuffer::nearest(std::int64_t ts) const {
    const Entry* best = nullptr;
    for (const Entry& e : entries_)
        if (e.ts <= ts && (!best || e.ts > best->ts)) best = &e;
    return best ? best->frame : nullptr;
}

void FrameBuffer::store(std::int64_t ts, VideoFramePtr frame) {
    for (Entry& e : entries_)
        if (e.ts == ts) {
            e.frame = std::move(frame);
            return;
        }
    entries_.push_back(Entry{ts, std::move(frame)});
}

void FrameBuffer::dropBefore(std::int64_t keepTs, std::optional<std::int64_t> protectedTs) {
    // An empty protectedTs compares unequal to every timestamp, so it protects nothing.
    std::erase_if(entries_, [&](const Entry& e) { return e.ts < keepTs && e.ts != protectedTs; });
}

void FrameBuffer::evict(std::size_t cap, std::int64_t keepTs,
                        std::optional<std::int64_t> protectedTs) {
    while (entries_.size() > cap) {
        // With 30, 10, 20 stored in that order, a cap of 2 and keepTs 25, this drops 10, not the
        // older-stored 30.
        auto victim = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.ts < keepTs && e.ts != protectedTs;
        });
        if (victim == entries_.end())
            victim = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.ts != protectedTs; });
        // Reached only with a cap of 0 and the protected frame left; without it the loop would
        // erase end().
        if (victim == entries_.end()) return;
        entries_.erase(victim);
    }
}

}  // namespace reelmint
