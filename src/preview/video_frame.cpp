/*
 * Allocates frame memory with padded rows and recycles it through a pool. A frame's deleter
 * carries the pool and the block's size, so releasing the frame returns the block and the pool
 * outlives the frames it served. The pool holds blocks of one size, set by giveBack and not by
 * take.
 */
#include "preview/video_frame.h"

#include <cstdlib>
#include <limits>

namespace reelmint {

namespace {
// Rows start on 64-byte boundaries: the scaler's wide stores stay inside the row's stride.
constexpr std::size_t ROW_ALIGN = 64;

std::uint8_t* allocateAligned(std::size_t bytes) {
    return static_cast<std::uint8_t*>(std::aligned_alloc(ROW_ALIGN, bytes));
}
}  // namespace

std::uint8_t* FramePool::take(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        if (bytes == bytes_ && !free_.empty()) {
            std::uint8_t* memory = free_.back();
            free_.pop_back();
            return memory;
        }
    }
    return allocateAligned(bytes);
}

void FramePool::giveBack(std::uint8_t* memory, std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        // A block of another size flushes the list, so take needs one size check for all kept
        // blocks.
        if (bytes != bytes_) {
            for (std::uint8_t* p : free_) std::free(p);
            free_.clear();
            bytes_ = bytes;
        }
        if (free_.size() < keep_) {
            free_.push_back(memory);
            return;
        }
    }
    // The list is full, so the block goes back to the heap, after the lock is released.
    std::free(memory);
}

FramePool::~FramePool() {
    for (std::uint8_t* p : free_) std::free(p);
}

void VideoFrame::Free::operator()(std::uint8_t* p) const {
    if (pool)
        pool->giveBack(p, bytes);
    else
        std::free(p);
}

std::shared_ptr<VideoFrame> VideoFrame::allocate(int width, int height, std::int64_t timestampUs,
                                                 std::shared_ptr<FramePool> pool) {
    if (width <= 0 || height <= 0) return nullptr;
    // Rounds up to a multiple of 64: width 100 needs 400 bytes and gets 448. The total is then a
    // multiple of the alignment too, as aligned_alloc expects.
    const std::size_t stride =
        (static_cast<std::size_t>(width) * 4 + ROW_ALIGN - 1) / ROW_ALIGN * ROW_ALIGN;
    if (stride > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    std::uint8_t* memory = pool ? pool->take(bytes) : allocateAligned(bytes);
    if (!memory) return nullptr;
    std::shared_ptr<VideoFrame> frame(new VideoFrame());
    frame->width_ = width;
    frame->height_ = height;
    frame->stride_ = static_cast<int>(stride);
    frame->timestampUs_ = timestampUs;
    frame->bytes_ = std::unique_ptr<std::uint8_t, Free>(memory, Free{std::move(pool), bytes});
    return frame;
}

}  // namespace reelmint
