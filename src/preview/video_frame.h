// A decoded picture as the compositor takes it: upright 8-bit RGBA rows (straight alpha)
// with a stride, shared by reference so that nothing copies it again once it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace reelmint {

// A picture size in pixels.
struct Dims {
    int w = 0;
    int h = 0;
    bool operator==(const Dims&) const = default;
};

class VideoFrame {
public:
    // A frame of w x h pixels with rows aligned for SIMD; nullptr when the size is not
    // positive or the memory cannot be had.
    static std::shared_ptr<VideoFrame> allocate(int width, int height,
                                                std::int64_t timestampUs = 0);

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

}  // namespace reelmint
