/*
 * Plans how a tall image is cut into tiles for a vision model and turns the model's reply back
 * into a rectangle on the source, without file access or shared state. downsampleFactor and
 * tilePlan fix the geometry, tilePrompt states the reply format, readTileAnswer parses the reply,
 * and mapTileBox undoes the tiling and shrinking. Prompt, parser and mapping must agree on 1-based
 * tiles and on a 0..1000 box with y first, so changing one means changing the others.
 */
#include "tools/vision/vision_plan.h"

#include <algorithm>
#include <cmath>

#include "lib/json.h"
#include "lib/numbers.h"
#include "lib/text.h"

namespace reelmint {

namespace {

constexpr std::size_t LABEL_UNITS = 120;

// The text without a surrounding ``` or ```json fence.
std::string_view withoutFence(std::string_view text) {
    // Expects trimmed text, since a fence is seen only at the very start. The closing fence may be
    // absent; what follows the opening one is still returned.
    if (!text.starts_with("```")) return text;
    text.remove_prefix(3);
    if (asciiLower(text.substr(0, 4)) == "json") text.remove_prefix(4);
    if (text.size() >= 3 && text.substr(text.size() - 3) == "```") text.remove_suffix(3);
    return jsTrim(text);
}

// Exactly four finite numbers or nothing, so mapTileBox is not handed a partial box from a reply.
std::optional<std::array<double, 4>> fourNumbers(const Json* value) {
    if (!value || !value->is_array() || value->size() != 4) return std::nullopt;
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const Json& item = (*value)[i];
        if (!item.is_number()) return std::nullopt;
        const double n = item.get<double>();
        if (!std::isfinite(n)) return std::nullopt;
        out[i] = jsRound(n);
    }
    return out;
}

// A key holding JSON null counts as absent, which lets readTileAnswer move on to the next box
// name.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

int downsampleFactor(std::int64_t width) {
    if (width <= VISION_TARGET_WIDTH) return 1;
    // The floor of 2 matters just above the target: 1501 / 1500 rounds to 1, which would leave the
    // image too wide. A width of 4500 gives 3.
    return int(std::max(2.0, jsRound(double(width) / double(VISION_TARGET_WIDTH))));
}

std::vector<TileSpan> tilePlan(std::int64_t height) {
    std::vector<TileSpan> tiles;
    if (height <= 0) return tiles;
    const std::int64_t n =
        std::max<std::int64_t>(1, (height + VISION_TILE_HEIGHT - 1) / VISION_TILE_HEIGHT);
    // Rounded up so that eight tiles reach the bottom: 25001 rows would need nine tiles of 3000,
    // so the step becomes 3126 and the last tile takes the remaining 3119. A step of 3125 would
    // lose the last row. A height of 7000 keeps the usual step and gives 3000, 3000 and 1000.
    const std::int64_t step =
        n <= std::int64_t(VISION_MAX_TILES)
            ? VISION_TILE_HEIGHT
            : (height + std::int64_t(VISION_MAX_TILES) - 1) / std::int64_t(VISION_MAX_TILES);
    for (std::int64_t y0 = 0; y0 < height && tiles.size() < VISION_MAX_TILES; y0 += step)
        tiles.push_back({y0, std::min(step, height - y0)});
    return tiles;
}

std::string tilePrompt(std::size_t tiles, std::string_view task) {
    const std::string n = std::to_string(tiles);
    std::string out;
    out += "You will see " + n +
           " numbered tiles sliced vertically from one full-page web screenshot. Tile 1 is the "
           "top of the page and tile " +
           n + " is the bottom; each tile is a contiguous slice of the page.\n\n";
    out += "TASK: ";
    out += task;
    out += "\n\n";
    out +=
        "Return ONLY a JSON object for the smallest rectangle that contains the target, and "
        "nothing extra, in this shape:\n"
        "{\"tile\": <int, 1-based>, \"box_2d\": [y_min, x_min, y_max, x_max], \"label\": "
        "\"<one short phrase>\", \"contents\": \"<verbatim text + bracketed visual notes>\"}\n\n"
        "- \"tile\" is the tile where the target appears; if it spans several tiles, pick the "
        "single best one.\n"
        "- \"box_2d\" is normalised 0 to 1000 within that tile: top-left is 0,0 and "
        "bottom-right is 1000,1000. The order is [y_min, x_min, y_max, x_max], not "
        "[x, y, w, h].\n"
        "- \"contents\": quote every text inside the region verbatim, keeping punctuation, "
        "casing and order (top to bottom, left to right), each text run in straight double "
        "quotes. Describe non-text elements (photos, logos, icons, buttons, charts, video "
        "stills) in short brackets, for example [photo: man at podium], [logo: red "
        "wordmark], [chart: bar graph], [button: 'Subscribe']. Separate items by one space. "
        "Do not invent text. Keep contents under about 600 characters.\n"
        "- Be tight: box the element itself, without surrounding white space or "
        "neighbouring elements.\n"
        "- If the target is not on the page, return tile 1, box_2d [0,0,0,0], empty "
        "contents and the label \"not found\".\n\n"
        "JSON only. No prose, no markdown.";
    return out;
}

std::optional<std::string_view> firstBraceSpan(std::string_view text) {
    const std::size_t start = text.find('{');
    if (start == std::string_view::npos) return std::nullopt;
    int depth = 0;
    bool inString = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and expose its braces to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return text.substr(start, i - start + 1);
        }
    }
    return std::nullopt;
}

std::optional<TileAnswer> readTileAnswer(std::string_view text) {
    const std::string_view body = withoutFence(jsTrim(text));
    // The whole body is parsed first, so a bare list is still seen as a list; the brace search is
    // only for replies with prose around the object.
    std::optional<Json> parsed = parseJson(body);
    if (!parsed) {
        if (const std::optional<std::string_view> span = firstBraceSpan(body))
            parsed = parseJson(*span);
    }
    if (!parsed) return std::nullopt;
    Json value = std::move(*parsed);
    if (value.is_array()) {
        if (value.empty()) return std::nullopt;
        // The element is copied out first because it lives inside the value being replaced.
        value = Json(value[0]);
    }
    if (!value.is_object()) return std::nullopt;
    const Json* tile = member(value, "tile");
    if (!tile || !tile->is_number() || !std::isfinite(tile->get<double>())) return std::nullopt;
    std::optional<std::array<double, 4>> box;
    // The first of these names that holds a value decides. A malformed box_2d therefore fails the
    // answer even if a good bbox follows.
    for (const char* key : {"box_2d", "bbox", "box"}) {
        if (const Json* given = member(value, key)) {
            box = fourNumbers(given);
            break;
        }
    }
    if (!box) return std::nullopt;
    TileAnswer answer;
    answer.tile = jsRound(tile->get<double>());
    answer.box = *box;
    if (const Json* contents = member(value, "contents"); contents && contents->is_string())
        answer.contents = contents->get<std::string>();
    if (const Json* label = member(value, "label"); label && label->is_string())
        answer.label = std::string(utf16Prefix(jsTrim(label->get<std::string>()), LABEL_UNITS));
    return answer;
}

PixelBox mapTileBox(const std::array<double, 4>& box, const TileSpan& tile,
                    std::int64_t sampledWidth, int factor, std::int64_t fullWidth,
                    std::int64_t fullHeight) {
    const double width = double(sampledWidth);
    const double th = double(tile.height);
    // For box [100, 200, 300, 600] on a tile at y0 3000 with height 3000, width 1500 and factor 2,
    // x is 300, y 3300, w 600 and h 600, giving 600, 6600, 1200, 1200 on the source. Rounding
    // waits until after the factor, which would otherwise multiply the rounding error.
    const double x = box[1] / 1000 * width;
    const double y = double(tile.y0) + box[0] / 1000 * th;
    const double w = (box[3] - box[1]) / 1000 * width;
    const double h = (box[2] - box[0]) / 1000 * th;
    PixelBox out;
    out.x = std::clamp(jsRound(x * factor), 0.0, double(fullWidth));
    out.y = std::clamp(jsRound(y * factor), 0.0, double(fullHeight));
    out.w = std::max(0.0, jsRound(w * factor));
    out.h = std::max(0.0, jsRound(h * factor));
    return out;
}

bool isPngHeader(std::string_view head) {
    return head.starts_with("\x89PNG\r\n\x1a\n");
}

bool isModelStillHeader(std::string_view head) {
    // RIFF also opens other formats, so bytes 8 to 11 must name WEBP; the size test keeps substr
    // from throwing on a short head.
    return isPngHeader(head) || head.starts_with("\xff\xd8\xff") || head.starts_with("GIF87a") ||
           head.starts_with("GIF89a") ||
           (head.starts_with("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP");
}

}  // namespace reelmint
