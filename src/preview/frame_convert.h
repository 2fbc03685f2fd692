// Turns a decoded picture into the upright RGBA frame the compositor takes: one colour
// conversion with the picture's own matrix and range, then the quarter turns its display
// matrix asks for, the way ffmpeg turns it on export so that preview and export agree.
#pragma once

#include <cstdint>
#include <vector>

#include "preview/video_frame.h"

struct AVFrame;
struct SwsContext;

namespace reelmint {

// Clockwise quarter turns (0 to 3) that show a picture upright under `displayMatrix` (nine
// 16.16 / 2.30 fixed-point values, or null for none), as ffmpeg's automatic rotation turns
// it. Turns that are not within a degree of a quarter, and mirroring, are ignored.
int displayQuarterTurns(const std::int32_t* displayMatrix);

// The display size of a coded w x h picture after `quarterTurns`.
FrameDims turnedDims(FrameDims coded, int quarterTurns);

class FrameConverter {
public:
    // `threads` convert bands of the picture side by side.
    explicit FrameConverter(int threads = 1) : threads_(threads) {}
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // The frame, upright, stamped with `timestampUs`; null when it cannot be converted.
    VideoFramePtr convert(const AVFrame& frame, int quarterTurns, std::int64_t timestampUs);
    // Lets go of the scaler and scratch memory.
    void reset();
    void setThreads(int threads) {
        threads_ = threads;
        reset();
    }

private:
    bool scaleInto(const AVFrame& frame, VideoFrame& out);

    int threads_ = 1;
    SwsContext* sws_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
    int colorspace_ = -1;
    int range_ = -1;
    std::shared_ptr<VideoFrame> scratch_;  // the unturned picture, when turning
    std::shared_ptr<FramePool> pool_;      // memory of frames the owner has let go
};

}  // namespace reelmint
