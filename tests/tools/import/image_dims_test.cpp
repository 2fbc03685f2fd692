/*
 * Builds image headers byte by byte and checks what readImageSize, undecodableImageReason and
 * ffmpegCanDecodeSize conclude from them. The small builders assemble just enough of a PNG, JPEG
 * or WebP file to carry a size, so no real image is needed. The first test pins a size or nullopt
 * per header, truncated and malformed ones included; the second moves PNG sizes across the decode
 * limit.
 */
#include "tools/image_dims.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace reelmint {
namespace {

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string le16(std::uint32_t v) {
    return {char(v), char(v >> 8)};
}
std::string le24(std::uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16)};
}
std::string le32(std::uint32_t v) {
    // le16 keeps only the low 16 bits of its argument, so v needs no masking here.
    return le16(v) + le16(v >> 16);
}

std::string pngHeader(std::uint32_t w, std::uint32_t h) {
    // The height occupies bytes 20 to 23 of the result, so a cut to 23 bytes loses its last byte.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
           std::string(5, '\0');
}

std::string jpegWithFrame(std::string before, std::uint16_t w, std::uint16_t h) {
    // A JPEG frame states height before width. The explicit lengths matter: the zero byte in
    // 0x0011 would end a plain C string.
    return std::string("\xff\xd8", 2) + before + std::string("\xff\xc0\x00\x11\x08", 5) +
           char(h >> 8) + char(h) + char(w >> 8) + char(w) + std::string("\x03", 1);
}

std::string webpRiff(const std::string& chunk, std::string body) {
    return "RIFF" + le32(100) + "WEBP" + chunk + body;
}

TEST(ImageSize, ReadsWhatEachHeaderStates) {
    const std::string app0 = std::string("\xff\xe0\x00\x10", 4) + std::string(14, 'j');
    // VP8X stores each side minus one in 24 bits, so 1919 and 1079 mean 1920x1080.
    const std::string vp8x = le32(10) + std::string(4, '\0') + le24(1919) + le24(1079);
    // VP8L packs both sides, also minus one, into 14-bit fields: 639 low and 479 above it give
    // 640x480.
    const std::string vp8lBits = le32((639u) | (479u << 14));
    // The top two bits of a VP8 side are a scale factor; 0xC000 sets both, and 640 must still come
    // back. The sync bytes start at offset 7, the byte one case replaces.
    const std::string vp8 = le32(10) + std::string(3, '\0') + std::string("\x9d\x01\x2a", 3) +
                            le16(0xC000 | 640) + le16(480);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<ImageSize> size;
    };
    const Case cases[] = {
        {"png", pngHeader(6864, 41754), ImageSize{6864, 41754}},
        {"png of zero width, reported as it is", pngHeader(0, 5), ImageSize{0, 5}},
        {"png cut before the height", pngHeader(10, 10).substr(0, 23), std::nullopt},
        {"png without IHDR",
         std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IDAT" + be32(1) + be32(1), std::nullopt},
        {"jpeg after an APP0 segment", jpegWithFrame(app0, 4000, 3000), ImageSize{4000, 3000}},
        {"jpeg with fill bytes before the frame",
         std::string("\xff\xd8\xff\xff\xff\xc2\x00\x11\x08\x00\xc8\x01\x40\x03", 14),
         ImageSize{320, 200}},
        {"jpeg frame cut short", std::string("\xff\xd8\xff\xc0\x00\x11\x08\x00", 8), std::nullopt},
        {"jpeg whose DHT is not a frame",
         std::string("\xff\xd8\xff\xc4\x00\x02", 6) + jpegWithFrame("", 8, 9).substr(2),
         ImageSize{8, 9}},
        {"jpeg reaching scan data first",
         std::string("\xff\xd8\xff\xda\x00\x08", 6) + std::string(20, '\0'), std::nullopt},
        {"jpeg with a segment length below 2",
         std::string("\xff\xd8\xff\xe1\x00\x01", 6) + std::string(20, '\0'), std::nullopt},
        {"jpeg whose segment leads past the end", jpegWithFrame(app0, 9, 9).substr(0, 26),
         std::nullopt},
        {"gif", "GIF89a" + le16(500) + le16(400), ImageSize{500, 400}},
        {"gif too short", "GIF89a" + le16(500) + "\x01", std::nullopt},
        {"webp VP8X", webpRiff("VP8X", vp8x), ImageSize{1920, 1080}},
        {"webp VP8X cut short", webpRiff("VP8X", vp8x.substr(0, 13)), std::nullopt},
        {"webp VP8L", webpRiff("VP8L", le32(5) + "\x2f" + vp8lBits), ImageSize{640, 480}},
        {"webp VP8L without its signature byte", webpRiff("VP8L", le32(5) + "\x2e" + vp8lBits),
         std::nullopt},
        {"webp VP8 masks the scale bits", webpRiff("VP8 ", vp8), ImageSize{640, 480}},
        {"webp VP8 without sync bytes", webpRiff("VP8 ", std::string(vp8).replace(7, 1, "\x9e")),
         std::nullopt},
        {"bmp core header",
         "BM" + std::string(12, '\0') + le32(12) + le16(300) + le16(200) + std::string(4, '\0'),
         ImageSize{300, 200}},
        {"bmp info header, top-down",
         "BM" + std::string(12, '\0') + le32(40) + le32(300) + le32(std::uint32_t(-200)),
         ImageSize{300, 200}},
        {"bmp too short", "BM" + std::string(12, '\0') + le32(40) + le32(300), std::nullopt},
        {"avif", be32(28) + "ftypavif" + std::string(16, '\0'), std::nullopt},
        {"text", "<!doctype html><html>", std::nullopt},
    };
    for (const Case& c : cases) {
        // A copy of exactly the header, so a read past its end shows under the sanitizer.
        const std::unique_ptr<char[]> exact(new char[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        EXPECT_EQ(readImageSize(std::string_view(exact.get(), c.bytes.size())), c.size) << c.name;
    }
}

TEST(ImageSize, RefusesOnlyWhatTheDecoderCannotOpen) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        bool refused;
    };
    // One pixel of width separates 16256x16256 from 16255x16256. With 128 added per side, as
    // ffmpeg's own size check does, the products are 268435456 and 268419072, on either side of
    // INT_MAX / 8.
    const Case cases[] = {
        {6864, 41754, true},   {16000, 16000, false}, {16256, 16256, true},
        {16255, 16256, false}, {0, 100, true},
    };
    for (const Case& c : cases) {
        const auto reason = undecodableImageReason(pngHeader(c.width, c.height));
        EXPECT_EQ(reason.has_value(), c.refused) << c.width << "x" << c.height;
    }
    EXPECT_EQ(undecodableImageReason(pngHeader(6864, 41754)),
              "6864x41754 is past the video renderer's decode limit (~268 megapixels) — ffmpeg "
              "produces no frames at all from it. Crop or downscale it first");
    // An unreadable size gives no reason to refuse, so formats the header reader doesn't know
    // still pass this check.
    EXPECT_EQ(undecodableImageReason(be32(28) + "ftypavif" + std::string(16, '\0')), std::nullopt);
    // Comparisons with NaN are false, so a check that only asks whether the product exceeds the
    // limit would let it through.
    EXPECT_FALSE(ffmpegCanDecodeSize(std::numeric_limits<double>::infinity(), 10));
    EXPECT_FALSE(ffmpegCanDecodeSize(std::nan(""), 10));
}

}  // namespace
}  // namespace reelmint
