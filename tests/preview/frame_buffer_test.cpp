/*
 * Checks which frames a FrameBuffer still holds after eviction and trimming, and which one it
 * offers for a time it lacks. Each test stores tiny frames in a chosen order, calls evict() or
 * dropBefore(), and probes the result by timestamp. The order of storing matters as much as the
 * timestamps, because eviction falls back on it.
 */
#include "preview/frame_buffer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace reelmint {
namespace {

VideoFramePtr frameAt(std::int64_t ts) {
    return VideoFrame::allocate(2, 2, ts);
}

// Probes every whole timestamp from 0 to `upTo`, so the result is ascending whatever the storing
// order, and expected lists must be sorted.
std::vector<std::int64_t> heldTimes(const FrameBuffer& buffer, std::int64_t upTo) {
    std::vector<std::int64_t> out;
    for (std::int64_t ts = 0; ts <= upTo; ++ts)
        if (buffer.find(ts)) out.push_back(ts);
    return out;
}

TEST(FrameBuffer, EvictionSparesTheScreenAndThePendingRequest) {
    const struct {
        const char* name;
        std::vector<std::int64_t> stored;  // in this order
        std::int64_t keepTs;
        std::optional<std::int64_t> pending;
        std::size_t cap;
        std::vector<std::int64_t> left;
    } cases[] = {
        {"older frames go first",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         5,
         std::nullopt,
         8,
         {2, 3, 4, 5, 6, 7, 8, 9}},
        {"then the first stored, even ahead",
         {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
         0,
         std::nullopt,
         8,
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"the on-screen frame outlives older ones",
         {5, 6, 7, 0, 1, 2, 3, 4, 8},
         5,
         std::nullopt,
         8,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"the pending frame stays though oldest",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         5,
         0,
         8,
         {0, 3, 4, 5, 6, 7, 8, 9}},
        {"nothing else to drop: stop", {4}, 9, 4, 0, {4}},
    };
    for (const auto& c : cases) {
        FrameBuffer buffer;
        for (std::int64_t ts : c.stored) buffer.store(ts, frameAt(ts));
        // In the first case ten frames against a cap of 8 lose 0 and 1, both older than the kept
        // 5. In the last, even a cap of 0 leaves the pending frame 4.
        buffer.evict(c.cap, c.keepTs, c.pending);
        EXPECT_EQ(heldTimes(buffer, 20), c.left) << c.name;
    }
}

TEST(FrameBuffer, ReplacingKeepsTheFirstStoredPlace) {
    FrameBuffer buffer;
    for (std::int64_t ts : {1, 2, 3}) buffer.store(ts, frameAt(ts));
    buffer.store(1, frameAt(1));
    // No frame is older than 0, so the first stored one goes. That is still 1; had storing it
    // again moved it to the back, 2 would go.
    buffer.evict(2, 0, std::nullopt);
    EXPECT_EQ(heldTimes(buffer, 5), (std::vector<std::int64_t>{2, 3}));
}

TEST(FrameBuffer, DropsBehindTheScreenAndFindsTheNearestEarlier) {
    FrameBuffer buffer;
    for (std::int64_t ts : {10, 20, 30, 40}) buffer.store(ts, frameAt(ts));
    // Frame 20 goes as older than 30, while 10 is spared by the second argument; nearest(29)
    // therefore falls back to 10.
    buffer.dropBefore(30, 10);
    EXPECT_EQ(heldTimes(buffer, 50), (std::vector<std::int64_t>{10, 30, 40}));
    EXPECT_EQ(buffer.nearest(35)->timestampUs(), 30);
    EXPECT_EQ(buffer.nearest(29)->timestampUs(), 10);
    EXPECT_EQ(buffer.nearest(5), nullptr);
}

}  // namespace
}  // namespace reelmint
