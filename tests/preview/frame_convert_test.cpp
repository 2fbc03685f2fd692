/*
 * Checks how a display matrix becomes a number of clockwise quarter turns, and how FrameConverter
 * applies such turns to a picture. The first test feeds FFmpeg's own matrices to
 * displayQuarterTurns(); the second converts a small picture of numbered pixels, so a wrong turn
 * or a mirrored result shows as misplaced numbers.
 */
#include "preview/frame_convert.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/frame.h>
}

namespace reelmint {
namespace {

TEST(DisplayTurns, QuarterTurnsAsFfmpegRotates) {
    // Angles slightly off a quarter turn still count, as 89.6 gives 1 and 180.4 gives 2, but 88
    // and 45 give 0. Negative angles wrap: -90 becomes 3.
    const struct {
        double clockwise;  // the matrix's rotation, as av_display_rotation_set takes it
        bool mirrored;
        int turns;
    } cases[] = {
        {0, false, 0},   {90, false, 1},   {-90, false, 3},   {180, false, 2},
        {270, false, 3}, {89.6, false, 1}, {45, false, 0},    {88, false, 0},
        {90, true, 1},   {360, false, 0},  {180.4, false, 2},
    };
    for (const auto& c : cases) {
        std::int32_t matrix[9];
        av_display_rotation_set(matrix, c.clockwise);
        if (c.mirrored) av_display_matrix_flip(matrix, 1, 0);
        EXPECT_EQ(displayQuarterTurns(matrix), c.turns)
            << c.clockwise << (c.mirrored ? " mirrored" : "");
    }
    EXPECT_EQ(displayQuarterTurns(nullptr), 0);
    EXPECT_EQ(turnedDims({1920, 1080}, 1), (FrameDims{1080, 1920}));
    EXPECT_EQ(turnedDims({1920, 1080}, 2), (FrameDims{1920, 1080}));
}

// A 3 x 2 RGBA picture whose pixels are numbered 1..6 row by row (in the red byte).
std::unique_ptr<AVFrame, void (*)(AVFrame*)> numberedPicture() {
    // av_frame_free() takes the address of the pointer, so it needs a wrapper to serve as the
    // deleter.
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = 3;
    frame->height = 2;
    // The format and both dimensions must be set before this call, which sizes the buffer from
    // them.
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Steps by linesize, as rows may be padded beyond their 12 bytes of pixels.
            std::uint8_t* px = frame->data[0] + y * frame->linesize[0] + x * 4;
            px[0] = static_cast<std::uint8_t>(1 + y * 3 + x);
            px[1] = 10;
            px[2] = 20;
            px[3] = 255;
        }
    return frame;
}

std::vector<std::vector<int>> numbers(const VideoFrame& frame) {
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < frame.height(); ++y) {
        rows.emplace_back();
        for (int x = 0; x < frame.width(); ++x) rows.back().push_back(frame.row(y)[x * 4]);
    }
    return rows;
}

TEST(FrameConverter, TurnsThePictureUprightClockwise) {
    const auto picture = numberedPicture();  // 1 2 3 / 4 5 6
    const struct {
        int turns;
        std::vector<std::vector<int>> rows;
    } cases[] = {
        {0, {{1, 2, 3}, {4, 5, 6}}},
        {1, {{4, 1}, {5, 2}, {6, 3}}},
        {2, {{6, 5, 4}, {3, 2, 1}}},
        {3, {{3, 6}, {2, 5}, {1, 4}}},
    };
    // One converter serves all cases, so it must also cope with the output changing between 3 x 2
    // and 2 x 3.
    FrameConverter converter;
    for (const auto& c : cases) {
        VideoFramePtr out = converter.convert(*picture, c.turns, 1234);
        ASSERT_TRUE(out) << c.turns;
        EXPECT_EQ(numbers(*out), c.rows) << c.turns << " turns";
        EXPECT_EQ(out->timestampUs(), 1234);
        EXPECT_EQ(out->row(0)[1], 10);
        EXPECT_EQ(out->row(0)[3], 255);
        // Rows are padded to a multiple of 64 bytes, although three pixels fill just 12.
        EXPECT_EQ(out->stride() % 64, 0);
    }
}

}  // namespace
}  // namespace reelmint
