// Captions the export burns in against the preview's text layer: the same caption covers the
// same pixels in both, in every bundled face and at more than one canvas size.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "preview/agreement_stage.h"
#include "timeline/render/render_command.h"

namespace reelmint {
namespace {

constexpr int FPS = 25;
constexpr int FRAME = 12;

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
};

// The bounds of the bright pixels (caption on black).
Box glyphBounds(const QImage& image) {
    Box box{image.width(), image.height(), -1, -1};
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const uchar* p = row + 3 * x;
            if (std::max({p[0], p[1], p[2]}) < 128) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

TimelinePtr captionOn(int width, int height, Json caption) {
    caption["id"] = "t";
    caption["kind"] = "text";
    caption["timeline_in"] = 0;
    caption["timeline_out"] = 50;
    return Timeline::fromJson(
        {{"canvas", {{"width", width}, {"height", height}, {"fps", FPS}}},
         {"units", "frames"},
         {"tracks", {{{"id", "c"}, {"kind", "text"}, {"z", 1}, {"clips", {caption}}}}}});
}

TEST(CaptionAgreement, GlyphsCoverTheSamePixelsAsInThePreview) {
    struct Canvas {
        int w, h;
    };
    const Canvas canvases[] = {{1080, 1920}, {640, 360}};
    std::vector<std::pair<std::string, Json>> captions;
    for (const char* face : {"Poppins", "Anton", "Bebas Neue", "Oswald", "Playfair Display"})
        captions.emplace_back(face, Json{{"text", "Agree 42"}, {"style", {{"font", face}}}});
    // Runs, one of them a coloured hero word: the line keeps its type size.
    captions.emplace_back(
        "runs with a hero word",
        Json{{"content", {{{"text", "Agree"}}, {{"text", "42"}, {"emphasis", true}}}},
             {"style", {{"font", "Poppins"}, {"bold", true}}},
             {"animation", {{"emphasis", {{"kind", "color"}, {"color", "#ffd400"}}}}}});

    test::AgreementStage stage;
    for (const Canvas& canvas : canvases)
        for (const auto& [name, caption] : captions) {
            SCOPED_TRACE(name + " on " + std::to_string(canvas.w) + "x" + std::to_string(canvas.h));
            const TimelinePtr timeline = captionOn(canvas.w, canvas.h, caption);
            const Box preview = glyphBounds(stage.preview(timeline, double(FRAME) / FPS));
            const Box exported = glyphBounds(test::exportedFrame(timeline, FRAME, FPS));
            std::printf("%-22s %4dx%-4d preview %d,%d-%d,%d  export %d,%d-%d,%d\n", name.c_str(),
                        canvas.w, canvas.h, preview.left, preview.top, preview.right,
                        preview.bottom, exported.left, exported.top, exported.right,
                        exported.bottom);
            ASSERT_GE(preview.right, preview.left) << "the preview drew nothing";
            EXPECT_LE(std::abs(preview.left - exported.left), 2);
            EXPECT_LE(std::abs(preview.right - exported.right), 2);
            EXPECT_LE(std::abs(preview.top - exported.top), 2);
            EXPECT_LE(std::abs(preview.bottom - exported.bottom), 2);
        }
}

}  // namespace
}  // namespace reelmint
