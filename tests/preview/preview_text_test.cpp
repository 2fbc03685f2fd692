// Captions as bitmaps: which inputs name a new rasterisation, and where lines, boxes and
// karaoke colours land in the image.
#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "preview/text.h"

namespace reelmint {
namespace {

// The baseline that each test copies and alters. At 40 px a line is 50 px high, and the row
// numbers expected further down rest on that and on the 400 px box.
TextLayer captionLayer() {
    TextLayer l;
    l.text = "Hello there";
    l.box = Rect{0, 0, 400, 400};
    l.fontPx = 40;
    l.color = "#ff0000";
    l.font = "DejaVu Sans";
    return l;
}

// Rows [from, to) that hold a pixel of alpha above `min`.
int opaqueIn(const QImage& image, int fromRow, int toRow, int min = 128) {
    // The result is a number of pixels, so two calls can be compared to tell how much of a line is
    // filled.
    int count = 0;
    // Rows outside the image are clamped away, so a range that runs past an edge counts only what
    // lies inside.
    for (int y = std::max(0, fromRow); y < std::min(image.height(), toRow); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > min) ++count;
    return count;
}

// The first and last row holding pure red.
std::pair<int, int> redRows(const QImage& image) {
    // Both stay -1 when no pixel is pure red.
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(255, 0, 0)) {
                // `first` is set once while `last` moves on with each matching row. The break
                // leaves only the column loop, as one hit settles the row.
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

// Each entry alters a fresh baseline and must give a key that neither the baseline nor an earlier
// entry gave. If the key missed an input, two different captions would share one bitmap.
TEST(PreviewTextKey, EveryInputNamesANewRasterisation) {
    const std::vector<std::pair<const char*, std::function<void(TextLayer&)>>> changes{
        {"text", [](TextLayer& l) { l.text = "Hello"; }},
        {"size", [](TextLayer& l) { l.fontPx = 41; }},
        {"colour", [](TextLayer& l) { l.color = "#00ff00"; }},
        {"align", [](TextLayer& l) { l.align = TextAlign::Left; }},
        {"family", [](TextLayer& l) { l.font = "Anton"; }},
        {"bold", [](TextLayer& l) { l.bold = true; }},
        {"italic", [](TextLayer& l) { l.italic = true; }},
        {"underline", [](TextLayer& l) { l.underline = true; }},
        {"strike", [](TextLayer& l) { l.strike = true; }},
        {"weight", [](TextLayer& l) { l.weight = 700; }},
        {"karaoke",
         [](TextLayer& l) {
             // The two entries after this one differ from it in one field each, so the key must
             // carry both the count and the colour, not just that karaoke is on.
             l.karaoke = Karaoke{3, "#ffffff"};
         }},
        {"karaoke count",
         [](TextLayer& l) {
             l.karaoke = Karaoke{4, "#ffffff"};
         }},
        {"karaoke colour",
         [](TextLayer& l) {
             l.karaoke = Karaoke{3, "transparent"};
         }},
        {"spacing", [](TextLayer& l) { l.letterSpacingPx = 2; }},
        {"box width", [](TextLayer& l) { l.box.w = 401; }},
        {"box height", [](TextLayer& l) { l.box.h = 399; }},
        {"outline",
         [](TextLayer& l) {
             l.outline = TextOutline{3, "#000000"};
         }},
        {"outline width",
         [](TextLayer& l) {
             // Same colour as the entry before, so only the width can tell the two keys apart.
             l.outline = TextOutline{4, "#000000"};
         }},
        {"outline colour",
         [](TextLayer& l) {
             l.outline = TextOutline{3, "#111111"};
         }},
        {"shadow",
         [](TextLayer& l) {
             l.shadow = TextShadow{2, "#000000"};
         }},
        {"shadow colour",
         [](TextLayer& l) {
             l.shadow = TextShadow{2, "#222222"};
         }},
        {"box",
         [](TextLayer& l) {
             l.bgBox = TextBox{"#000000", 1, 8};
         }},
        {"box opacity",
         [](TextLayer& l) {
             // Only the opacity differs from the entry before; the next one goes back to 1 and
             // moves the padding from 8 to 9.
             l.bgBox = TextBox{"#000000", 0.5, 8};
         }},
        {"box padding",
         [](TextLayer& l) {
             l.bgBox = TextBox{"#000000", 1, 9};
         }},
    };
    // Starting with the unchanged layer's key makes a change that the key ignores fail at its own
    // insert.
    std::set<std::string> keys{textKey(captionLayer())};
    for (const auto& [name, change] : changes) {
        TextLayer l = captionLayer();
        change(l);
        EXPECT_TRUE(keys.insert(textKey(l)).second) << name;
    }
    // The box is named by its rounded size: a sub-pixel move draws the same image.
    TextLayer moved = captionLayer();
    // 400.2 and 399.7 both round to 400, and the position is not in the key at all. The entries
    // for 401 and 399 above show that a whole pixel does count.
    moved.box = Rect{3, 5, 400.2, 399.7};
    EXPECT_EQ(textKey(moved), textKey(captionLayer()));
}

TEST(PreviewRasterizeText, LinesStackCentredInTheBox) {
    struct Case {
        const char* name;
        std::string text;
        double boxWidth;
        int lines;
    };
    // At a width of 100 the second text breaks into "hi", the long word and "ok". The long word
    // stays whole on its line and is not split further.
    const std::vector<Case> cases{
        {"three paragraphs", "aaa\nbbb\nccc", 400, 3},
        {"an over-wide word alone", "hi WWWWWWWWWWWWWWWWWWWWWWWW ok", 100, 3},
        {"one line", "a b c", 400, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLayer l = captionLayer();
        l.text = c.text;
        l.box.w = c.boxWidth;
        l.color = "#ffffff";
        // A red box without padding marks exactly the rows the lines take up. The text itself is
        // white, so it cannot be mistaken for the box.
        l.bgBox = TextBox{"#ff0000", 1, 0};
        const std::optional<QImage> image = rasterizeText(l);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->format(), QImage::Format_RGBA8888);
        EXPECT_EQ(image->size(), QSize(int(c.boxWidth), 400));  // cut at the box edge
        const auto [top, bottom] = redRows(*image);
        const double block = c.lines * 50.0;  // 1.25 x 40 px a line
        // Three lines make a block of 150, so the red runs from about 125 to 275; one line runs
        // from 175 to 225. `bottom` is itself a red row, hence the + 1.
        EXPECT_NEAR(top, (400 - block) / 2, 1);
        EXPECT_NEAR(bottom + 1, (400 + block) / 2, 1);
    }
}

// The sung count runs through the whole text, spaces included, and does not restart on a wrapped
// line. In "aa bb cc", 3 covers "aa ", 4 reaches the first b, 5 ends the second word and 8 is
// everything.
TEST(PreviewRasterizeText, KaraokeFollowsTheRunningOffsetAcrossWrappedLines) {
    // One word a line; line i spans rows [125 + 50 i, 175 + 50 i).
    auto lineInk = [](std::size_t sung) {
        TextLayer l = captionLayer();
        l.text = "aa bb cc";
        l.box.w = 70;
        // What is not yet sung is transparent, so any ink found in a line has been sung.
        l.karaoke = Karaoke{sung, "transparent"};
        const QImage image = *rasterizeText(l);
        std::vector<int> ink;
        for (int i = 0; i < 3; ++i) ink.push_back(opaqueIn(image, 125 + 50 * i, 175 + 50 * i));
        return ink;
    };
    const std::vector<int> none = lineInk(0), first = lineInk(3), half = lineInk(4),
                           two = lineInk(5), all = lineInk(8);
    EXPECT_EQ(none, (std::vector<int>{0, 0, 0}));
    EXPECT_GT(first[0], 0);
    EXPECT_EQ(first[1], 0);
    EXPECT_GT(half[1], 0);
    // With one of its two letters sung, the second line must hold some ink but less than when it
    // is finished.
    EXPECT_LT(half[1], two[1]);
    EXPECT_EQ(two[2], 0);
    // The second line was complete at 5, so singing the third must leave it unchanged.
    EXPECT_EQ(all[1], two[1]);
    EXPECT_GT(all[2], 0);
}

TEST(PreviewRasterizeText, TheShadowIsTheCastingPassMovedByItsDepth) {
    struct Case {
        const char* name;
        bool outlined;
        double depth;
    };
    const std::vector<Case> cases{
        {"outline cast, whole pixels", true, 6},
        {"outline cast, part pixels", true, 6.5},
        {"fill cast", false, 6},
    };
    // These match the layer's colours below; the 80 at the end of the shadow's hex value is the
    // alpha of 128.
    const QColor shadow(255, 0, 0, 128), outline(0, 0, 255), fill(255, 255, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLayer l = captionLayer();
        l.text = "Hello\nthere";
        l.color = "#ffffff";
        l.shadow = TextShadow{c.depth, "#ff000080"};
        // With an outline the shadow is cast by the outline, otherwise by the fill. Either way its
        // far edge should lie `depth` beyond the caption's own.
        if (c.outlined) l.outline = TextOutline{3, "#0000ff"};
        const QImage image = *rasterizeText(l);
        // The furthest right and down reach of the shadow's fully covered pixels and of the
        // caption's own.
        QPoint shadowEnd(-1, -1), bodyEnd(-1, -1);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                // Blended edge pixels equal none of the three colours and are skipped, as they
                // belong to no layer alone.
                if (p != shadow && p != outline && p != fill) continue;
                QPoint& end = p == shadow ? shadowEnd : bodyEnd;
                // x and y are maximised separately, so the result is a corner of the extent and
                // need not be a pixel that was drawn.
                end = QPoint(std::max(end.x(), x), std::max(end.y(), y));
            }
        // Straight alpha: the translucent shadow keeps its colour.
        ASSERT_GE(shadowEnd.x(), 0) << "no pixel of the shadow's colour";
        ASSERT_GE(bodyEnd.x(), 0);
        // Part-covered edge pixels are not counted and 6.5 is no whole number of pixels, so the
        // distance can be off by a little more than one.
        EXPECT_NEAR(shadowEnd.x() - bodyEnd.x(), c.depth, 1.5);
        EXPECT_NEAR(shadowEnd.y() - bodyEnd.y(), c.depth, 1.5);
    }
}

}  // namespace
}  // namespace reelmint
