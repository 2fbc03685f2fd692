// Media for the preview tests and the ways they compare frames with ffmpeg's own decoding.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "preview/video_frame.h"
#include "support/media_fixture.h"
#include "support/source_tree.h"

namespace reelmint::test {

// The small frame size of most clips.
inline constexpr FrameDims CLIP_DIMS{128, 72};

// Ten seconds of a moving test picture: H.264 with two B-frames between references and a key
// frame every 2 s, the way the benchmark clip and most camera files are made.
inline std::string h264Clip(const std::string& fps, const std::string& size = "128x72",
                            const std::string& seconds = "10",
                            std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=s=" + size + ":r=" + fps + ":d=" + seconds,
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "veryfast",
                                     "-crf",
                                     "20",
                                     "-g",
                                     "60",
                                     "-keyint_min",
                                     "60",
                                     "-sc_threshold",
                                     "0",
                                     "-bf",
                                     "2",
                                     "-pix_fmt",
                                     "yuv420p"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testMedia().make("h264-" + fps + ".mp4", args);
}

// Every frame ffmpeg decodes from `file`, turned upright as it turns them, as RGBA.
struct ReferenceFrames {
    FrameDims dims;
    QByteArray bytes;
    std::size_t frameBytes() const { return static_cast<std::size_t>(dims.w) * dims.h * 4; }
    int count() const { return static_cast<int>(bytes.size() / frameBytes()); }
    const std::uint8_t* frame(int k) const {
        return reinterpret_cast<const std::uint8_t*>(bytes.constData()) + frameBytes() * k;
    }
};

// `extra` narrows the output (a filter choosing frames, a frame count).
inline ReferenceFrames referenceFrames(const std::string& file, FrameDims dims,
                                       std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-i", file};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba"});
    QFile raw(QString::fromStdString(testMedia().make("frames.rgba", args)));
    EXPECT_TRUE(raw.open(QIODevice::ReadOnly));
    return ReferenceFrames{dims, raw.readAll()};
}

// The frame holds exactly ffmpeg's pixels.
inline ::testing::AssertionResult samePixels(const VideoFramePtr& got, const ReferenceFrames& ref,
                                             int k) {
    if (!got) return ::testing::AssertionFailure() << "no frame (wanted frame " << k << ")";
    if (k < 0 || k >= ref.count())
        return ::testing::AssertionFailure() << "ffmpeg has no frame " << k;
    if (got->width() != ref.dims.w || got->height() != ref.dims.h)
        return ::testing::AssertionFailure() << "frame is " << got->width() << "x" << got->height()
                                             << ", ffmpeg's " << ref.dims.w << "x" << ref.dims.h;
    const std::size_t rowBytes = static_cast<std::size_t>(ref.dims.w) * 4;
    for (int y = 0; y < ref.dims.h; ++y) {
        const std::uint8_t* want = ref.frame(k) + rowBytes * y;
        if (std::memcmp(got->row(y), want, rowBytes) != 0)
            return ::testing::AssertionFailure()
                   << "frame " << k << " (ts " << got->timestampUs() << " us) differs in row " << y;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace reelmint::test
