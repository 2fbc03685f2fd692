// Stills for the preview: a PNG, JPEG, WebP, GIF (its first frame), BMP or AVIF file
// decoded whole into one upright RGBA frame.
#pragma once

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>

#include "preview/video_frame.h"

namespace reelmint {

struct LoadedImage {
    VideoFramePtr bitmap;
    FrameDims dims;
};

// "asset fetch failed (<reason>) for <source>".
class ImageLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes the still at `source` (an absolute path) on the thread pool; throws
// ImageLoadError when it cannot.
QCoro::Task<LoadedImage> loadImage(std::string source);

}  // namespace reelmint
