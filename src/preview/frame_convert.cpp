#include "preview/frame_convert.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace reelmint {

namespace {

// Released frames kept for reuse: a forward run lets go of about one frame per frame made.
constexpr std::size_t POOLED_FRAMES = 4;

// The conversion matrix ffmpeg's scale filter picks for a picture's colour space: its own
// when it names one the scaler knows, else BT.601.
const int* coefficientsFor(int colorspace) {
    if (colorspace < 1 || colorspace > 10 || colorspace == 8) colorspace = AVCOL_SPC_BT470BG;
    return sws_getCoefficients(colorspace);
}

// Copies `src` into `dst` turned clockwise by `quarterTurns` (1 to 3). Each output row walks
// one source column (or row, for a half turn) with a fixed step; pixels move as 4 bytes.
void turnInto(const VideoFrame& src, VideoFrame& dst, int quarterTurns) {
    const int w = src.width();
    const int h = src.height();
    const std::ptrdiff_t stride = src.stride();
    for (int y = 0; y < dst.height(); ++y) {
        const std::uint8_t* from = nullptr;
        std::ptrdiff_t step = 0;
        switch (quarterTurns) {
            case 1:  // row y reads column y upwards from the bottom
                from = src.row(h - 1) + static_cast<std::ptrdiff_t>(y) * 4;
                step = -stride;
                break;
            case 2:  // row y reads row h-1-y backwards
                from = src.row(h - 1 - y) + static_cast<std::ptrdiff_t>(w - 1) * 4;
                step = -4;
                break;
            default:  // row y reads column w-1-y downwards from the top
                from = src.row(0) + static_cast<std::ptrdiff_t>(w - 1 - y) * 4;
                step = stride;
                break;
        }
        std::uint8_t* out = dst.row(y);
        for (int x = 0; x < dst.width(); ++x, out += 4, from += step) std::memcpy(out, from, 4);
    }
}

}  // namespace

int displayQuarterTurns(const std::int32_t* displayMatrix) {
    if (!displayMatrix) return 0;
    // ffmpeg's reading: the clockwise angle in whole degrees, brought into [0, 360).
    double theta = -std::round(av_display_rotation_get(displayMatrix));
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    if (std::fabs(theta - 90) < 1.0) return 1;
    if (std::fabs(theta - 180) < 1.0) return 2;
    if (std::fabs(theta - 270) < 1.0) return 3;
    return 0;
}

FrameDims turnedDims(FrameDims coded, int quarterTurns) {
    return quarterTurns % 2 ? FrameDims{coded.h, coded.w} : coded;
}

FrameConverter::~FrameConverter() {
    reset();
}

void FrameConverter::reset() {
    sws_freeContext(sws_);
    sws_ = nullptr;
    scratch_.reset();
    pool_.reset();
    format_ = -1;
}

bool FrameConverter::scaleInto(const AVFrame& frame, VideoFrame& out) {
    // The scaler writes into a frame of ours: it borrows the memory, it does not own it.
    AVFrame* dst = av_frame_alloc();
    if (!dst) return false;
    const std::size_t bytes = static_cast<std::size_t>(out.stride()) * out.height();
    dst->buf[0] = av_buffer_create(
        out.data(), bytes, [](void*, std::uint8_t*) {}, nullptr, 0);
    dst->data[0] = out.data();
    dst->linesize[0] = out.stride();
    dst->width = out.width();
    dst->height = out.height();
    dst->format = AV_PIX_FMT_RGBA;
    const bool ok = dst->buf[0] && sws_scale_frame(sws_, dst, &frame) >= 0;
    av_frame_free(&dst);
    return ok;
}

VideoFramePtr FrameConverter::convert(const AVFrame& frame, int quarterTurns,
                                      std::int64_t timestampUs) {
    if (frame.width <= 0 || frame.height <= 0 || frame.format < 0) return nullptr;
    if (!sws_ || frame.width != width_ || frame.height != height_ || frame.format != format_ ||
        frame.colorspace != colorspace_ || frame.color_range != range_) {
        reset();
        // Bicubic is ffmpeg's own default for the scaler it inserts; at equal sizes it selects
        // the same conversion routine, so the pixels match ffmpeg's byte for byte.
        sws_ = sws_alloc_context();
        if (!sws_) return nullptr;
        av_opt_set_int(sws_, "srcw", frame.width, 0);
        av_opt_set_int(sws_, "srch", frame.height, 0);
        av_opt_set_int(sws_, "src_format", frame.format, 0);
        av_opt_set_int(sws_, "dstw", frame.width, 0);
        av_opt_set_int(sws_, "dsth", frame.height, 0);
        av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_RGBA, 0);
        av_opt_set_int(sws_, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(sws_, "threads", threads_, 0);
        if (sws_init_context(sws_, nullptr, nullptr) < 0) {
            reset();
            return nullptr;
        }
        int* inverse = nullptr;
        int* table = nullptr;
        int srcFull = 0, dstFull = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(sws_, &inverse, &srcFull, &table, &dstFull, &brightness,
                                     &contrast, &saturation) >= 0) {
            const int* matrix = coefficientsFor(frame.colorspace);
            if (frame.color_range != AVCOL_RANGE_UNSPECIFIED)
                srcFull = frame.color_range == AVCOL_RANGE_JPEG;
            sws_setColorspaceDetails(sws_, matrix, srcFull, matrix, dstFull, brightness, contrast,
                                     saturation);
        }
        width_ = frame.width;
        height_ = frame.height;
        format_ = frame.format;
        colorspace_ = frame.colorspace;
        range_ = frame.color_range;
    }

    quarterTurns &= 3;
    const FrameDims shown = turnedDims({frame.width, frame.height}, quarterTurns);
    if (!pool_) pool_ = std::make_shared<FramePool>(POOLED_FRAMES);
    std::shared_ptr<VideoFrame> out = VideoFrame::allocate(shown.w, shown.h, timestampUs, pool_);
    if (!out) return nullptr;
    VideoFrame* upright = out.get();
    if (quarterTurns) {
        if (!scratch_) scratch_ = VideoFrame::allocate(frame.width, frame.height);
        if (!scratch_) return nullptr;
        upright = scratch_.get();
    }
    if (!scaleInto(frame, *upright)) return nullptr;
    if (quarterTurns) turnInto(*scratch_, *out, quarterTurns);
    return out;
}

}  // namespace reelmint
