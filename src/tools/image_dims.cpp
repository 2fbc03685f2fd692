/*
 * Tries five header parsers in turn on the same bytes and takes the first size one of them
 * accepts. Each parser checks its own signature and length before reading a field, so an unmatched
 * or truncated header simply passes on to the next. The size then goes through a padded-area test,
 * and only a known size that fails it turns into refusal text.
 */
#include "tools/image_dims.h"

#include <cmath>
#include <cstdlib>

namespace reelmint {

namespace {

std::uint32_t byteAt(std::string_view b, std::size_t i) {
    // Without the unsigned cast a byte such as 0xFF would sign-extend to 0xFFFFFFFF where char is
    // signed and spoil the shifts built on it.
    return static_cast<unsigned char>(b[i]);
}
std::uint32_t be16(std::string_view b, std::size_t i) {
    return byteAt(b, i) << 8 | byteAt(b, i + 1);
}
std::uint32_t be32(std::string_view b, std::size_t i) {
    return be16(b, i) << 16 | be16(b, i + 2);
}
std::uint32_t le16(std::string_view b, std::size_t i) {
    return byteAt(b, i) | byteAt(b, i + 1) << 8;
}
std::uint32_t le24(std::string_view b, std::size_t i) {
    return le16(b, i) | byteAt(b, i + 2) << 16;
}
std::uint32_t le32(std::string_view b, std::size_t i) {
    return le24(b, i) | byteAt(b, i + 3) << 24;
}
bool at(std::string_view b, std::size_t i, std::string_view tag) {
    // The length test must come first, because substr throws when i lies beyond the end.
    return b.size() >= i + tag.size() && b.substr(i, tag.size()) == tag;
}

std::optional<ImageSize> png(std::string_view b) {
    if (b.size() < 24 || !at(b, 0, "\x89PNG\r\n\x1a\n") || !at(b, 12, "IHDR")) return {};
    return ImageSize{be32(b, 16), be32(b, 20)};
}

std::optional<ImageSize> jpeg(std::string_view b) {
    if (b.size() < 2 || byteAt(b, 0) != 0xFF || byteAt(b, 1) != 0xD8) return {};
    std::size_t pos = 2;
    // Walks segment by segment until a frame header turns up. A segment at pos 2 whose length
    // field is 16 puts the next marker at 2 + 2 + 16 = 20, as the length counts its own two bytes
    // but not the marker.
    while (pos + 4 <= b.size()) {
        if (byteAt(b, pos) != 0xFF) return {};
        // Fill bytes before the marker.
        while (pos + 1 < b.size() && byteAt(b, pos + 1) == 0xFF) ++pos;
        if (pos + 1 >= b.size()) return {};
        const std::uint32_t marker = byteAt(b, pos + 1);
        // C4, C8 and CC sit in the frame-header range but carry no frame size, so they are skipped
        // by length like other segments.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (pos + 9 > b.size()) return {};
            // JPEG stores the height before the width.
            return ImageSize{be16(b, pos + 7), be16(b, pos + 5)};
        }
        // These markers have no length field; reading one would jump to an arbitrary place.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA || marker == 0x00) return {};
        if (pos + 4 > b.size()) return {};
        const std::uint32_t length = be16(b, pos + 2);
        if (length < 2) return {};
        pos += 2 + length;
    }
    return {};
}

std::optional<ImageSize> gif(std::string_view b) {
    if (b.size() < 10 || !at(b, 0, "GIF8")) return {};
    return ImageSize{le16(b, 6), le16(b, 8)};
}

std::optional<ImageSize> webp(std::string_view b) {
    if (b.size() < 16 || !at(b, 0, "RIFF") || !at(b, 8, "WEBP")) return {};
    if (at(b, 12, "VP8X")) {
        if (b.size() < 30) return {};
        // WebP stores each side minus one here, so a stored 1919 means 1920.
        return ImageSize{1 + std::int64_t(le24(b, 24)), 1 + std::int64_t(le24(b, 27))};
    }
    if (at(b, 12, "VP8L")) {
        if (b.size() < 25 || byteAt(b, 20) != 0x2F) return {};
        const std::uint32_t bits = le32(b, 21);
        // Width is the low 14 bits and height the next 14, both minus one.
        return ImageSize{1 + std::int64_t(bits & 0x3FFF), 1 + std::int64_t((bits >> 14) & 0x3FFF)};
    }
    if (at(b, 12, "VP8 ")) {
        if (b.size() < 30 || !at(b, 23, "\x9d\x01\x2a")) return {};
        return ImageSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    }
    return {};
}

std::optional<ImageSize> bmp(std::string_view b) {
    if (b.size() < 26 || !at(b, 0, "BM")) return {};
    if (le32(b, 14) == 12) return ImageSize{le16(b, 18), le16(b, 20)};
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    // A negative height marks a top-down bitmap. Widening before the absolute value keeps the
    // lowest 32-bit number from overflowing.
    return ImageSize{width, std::llabs(std::int64_t(height))};
}

}  // namespace

std::optional<ImageSize> readImageSize(std::string_view bytes) {
    for (auto reader : {png, jpeg, gif, webp, bmp}) {
        if (auto size = reader(bytes)) return size;
    }
    return std::nullopt;
}

bool ffmpegCanDecodeSize(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return false;
    // 16000x16000 pads to 16128 squared, about 260.1 million, and passes; 16384x16384 pads to
    // about 272.6 million and fails against about 268.4 million.
    return (width + 128) * (height + 128) < double(0x7FFFFFFF) / 8;
}

std::optional<std::string> undecodableImageReason(std::string_view bytes) {
    const std::optional<ImageSize> size = readImageSize(bytes);
    // An unreadable size gives no reason, so callers can't take nullopt as proof of a valid image.
    if (!size || ffmpegCanDecodeSize(double(size->width), double(size->height)))
        return std::nullopt;
    return std::to_string(size->width) + "x" + std::to_string(size->height) +
           " is past the video renderer's decode limit (~268 megapixels) — ffmpeg produces no "
           "frames at all from it. Crop or downscale it first";
}

}  // namespace reelmint
