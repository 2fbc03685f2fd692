// The export against the preview's own decoder, text layer and compositor: captions cover the
// same pixels in every bundled face and at more than one canvas size, and HD footage tagged
// BT.709 keeps its colours.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "preview/agreement_stage.h"
#include "support/media_fixture.h"
#include "support/source_tree.h"
#include "timeline/render/render_command.h"

namespace reelmint {
namespace {

// Draws one frame of a timeline twice, through AgreementStage as the preview and through
// exportedFrame as the export, and compares the two images as packed three-byte pixels. The first
// test reduces each image to the box around its bright pixels, so it checks where the glyphs are
// and not their exact shades. The second compares every byte, then looks at single pixels away
// from the caption. Both take their moment from FPS and FRAME, which keeps the two renderers on
// the same instant.
constexpr int FPS = 25;
// Frame 12 at 25 fps is 0.48 s, well inside the clips, which run for 50 frames.
constexpr int FRAME = 12;

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
};

// The bounds of the bright pixels (caption on black).
Box glyphBounds(const QImage& image) {
    // Starts inside out, so the first bright pixel sets all four edges. With no bright pixel,
    // right stays at -1, below left, and the box reads as empty.
    Box box{image.width(), image.height(), -1, -1};
    for (int y = 0; y < image.height(); ++y) {
        // Rows are fetched one at a time because QImage pads each to a multiple of 4 bytes.
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const uchar* p = row + 3 * x;
            // The brightest channel decides, so the hero word in #ffd400 counts although its blue
            // is 0. Soft glyph edges darker than half are left out.
            if (std::max({p[0], p[1], p[2]}) < 128) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

// Takes the caption by value and fills in the fields shared by all cases. The text track is the
// only one, so nothing but the canvas lies behind the glyphs, as glyphBounds needs.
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
    // A tall canvas and a small wide one, so type size and line layout are tested at different
    // scales and shapes. Six captions on each make 12 comparisons.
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
            // The cast comes before the division: 12 / 25 in integers would be 0 and would show
            // the first frame.
            const Box preview = glyphBounds(stage.preview(timeline, double(FRAME) / FPS));
            const Box exported = glyphBounds(test::exportedFrame(timeline, FRAME, FPS));
            // Printed for passing cases too, so a drift still within the limit can be seen in the
            // log.
            std::printf("%-22s %4dx%-4d preview %d,%d-%d,%d  export %d,%d-%d,%d\n", name.c_str(),
                        canvas.w, canvas.h, preview.left, preview.top, preview.right,
                        preview.bottom, exported.left, exported.top, exported.right,
                        exported.bottom);
            // Stops when the preview is blank. A blank export needs no check of its own, as its
            // right edge of -1 and its left edge at the full width fail the comparisons below.
            ASSERT_GE(preview.right, preview.left) << "the preview drew nothing";
            // Two pixels are allowed at each edge, the same on both canvases, for differences in
            // how the two renderers smooth glyph edges.
            EXPECT_LE(std::abs(preview.left - exported.left), 2);
            EXPECT_LE(std::abs(preview.right - exported.right), 2);
            EXPECT_LE(std::abs(preview.top - exported.top), 2);
            EXPECT_LE(std::abs(preview.bottom - exported.bottom), 2);
        }
}

// A caption over 720p footage tagged BT.709 on a 640x360 canvas; both frames are kept in
// build/test/artifacts.
TEST(CaptionAgreement, Bt709FootageUnderACaptionLooksTheSame) {
    // The scale filter converts to BT.709 limited range and the tags say the same, so pixels and
    // labels agree. The fixed seed repeats the same gradient, and the low CRF keeps compression
    // noise out of the comparison.
    const std::string footage = test::testMedia().make(
        "agree-bt709-720p.mp4",
        {"-f", "lavfi", "-i",
         "gradients=s=1280x720:r=25:d=2:c0=0xd84b2a:c1=0x3c8cc8:c2=0xe6dc5a:nb_colors=3:seed=7:"
         "speed=0.01",
         "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-c:v", "libx264",
         "-crf", "10", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
    const Json video = {{"id", "v"},      {"kind", "video"},  {"media_ref", footage},
                        {"source_in", 0}, {"timeline_in", 0}, {"timeline_out", 50}};
    // The caption sits at 0.8 of the height, 288 of 360 pixels, which leaves the upper part of the
    // picture free for the samples at the end.
    const Json caption = {{"id", "t"},
                          {"kind", "text"},
                          {"text", "Agree 42"},
                          {"style",
                           {{"font", "Poppins"},
                            {"color", "#ffd400"},
                            {"outline", {{"width", 3}, {"color", "#000000"}}}}},
                          {"transform", {{"position", {{"x", 0.5}, {"y", 0.8}}}}},
                          {"timeline_in", 0},
                          {"timeline_out", 50}};
    const TimelinePtr timeline =
        Timeline::fromJson({{"canvas", {{"width", 640}, {"height", 360}, {"fps", FPS}}},
                            {"units", "frames"},
                            {"tracks",
                             {{{"id", "v1"}, {"kind", "video"}, {"z", 0}, {"clips", {video}}},
                              {{"id", "c"}, {"kind", "text"}, {"z", 1}, {"clips", {caption}}}}}});

    test::AgreementStage stage;
    const QImage preview = stage.preview(timeline, double(FRAME) / FPS);
    const QImage exported = test::exportedFrame(timeline, FRAME, FPS);
    // The loops below index both images with the preview's width and height, so a different size
    // has to stop the test here.
    ASSERT_EQ(preview.size(), exported.size());
    const QString artifacts = test::binaryDir() + "/artifacts";
    QDir().mkpath(artifacts);
    // Saved before the comparisons, so a failing run leaves both pictures to look at.
    preview.save(artifacts + "/bt709-caption-preview.png");
    exported.save(artifacts + "/bt709-caption-export.png");

    double squared = 0;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width() * 3; ++x) {
            // The bytes are promoted to int before subtracting, so a negative difference does not
            // wrap.
            const double d = preview.constScanLine(y)[x] - exported.constScanLine(y)[x];
            squared += d * d;
        }
    // The mean is taken over 640 * 360 * 3 = 691200 samples. The limit of 40 dB is a mean squared
    // error of about 6.5, or roughly 2.5 levels out of 255. Equal images divide by zero, which
    // gives infinity and passes.
    const double psnr =
        10 * std::log10(255.0 * 255.0 / (squared / (preview.width() * preview.height() * 3.0)));
    std::printf("BT.709 footage under a caption: PSNR %.1f dB\n", psnr);
    EXPECT_GE(psnr, 40);
    // The picture away from the caption: within a few levels.
    for (const auto& [x, y] : {std::pair{20, 20}, std::pair{600, 30}, std::pair{320, 120}}) {
        // Single points catch a local colour shift that the average over the whole frame could
        // hide.
        const uchar* p = preview.constScanLine(y) + 3 * x;
        const uchar* e = exported.constScanLine(y) + 3 * x;
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(std::abs(p[c] - e[c]), 3)
                << "(" << x << "," << y << ") channel " << c << ": preview " << int(p[c])
                << ", export " << int(e[c]);
    }
}

}  // namespace
}  // namespace reelmint
