// The size guard for stills: ffmpeg's image decoder produces no frames at all from a picture
// past its area limit, and a looped still input then runs forever instead of failing. Reads
// only the header the caller hands in, never past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelmint {

struct ImageSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The size a PNG, JPEG, GIF, WebP or BMP header states (0 is reported as it is); nullopt
// for any other or a truncated header.
std::optional<ImageSize> readImageSize(std::string_view bytes);

// False for a size that is not positive, or whose padded area reaches the decoder's limit.
bool ffmpegCanDecodeSize(double width, double height);

// Why ffmpeg cannot use the picture; nullopt when its size is unknown or decodable.
std::optional<std::string> undecodableImageReason(std::string_view bytes);

}  // namespace reelmint
