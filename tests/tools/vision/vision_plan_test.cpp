/*
 * Checks the planning steps behind finding a region in a tall screenshot: how far to shrink the
 * image, how to cut it into tiles, what to ask the model, how to read its reply and how to turn
 * its box back into source pixels. The tables compare plain values, so no image, process or server
 * is needed. The shrink factor and tile spans of the first test are the kind of input the mapping
 * test undoes. A last table tells image formats apart by their leading bytes.
 */
#include "tools/vision/vision_plan.h"

#include <gtest/gtest.h>

#include "lib/text.h"

namespace reelmint {
namespace {

// In these cases the factor is the smallest whole number that brings the width down to 1500 or
// less: 1500 stays at 1, 1501 already needs 2, and 4400 needs 3 because halving leaves 2200.
TEST(VisionPlan, ShrinksWideImagesTowardTheTargetWidthAndTilesTheHeight) {
    const struct {
        std::int64_t width;
        int factor;
    } factors[] = {{100, 1}, {1500, 1}, {1501, 2}, {1600, 2}, {3000, 2}, {4400, 3}, {9000, 6}};
    for (const auto& c : factors) EXPECT_EQ(downsampleFactor(c.width), c.factor) << c.width;

    // A span is an offset and a height, and the spans cover the image without gap or overlap. At
    // 24000 eight tiles of 3000 just fit; 24001 / 8 rounds up to 3001, seven of those reach 21007,
    // and 2994 is left for the eighth. A height of zero gives no tiles.
    const struct {
        std::int64_t height;
        std::vector<TileSpan> tiles;
    } plans[] = {
        {0, {}},
        {1, {{0, 1}}},
        {3000, {{0, 3000}}},
        {10000, {{0, 3000}, {3000, 3000}, {6000, 3000}, {9000, 1000}}},
        {24000,
         {{0, 3000},
          {3000, 3000},
          {6000, 3000},
          {9000, 3000},
          {12000, 3000},
          {15000, 3000},
          {18000, 3000},
          {21000, 3000}}},
        // Past eight tiles of 3000 the tiles grow instead; the last takes the rest.
        {24001,
         {{0, 3001},
          {3001, 3001},
          {6002, 3001},
          {9003, 3001},
          {12004, 3001},
          {15005, 3001},
          {18006, 3001},
          {21007, 2994}}},
        {40000,
         {{0, 5000},
          {5000, 5000},
          {10000, 5000},
          {15000, 5000},
          {20000, 5000},
          {25000, 5000},
          {30000, 5000},
          {35000, 5000}}},
    };
    for (const auto& c : plans) EXPECT_EQ(tilePlan(c.height), c.tiles) << c.height;
}

TEST(VisionPlan, TheTilePromptNamesTheTilesTheTaskAndTheAnswerShapeInOrder) {
    const std::string prompt = tilePrompt(4, "the pricing table");
    // Each search starts where the previous phrase began, so the phrases must appear in this order
    // but may overlap.
    std::size_t at = 0;
    for (const char* part :
         {"4 numbered tiles", "tile 4 is the bottom", "TASK: the pricing table",
          "{\"tile\": <int, 1-based>, \"box_2d\": [y_min, x_min, y_max, x_max]",
          "[y_min, x_min, y_max, x_max], not [x, y, w, h]", "verbatim", "[photo: man at podium]",
          "[button: 'Subscribe']", "600 characters", "Be tight", "\"not found\"", "JSON only"}) {
        const std::size_t found = prompt.find(part, at);
        ASSERT_NE(found, std::string::npos) << part;
        at = found;
    }
}

TEST(VisionPlan, ReadsTheModelsAnswerInTheShapesModelsGiveIt) {
    // The emoji is four bytes in UTF-8 but two units in UTF-16. After 119 letters it would fill
    // units 120 and 121, so a limit of 120 units has to drop it whole and keep only the letters.
    const std::string longLabel = std::string(119, 'a') + "\xF0\x9F\x98\x80" + std::string(80, 'b');
    const struct {
        const char* name;
        std::string text;
        bool read;
        double tile;
        // The order is y_min, x_min, y_max, x_max, as the prompt asks. Halves round upwards, so
        // 2.5 becomes 3 while -0.5 becomes zero, not -1; the comparison treats -0 and 0 as equal.
        std::array<double, 4> box;
        std::string label;
        std::string contents;
    } cases[] = {
        {"plain",
         R"({"tile": 2, "box_2d": [100, 200, 300, 400], "label": " Price ", "contents": "\"$9\""})",
         true,
         2,
         {100, 200, 300, 400},
         "Price",
         "\"$9\""},
        {"json fence",
         "```json\n{\"tile\": 1, \"box_2d\": [1, 2, 3, 4]}\n```",
         true,
         1,
         {1, 2, 3, 4},
         "",
         ""},
        {"bare fence",
         "```\n{\"tile\": 1, \"box_2d\": [1, 2, 3, 4]}\n```",
         true,
         1,
         {1, 2, 3, 4},
         "",
         ""},
        {"prose around",
         "Here it is: {\"tile\": 3, \"box_2d\": [0, 0, 10, 10]} Hope that helps {.",
         true,
         3,
         {0, 0, 10, 10},
         "",
         ""},
        {"a list",
         R"([{"tile": 2, "box_2d": [5, 6, 7, 8]}, {"tile": 1, "box_2d": [0,0,0,0]}])",
         true,
         2,
         {5, 6, 7, 8},
         "",
         ""},
        {"bbox key, numbers rounded",
         R"({"tile": 1.6, "bbox": [1.4, 2.5, 3.5, -0.5]})",
         true,
         2,
         {1, 3, 4, -0},
         "",
         ""},
        {"box key",
         R"({"tile": 1, "box": [9, 8, 7, 6], "contents": 12})",
         true,
         1,
         {9, 8, 7, 6},
         "",
         ""},
        {"braces inside a string",
         "Answer: {\"label\": \"a } and { b\", \"tile\": 1, \"box_2d\": [1,1,2,2]} end",
         true,
         1,
         {1, 1, 2, 2},
         "a } and { b",
         ""},
        {"tile out of range is still read",
         R"({"tile": 5, "box_2d": [1, 2, 3, 4]})",
         true,
         5,
         {1, 2, 3, 4},
         "",
         ""},
        {"not found",
         R"({"tile": 1, "box_2d": [0, 0, 0, 0], "label": "not found", "contents": ""})",
         true,
         1,
         {0, 0, 0, 0},
         "not found",
         ""},
        {"label cut before the emoji",
         R"({"tile": 1, "box_2d": [0, 0, 1, 1], "label": ")" + longLabel + "\"}",
         true,
         1,
         {0, 0, 1, 1},
         std::string(119, 'a'),
         ""},
        {"no tile", R"({"box_2d": [1, 2, 3, 4]})", false, 0, {}, "", ""},
        {"three numbers", R"({"tile": 1, "box_2d": [1, 2, 3]})", false, 0, {}, "", ""},
        {"text in the box", R"({"tile": 1, "box_2d": [1, 2, "3", 4]})", false, 0, {}, "", ""},
        {"tile as text", R"({"tile": "1", "box_2d": [1, 2, 3, 4]})", false, 0, {}, "", ""},
        {"empty list", "[]", false, 0, {}, "", ""},
        {"prose only", "I could not find it.", false, 0, {}, "", ""},
        {"unclosed object", "{\"tile\": 1, \"box_2d\": [1, 2, 3, 4]", false, 0, {}, "", ""},
    };
    for (const auto& c : cases) {
        const std::optional<TileAnswer> answer = readTileAnswer(c.text);
        // Fatal on a mismatch, because the checks below dereference the answer. Rows that must not
        // be read leave the loop next, so their zero tile and empty box are never compared.
        ASSERT_EQ(answer.has_value(), c.read) << c.name;
        if (!answer) continue;
        EXPECT_EQ(answer->tile, c.tile) << c.name;
        EXPECT_EQ(answer->box, c.box) << c.name;
        EXPECT_EQ(answer->label, c.label) << c.name;
        EXPECT_EQ(answer->contents, c.contents) << c.name;
        // Counted in UTF-16 units, not bytes, to match how the label is cut.
        EXPECT_LE(utf16Length(answer->label), 120u) << c.name;
    }
}

// Box values are thousandths of the tile. In the first row y_min 100 of a 3000 high tile is 300,
// plus the offset 3000 is 3300, times the factor 2 is 6600; x_min 200 of a width of 1500 is 300,
// doubled to 600.
TEST(VisionPlan, MapsATileBoxOntoTheSourcePixelsHeldInsideTheImage) {
    const struct {
        const char* name;
        std::array<double, 4> box;
        TileSpan tile;
        std::int64_t sampledWidth;
        int factor;
        PixelBox expected;
    } cases[] = {
        {"second of four, halved",
         {100, 200, 300, 400},
         {3000, 3000},
         1500,
         2,
         {600, 6600, 600, 1200}},
        {"unscaled short last tile",
         {500, 0, 1000, 1000},
         {9000, 1000},
         1500,
         1,
         {0, 9500, 1500, 500}},
        {"nothing found", {0, 0, 0, 0}, {0, 3000}, 1500, 2, {0, 0, 0, 0}},
        {"beyond the page is held at its edges",
         {-100, 1200, 2000, 900},
         {9000, 1000},
         1500,
         2,
         {3000, 17800, 0, 4200}},
    };
    // The source is 3000 by 20000 throughout. In the last row x_min 1200 maps to 3600 and is held
    // at 3000, and since x_max lies to its left the width becomes 0 instead of negative.
    for (const auto& c : cases)
        EXPECT_EQ(mapTileBox(c.box, c.tile, c.sampledWidth, c.factor, 3000, 20000), c.expected)
            << c.name;
}

TEST(VisionPlan, TellsStillsTheModelReadsFromOtherFiles) {
    using namespace std::string_literals;
    const struct {
        // Heads with zero bytes use the s suffix, since a plain literal would end at the first
        // zero and lose the format name after it. RIFF alone does not decide: WEBP and WAVE share
        // it and differ only from the ninth byte.
        std::string head;
        bool png;
        bool still;
    } cases[] = {
        {"\x89PNG\r\n\x1a\nrest", true, true},
        {"\xff\xd8\xff\xe0", false, true},
        {"GIF89a..", false, true},
        {"RIFF\x10\0\0\0WEBPVP8 "s, false, true},
        {"RIFF\x10\0\0\0WAVEfmt "s, false, false},
        {"BM\x36\0"s, false, false},
        {"ID3\x04", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPngHeader(c.head), c.png) << c.head;
        EXPECT_EQ(isModelStillHeader(c.head), c.still) << c.head;
    }
}

}  // namespace
}  // namespace reelmint
