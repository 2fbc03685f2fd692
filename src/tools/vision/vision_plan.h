// The pure steps of the vision tools: how far a tall screenshot is shrunk, how it is cut into
// tiles, what the model is asked about the tiles, how its answer is read, and how the box it
// gives maps back onto the source pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelmint {

// The width screenshots are shrunk toward before tiling.
inline constexpr std::int64_t VISION_TARGET_WIDTH = 1500;
inline constexpr std::int64_t VISION_TILE_HEIGHT = 3000;
inline constexpr std::size_t VISION_MAX_TILES = 8;

// 1 for an image at most VISION_TARGET_WIDTH wide, else at least 2.
int downsampleFactor(std::int64_t width);

struct TileSpan {
    std::int64_t y0 = 0;
    std::int64_t height = 0;
    bool operator==(const TileSpan&) const = default;
};

// Tiles of VISION_TILE_HEIGHT (the last one shorter); a page too tall for VISION_MAX_TILES
// of those gets VISION_MAX_TILES taller ones. Empty for an image without height.
std::vector<TileSpan> tilePlan(std::int64_t height);

// The instructions for `tiles` numbered tiles and the caller's task.
std::string tilePrompt(std::size_t tiles, std::string_view task);

// What the model said about the tiles: the tile (1-based, as given) and the box normalised
// to 0..1000 within it, as [y_min, x_min, y_max, x_max], numbers rounded.
struct TileAnswer {
    double tile = 0;
    std::array<double, 4> box{};
    std::string label;
    std::string contents;
};

// The first balanced "{...}" of the text, braces inside JSON strings not counted.
std::optional<std::string_view> firstBraceSpan(std::string_view text);

// Reads the model's answer: a code fence around it, prose around the object and a list
// around it are tolerated. nullopt when it holds no tile with a four-number box.
std::optional<TileAnswer> readTileAnswer(std::string_view text);

struct PixelBox {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const PixelBox&) const = default;
};

// Where the box on `tile` lies on the source: tile and width in down-sampled pixels, the
// result in source pixels, rounded and held inside the source.
PixelBox mapTileBox(const std::array<double, 4>& box, const TileSpan& tile,
                    std::int64_t sampledWidth, int factor, std::int64_t fullWidth,
                    std::int64_t fullHeight);

// A PNG file's first bytes.
bool isPngHeader(std::string_view head);
// A still the vision model takes as it is: PNG, JPEG, GIF or WebP.
bool isModelStillHeader(std::string_view head);

}  // namespace reelmint
