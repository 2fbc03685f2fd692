#include "preview/video_frame.h"

#include <cstdlib>
#include <limits>

namespace reelmint {

namespace {
// Rows start on 64-byte boundaries: the scaler's wide stores stay inside the row's stride.
constexpr std::size_t ROW_ALIGN = 64;
}  // namespace

void VideoFrame::Free::operator()(std::uint8_t* p) const {
    std::free(p);
}

std::shared_ptr<VideoFrame> VideoFrame::allocate(int width, int height, std::int64_t timestampUs) {
    if (width <= 0 || height <= 0) return nullptr;
    const std::size_t stride =
        (static_cast<std::size_t>(width) * 4 + ROW_ALIGN - 1) / ROW_ALIGN * ROW_ALIGN;
    if (stride > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(ROW_ALIGN, bytes));
    if (!memory) return nullptr;
    std::shared_ptr<VideoFrame> frame(new VideoFrame());
    frame->width_ = width;
    frame->height_ = height;
    frame->stride_ = static_cast<int>(stride);
    frame->timestampUs_ = timestampUs;
    frame->bytes_.reset(memory);
    return frame;
}

}  // namespace reelmint
