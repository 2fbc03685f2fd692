// One video file of the preview. Loading reads only the file's index (the sample table);
// frames are decoded from the key frame before the one asked for and read from the file
// only when fed to the decoder, so memory follows the frames in view, not the file.
//
// A VideoSource lives on its owner's thread (which runs an event loop) and every call is
// made there; reading and decoding run on the decode pool and report back with queued
// calls. Frames it hands out stay valid for as long as the caller keeps them.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "preview/video_frame.h"
#include "preview/video_limits.h"

namespace reelmint {

// Why a video source cannot be previewed ("no sample index found (no moov)", ...).
class VideoSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VideoSource {
public:
    // Starts loading the file at `url` (an absolute path) at once.
    explicit VideoSource(std::string url);
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    const std::string& url() const;

    // Ends when the index is read; throws VideoSourceError when the file cannot be
    // previewed (or the source was closed first).
    QCoro::Task<void> whenReady() const;

    // Keeps decoding forward around source time `seconds` with a small look-ahead; never
    // waits.
    void pump(double seconds);
    // The held frame with the greatest timestamp at or before the frame shown at `seconds`.
    VideoFramePtr nearestFrame(double seconds) const;
    // The frame shown at `seconds`, decoded from the key frame before it; null when it
    // cannot be had (or a newer request took over).
    QCoro::Task<VideoFramePtr> frameAt(double seconds);

    // Lets go of the decoder, the held frames and the file descriptor; keeps the index, so
    // pumping again starts at once.
    void idle();
    // Ends the source: a pending request gets null and everything is let go.
    void close();

    // Known once ready: the display size (turned upright) and the length in seconds.
    std::optional<FrameDims> dims() const;
    double duration() const;
    // How many decoding runs started (each seek backwards or past the next key frame).
    int decoderStarts() const;
    // Frames held right now (at most BUFFER_CAP).
    int heldFrames() const;
    // File bytes read to find the index.
    std::int64_t indexBytesRead() const;

    class Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace reelmint
