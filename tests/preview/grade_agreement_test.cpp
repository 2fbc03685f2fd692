// The preview's grade, colour wheels and chroma key against the export's render of the same
// clip: the preview decodes the clip with its own decoder and draws it with the compositor,
// the export runs the whole ffmpeg graph and is decoded back.
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/json.h"
#include "preview/owner_thread.h"
#include "preview/preview_renderer.h"
#include "preview/scene.h"
#include "preview/source_session.h"
#include "support/key_card.h"
#include "support/media_fixture.h"
#include "support/source_tree.h"
#include "timeline/render/ffmpeg_run.h"
#include "timeline/render/render_command.h"

namespace reelmint {
namespace {

constexpr int W = 320;
constexpr int H = 180;
constexpr int FPS = 30;
// Bytes in one packed rgb24 frame, 172800 here; frame n of a decoded export starts at n times
// this.
constexpr std::size_t FRAME_BYTES = std::size_t{W} * H * 3;

// nullsrc fixes the size, rate and one second of length, and `graph` paints the picture. The low
// crf keeps compression loss small, so the measured difference stays close to that of the grade
// itself.
std::string clipOf(const std::string& name, const std::string& graph) {
    const std::string source = "nullsrc=s=" + std::to_string(W) + "x" + std::to_string(H) +
                               ":r=" + std::to_string(FPS) + ":d=1," + graph;
    return test::testMedia().make(
        "grade-" + name + ".mp4",
        {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-crf", "6", "-pix_fmt", "yuv420p"});
}

// A grey ramp across the top; below it red rises to the right, green downwards and blue to
// the left, so every lightness and a wide spread of colours are on screen. The two meet
// over 20 rows, so no sharp colour edge shows how differently the two resample chroma.
const std::string& gradient() {
    // The file is made at the first call and its path is reused by every later case.
    static const std::string path = [] {
        // Runs from 0 in the first column to 255 in the last, as X reaches W - 1 = 319.
        const std::string grey = "255*X/(W-1)";
        const auto mixed = [&](const std::string& colour) {
            // Weight of the colour part: 0 down to row 50, 1 from row 70, and 0.5 at row 60, where
            // grey and colour mix equally.
            const std::string m = "clip((Y-50)/20,0,1)";
            // The single quotes keep the commas inside clip() from being read as separators
            // between filters.
            return "'(1-" + m + ")*" + grey + "+" + m + "*" + colour + "'";
        };
        // geq works on gbrp planes, so the formulas set RGB levels directly. Green grows from 0 at
        // row 50 to 255 at row 179, since H - 51 = 129 is the last row's distance from row 50.
        return clipOf("gradient", "format=gbrp,geq=r=" + mixed(grey) +
                                      ":g=" + mixed("255*(Y-50)/(H-51)") +
                                      ":b=" + mixed("255*(W-1-X)/(W-1)"));
    }();
    return path;
}

const std::string& card() {
    static const std::string path = clipOf("card", test::keyCardFilters());
    return path;
}

// Makes one clip per colour and keeps its path. The references returned stay valid when more
// colours are added, because map entries do not move.
const std::string& solid(const char* colour) {
    static std::map<std::string, std::string> made;
    auto it = made.find(colour);
    if (it == made.end())
        it = made.emplace(colour, clipOf(std::string("solid-") + colour,
                                         std::string("format=yuv420p,drawbox=t=fill:c=") + colour))
                 .first;
    return it->second;
}

Json clipJson(const std::string& id, const std::string& path, Json extra = Json::object()) {
    Json clip = {{"id", id},       {"kind", "video"},  {"media_ref", path},
                 {"source_in", 0}, {"timeline_in", 0}, {"timeline_out", FPS}};
    // Entries in `extra` are added to the clip, or replace a default of the same name.
    clip.update(extra);
    return clip;
}

// Gives each clip a track of its own with its index as z, so later clips lie over earlier ones;
// the key test relies on this to put the card above its background.
TimelinePtr docOf(std::vector<Json> clips) {
    Json tracks = Json::array();
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::string id = "t" + std::to_string(i);
        tracks.push_back({{"id", id},
                          {"kind", "video"},
                          {"z", static_cast<int>(i)},
                          {"clips", Json::array({clips[i]})}});
    }
    return Timeline::fromJson({{"canvas", {{"width", W}, {"height", H}, {"fps", FPS}}},
                               {"units", "frames"},
                               {"tracks", std::move(tracks)}});
}

double psnr(const QByteArray& a, const QByteArray& b) {
    // A render that failed comes back empty and scores 0, which misses the required 40 dB instead
    // of comparing nothing with nothing.
    if (a.size() != b.size() || a.isEmpty()) return 0;
    double squared = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // The casts read the bytes as 0 to 255; a signed char would make bright levels negative.
        const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        squared += d * d;
    }
    const double mse = squared / static_cast<double>(a.size());
    // Equal pictures have no error to divide by, so 99 stands in for infinity.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class GradeAgreementTest : public ::testing::Test {
protected:
    // Half a second in, the middle of the 30-frame clips and clear of both ends.
    static constexpr int FRAME = 15;

    void SetUp() override {
        surface_ = std::make_unique<QOffscreenSurface>();
        // Must come before create(), which uses the format.
        surface_->setFormat(previewSurfaceFormat());
        surface_->create();
        renderer_ = std::make_unique<PreviewRenderer>(surface_.get());
    }
    void TearDown() override {
        // Decoding sessions are closed first, while the thread they were given still exists; then
        // the renderer, before the surface it points to.
        sources_.clear();
        renderer_.reset();
        surface_.reset();
    }

    // The compositor's frame, each layer's picture decoded by the preview's own decoder; rgb24,
    // rows top first.
    QByteArray previewed(const TimelinePtr& timeline) {
        // Sizes come from the timeline's own clips rather than a probe, which works because every
        // clip in these tests is made at W x H. A clip without a media_ref is passed over.
        std::map<std::string, AssetDims, std::less<>> dims;
        for (const TrackPtr& track : timeline->tracks())
            for (const ClipPtr& clip : track->clips())
                if (const Json* ref = clip->find("media_ref"))
                    dims[ref->get<std::string>()] = {W, H};
        SceneCache cache;
        // The double keeps the fraction: frame 15 is at 0.5 s, where integer division would give
        // 0.
        const Scene scene = buildScene(cache, timeline, FRAME / double(FPS), dims);
        for (const Layer& layer : scene.layers) {
            if (layer.solid) continue;
            // Sessions stay open for the whole test, so the cases that grade the same gradient do
            // not open and decode it from scratch each time.
            auto it = sources_.find(layer.source);
            if (it == sources_.end()) {
                it = sources_
                         .emplace(layer.source,
                                  std::make_unique<test::SourceSession>(owner_, layer.source))
                         .first;
                it->second->ready();
            }
            const VideoFramePtr frame = it->second->frameAt(layer.sourceTime);
            // The missing frame is recorded as a failure, and the empty result makes psnr() return
            // 0.
            if (!frame) {
                ADD_FAILURE() << "no frame of " << layer.source;
                return {};
            }
            // Passes the frame's own stride instead of width times 4, since decoded rows may carry
            // padding that would otherwise shear the picture.
            renderer_->setTexture(layer.source, frame->data(), frame->width(), frame->height(),
                                  frame->stride());
        }
        renderer_->render(scene);
        const FramePixels pixels = renderer_->readPixels();
        QByteArray out(static_cast<qsizetype>(FRAME_BYTES), 0);
        // The pixels read back start at the bottom row, so row y is taken from row H - 1 - y; the
        // fourth byte, alpha, is left out.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    out[(y * W + x) * 3 + c] = static_cast<char>(
                        pixels.rgba[(static_cast<std::size_t>(H - 1 - y) * W + x) * 4 + c]);
        return out;
    }

    // The export's frame (quality "high"), decoded by ffmpeg to rgb24.
    static QByteArray exported(const TimelinePtr& timeline) {
        // Deleted with everything in it on return, which is why the decoded frames are held in
        // memory.
        QTemporaryDir dir;
        ExportOptions options;
        options.quality = "high";
        const RenderPlan plan =
            buildRenderCommand(timeline, dir.filePath("out.mp4").toStdString(), options);
        std::string error;
        if (!test::runPlan(plan, dir, test::planArgs(plan, {}), &error)) {
            ADD_FAILURE() << error;
            return {};
        }
        const QByteArray all =
            test::decodeOutput(plan, dir, {"-f", "rawvideo", "-pix_fmt", "rgb24"}, &error);
        // Frame 15 is the sixteenth, so 16 * 172800 = 2764800 bytes must be there before it can be
        // cut out.
        if (all.size() < static_cast<qsizetype>(FRAME_BYTES * (FRAME + 1))) {
            ADD_FAILURE() << "export gave " << all.size() / FRAME_BYTES << " frames: " << error;
            return {};
        }
        return all.mid(static_cast<qsizetype>(FRAME_BYTES * FRAME), FRAME_BYTES);
    }

    // Preview and export of the gradient under `color`.
    double gradedAgreement(const Json& color) {
        // The gradient is alone on the canvas at its own size, without blending or scaling, so
        // what differs is the grade plus the export's encoding.
        const TimelinePtr timeline = docOf({clipJson("g", gradient(), {{"color", color}})});
        const double db = psnr(previewed(timeline), exported(timeline));
        std::printf("%-70s PSNR %.1f dB\n", toJsonText(color, 0).c_str(), db);
        return db;
    }

    // Declared before the sessions that refer to it, so it is destroyed after them even if
    // TearDown() has not cleared them.
    test::OwnerThread owner_;
    std::map<std::string, std::unique_ptr<test::SourceSession>, std::less<>> sources_;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<PreviewRenderer> renderer_;
};

TEST_F(GradeAgreementTest, PrimariesAndTemperatureAcrossTheirRange) {
    // Single knobs run from slight to strong, as a small shift can vanish in rounding on one side
    // and a large one clips. The combinations also show whether both sides apply the knobs in the
    // same order.
    const Json cases[] = {
        {{"brightness", 0.01}},
        {{"brightness", 0.03}},
        {{"brightness", 0.05}},
        {{"brightness", 0.1}},
        {{"brightness", 0.4}},
        {{"brightness", -0.03}},
        {{"brightness", -0.25}},
        {{"contrast", 0.5}},
        {{"contrast", 1.15}},
        {{"contrast", 2.2}},
        {{"saturation", 0}},
        {{"saturation", 0.6}},
        {{"saturation", 1.2}},
        {{"saturation", 2.5}},
        {{"gamma", 0.4}},
        {{"gamma", 1.3}},
        {{"gamma", 2.5}},
        {{"temperature", 2500}},
        {{"temperature", 5000}},
        {{"temperature", 9000}},
        {{"temperature", 25000}},
        {{"brightness", 0.03}, {"contrast", 1.15}, {"saturation", 1.2}},
        {{"brightness", -0.08}, {"contrast", 0.85}, {"saturation", 1.6}, {"gamma", 1.4}},
        {{"brightness", 0.02},
         {"contrast", 1.3},
         {"saturation", 0.7},
         {"gamma", 0.8},
         {"temperature", 4200}},
        {{"brightness", 0.15}, {"saturation", 1.4}, {"temperature", 12000}},
        // Exposure works in RGB: eq gets the frames back in the clip's own YUV.
        {{"exposure", 0.4}, {"brightness", 0.03}, {"saturation", 1.3}},
    };
    for (const Json& color : cases) {
        SCOPED_TRACE(toJsonText(color, 0));
        // 40 dB allows a mean squared error of 6.5, or about 2.5 levels out of 255 on average.
        EXPECT_GE(gradedAgreement(color), 40);
    }
}

TEST_F(GradeAgreementTest, ColourWheelsAgree) {
    // Tints, which pair an amount with a hue, are tried apart from lum, gamma and gain before they
    // are mixed. The last case adds primaries, highlights and a curve, so the wheels' place among
    // the other stages counts too.
    const Json cases[] = {
        {{"shadowsAmount", 1}, {"shadowsHue", 20}},
        {{"shadowsAmount", 0.5}, {"shadowsHue", 200}},
        {{"midsAmount", 1}, {"midsHue", 120}},
        {{"midsAmount", 0.25}, {"midsHue", 300}},
        {{"highsAmount", 1}, {"highsHue", 240}},
        {{"highsAmount", 0.5}, {"highsHue", 45}},
        {{"shadowsLum", 0.4}, {"highsGain", 0.8}},
        {{"midsGamma", 1.6}},
        {{"midsGamma", 0.6}, {"highsGain", 1.3}},
        {{"shadowsAmount", 0.6},
         {"shadowsHue", 210},
         {"midsAmount", 0.3},
         {"midsHue", 90},
         {"highsAmount", 0.7},
         {"highsHue", 30},
         {"shadowsLum", -0.2},
         {"midsGamma", 1.2},
         {"highsGain", 1.1}},
        {{"brightness", 0.04},
         {"contrast", 1.1},
         {"saturation", 1.3},
         {"temperature", 5200},
         {"midsAmount", 0.5},
         {"midsHue", 160},
         {"highlights", -0.3},
         {"masterCurve", {{0, 0.02}, {0.5, 0.55}, {1, 0.98}}}},
    };
    for (const Json& color : cases) {
        SCOPED_TRACE(toJsonText(color, 0));
        EXPECT_GE(gradedAgreement(color), 40);
    }
}

// The key's alpha as a picture shows it: the keyed card over black and over white.
struct KeyedAlpha {
    // Both arrays are indexed by y * W + x and come from the same alphaOf(), so any error in the
    // method bears on both sides alike.
    std::vector<double> preview;  // 0..1 per pixel
    std::vector<double> exported;
};

TEST_F(GradeAgreementTest, ChromaKeyAlphaAgreesOnTheTestCard) {
    // A pixel of colour c and alpha a shows a*c over black and a*c + (1 - a)*255 over white. The
    // difference is (1 - a)*255 whatever the colour, so a spread of 51 in each channel means an
    // alpha of 0.8.
    const auto alphaOf = [](const QByteArray& overBlack, const QByteArray& overWhite) {
        // Stays all zero when a render is missing; the render has recorded its failure by then.
        std::vector<double> alpha(std::size_t{W} * H, 0);
        if (overBlack.size() != overWhite.size() ||
            overBlack.size() != static_cast<qsizetype>(FRAME_BYTES))
            return alpha;
        for (std::size_t i = 0; i < alpha.size(); ++i) {
            double spread = 0;
            for (std::size_t c = 0; c < 3; ++c)
                spread += static_cast<unsigned char>(overWhite[i * 3 + c]) -
                          static_cast<unsigned char>(overBlack[i * 3 + c]);
            // Averaging the three channels evens out rounding and compression noise. The clamp
            // takes care of noise that pushes the result just below 0 or above 1.
            alpha[i] = std::clamp(1 - spread / 3 / 255, 0.0, 1.0);
        }
        return alpha;
    };
    // The empty object leaves the key at its defaults, and that is the one setting for which the
    // test also demands which patches vanish and which stay.
    const Json settings[] = {
        Json::object(),
        {{"similarity", 0.2}, {"blend", 0.25}},
        {{"similarity", 0.4}, {"blend", 0}},
        {{"color", "#40E060"}, {"similarity", 0.25}, {"blend", 0.5}},
    };
    for (const Json& params : settings) {
        SCOPED_TRACE(toJsonText(params, 0));
        const Json effects = Json::array({{{"type", "chroma"}, {"params", params}}});
        KeyedAlpha a;
        std::array<QByteArray, 2> preview;
        std::array<QByteArray, 2> exportedFrames;
        // Everything but the background is the same in both rounds: black at index 0, white at
        // index 1, the order alphaOf() expects.
        for (std::size_t g = 0; g < 2; ++g) {
            const TimelinePtr timeline = docOf({clipJson("bg", solid(g == 0 ? "black" : "white")),
                                                clipJson("k", card(), {{"effects", effects}})});
            preview[g] = previewed(timeline);
            exportedFrames[g] = exported(timeline);
        }
        a.preview = alphaOf(preview[0], preview[1]);
        a.exported = alphaOf(exportedFrames[0], exportedFrames[1]);
        for (int i = 0; i < test::KEY_CARD_PATCHES; ++i) {
            const test::KeyPatch& patch = test::KEY_CARD[i];
            SCOPED_TRACE(patch.what);
            double worst = 0;
            double previewMin = 1, previewMax = 0, exportMin = 1, exportMax = 0;
            // Leaves out 6 pixels on each side of the patch, where the reduced chroma of yuv420p
            // mixes neighbouring colours and the key's edge is soft.
            for (int y = test::keyPatchY(i) + 6; y < test::keyPatchY(i) + test::KEY_PATCH_SIDE - 6;
                 ++y)
                for (int x = test::keyPatchX(i) + 6;
                     x < test::keyPatchX(i) + test::KEY_PATCH_SIDE - 6; ++x) {
                    const std::size_t p = static_cast<std::size_t>(y) * W + x;
                    // Compares pixel by pixel, as equal averages could hide differences that
                    // cancel out.
                    worst = std::max(worst, std::abs(a.preview[p] - a.exported[p]));
                    previewMin = std::min(previewMin, a.preview[p]);
                    previewMax = std::max(previewMax, a.preview[p]);
                    exportMin = std::min(exportMin, a.exported[p]);
                    exportMax = std::max(exportMax, a.exported[p]);
                }
            std::printf("%-50s %-38s alpha preview %.3f export %.3f, worst %.1f/255\n",
                        toJsonText(params, 0).c_str(), patch.what, previewMin, exportMin,
                        worst * 255);
            // Alpha may differ by at most 8 of 255 levels, about 0.03, at the worst pixel.
            EXPECT_LE(worst * 255, 8);
            // Agreement is not enough here, since both sides could be wrong together. A green
            // patch is judged by its most opaque pixel and any other by its most transparent one,
            // so a single stray pixel fails; 247 is 255 - 8, the same tolerance from the other
            // end.
            if (params.empty()) {
                if (patch.kind == test::KeyPatch::GREEN) {
                    EXPECT_LE(previewMax * 255, 8) << "a green left visible in the preview";
                    EXPECT_LE(exportMax * 255, 8) << "a green left visible in the export";
                } else {
                    EXPECT_GE(previewMin * 255, 247) << "see-through in the preview";
                    EXPECT_GE(exportMin * 255, 247) << "see-through in the export";
                }
            }
        }
    }
}

}  // namespace
}  // namespace reelmint
