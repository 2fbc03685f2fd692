// Pictures the export places on odd pixels against the preview: the 4:2:0 composite puts a
// layer and a letterboxed picture on even pixels, and the preview draws them there too.
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "preview/agreement_stage.h"
#include "support/media_fixture.h"

namespace reelmint::placement_agreement {
namespace {

constexpr int W = 640;
constexpr int H = 360;
constexpr int FPS = 25;

// A light grey picture of `size`.
std::string greyPicture(const std::string& size) {
    return test::testMedia().make("grey-" + size + ".mp4",
                                  {"-f", "lavfi", "-i", "color=c=0xc0c0c0:s=" + size + ":r=25:d=1",
                                   "-c:v", "libx264", "-crf", "10", "-pix_fmt", "yuv420p"});
}

struct Edges {
    int left = -1, top = -1;
};

// The first lit column and row (the picture on black).
Edges litEdges(const QImage& image) {
    Edges edges;
    for (int x = 0; x < image.width() && edges.left < 0; ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.constScanLine(y)[3 * x + 1] > 96) {
                edges.left = x;
                break;
            }
    for (int y = 0; y < image.height() && edges.top < 0; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.constScanLine(y)[3 * x + 1] > 96) {
                edges.top = y;
                break;
            }
    return edges;
}

TEST(PlacementAgreement, OddOffsetsLandOnTheSamePixels) {
    struct Case {
        const char* name;
        std::string source;
        Json extra;
    };
    const Case cases[] = {
        // A 320x180 box whose top would be row 27.
        {"a layer at an odd offset",
         greyPicture("320x180"),
         {{"transform", {{"scale", 0.5}, {"position", {{"x", 0.4}, {"y", 0.325}}}}}}},
        // A 3:4 picture pillarboxed from column 185.
        {"a pillarboxed picture", greyPicture("270x360"), Json::object()},
        // A keyframed position centres the box per frame.
        {"a moving layer",
         greyPicture("320x180"),
         {{"transform",
           {{"scale", 0.5},
            {"position",
             {{"x", Json::array({{{"t", 0}, {"v", 0.3}}, {{"t", 50}, {"v", 0.7}}})},
              {"y", 0.325}}}}}}},
    };
    test::AgreementStage stage;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json clip = {{"id", "v"},      {"kind", "video"},  {"media_ref", c.source},
                     {"source_in", 0}, {"timeline_in", 0}, {"timeline_out", 25}};
        clip.update(c.extra);
        const TimelinePtr timeline = Timeline::fromJson(
            {{"canvas", {{"width", W}, {"height", H}, {"fps", FPS}}},
             {"units", "frames"},
             {"tracks", {{{"id", "v1"}, {"kind", "video"}, {"z", 0}, {"clips", {clip}}}}}});
        const Edges preview = litEdges(stage.preview(timeline, 7.0 / FPS));
        const Edges exported = litEdges(test::exportedFrame(timeline, 7, FPS));
        EXPECT_EQ(preview.left, exported.left);
        EXPECT_EQ(preview.top, exported.top);
    }
}

}  // namespace
}  // namespace reelmint::placement_agreement
