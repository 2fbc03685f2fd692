// A decoded picture as the compositor takes it: upright 8-bit RGBA rows (straight alpha)
// with a stride, shared by reference so that nothing copies it again once it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace reelmint {

// A picture size in pixels.
struct FrameDims {
    int w = 0;
    int h = 0;
    bool operator==(const FrameDims&) const = default;
};

class FramePool;

class VideoFrame {
public:
    // A frame of w x h pixels with rows aligned for SIMD; nullptr when the size is not
    // positive or the memory cannot be had. With a pool, the memory comes from it and goes
    // back to it.
    static std::shared_ptr<VideoFrame> allocate(int width, int height, std::int64_t timestampUs = 0,
                                                std::shared_ptr<FramePool> pool = nullptr);

    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes from the start of one row to the next (at least width * 4).
    int stride() const { return stride_; }
    // Presentation time in microseconds on the source's own clock.
    std::int64_t timestampUs() const { return timestampUs_; }

    const std::uint8_t* data() const { return bytes_.get(); }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* row(int y) const { return data() + static_cast<std::size_t>(y) * stride_; }
    std::uint8_t* row(int y) { return data() + static_cast<std::size_t>(y) * stride_; }

private:
    struct Free {
        std::shared_ptr<FramePool> pool;
        std::size_t bytes;
        void operator()(std::uint8_t* p) const;
    };
    VideoFrame() = default;

    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    std::int64_t timestampUs_ = 0;
    std::unique_ptr<std::uint8_t, Free> bytes_;
};

using VideoFramePtr = std::shared_ptr<const VideoFrame>;

// Keeps the memory of a few released frames for the next ones of the same size, so that a
// playing source does not map and unmap megabytes of fresh memory for every frame. Any
// thread may take and give back.
class FramePool {
public:
    explicit FramePool(std::size_t keep) : keep_(keep) {}
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // Memory of `bytes`, aligned as frames need; nullptr when none can be had.
    std::uint8_t* take(std::size_t bytes);
    void giveBack(std::uint8_t* memory, std::size_t bytes);

private:
    const std::size_t keep_;
    std::mutex mutex_;
    std::size_t bytes_ = 0;  // the size of every kept block
    std::vector<std::uint8_t*> free_;
};

}  // namespace reelmint
