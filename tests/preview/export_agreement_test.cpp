// The preview compositor against the export: the same timeline rendered by the export's
// ffmpeg graph and drawn by the compositor from the same source frames must look alike,
// away from layer edges where the two resample differently.
#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "preview/preview_renderer.h"
#include "preview/scene.h"
#include "support/media_fixture.h"
#include "support/source_tree.h"
#include "timeline/render/ffmpeg_run.h"
#include "timeline/render/render_command.h"

namespace reelmint {
namespace {

// The fixtures are made at the canvas size too, so a layer without scaling maps pixel for pixel
// and a difference comes from the compositing, not from resampling.
constexpr int W = 320;
constexpr int H = 180;
constexpr int FPS = 30;
// Must match the literal d=2 in fixtures(): 2 seconds at 30 frames a second make 60 frames.
constexpr int FRAMES = 60;
// The product starts from a size_t, so it and the frame offsets built on it are not computed in
// int. One frame is 320 * 180 * 3 = 172800 bytes.
constexpr std::size_t FRAME_BYTES = std::size_t{W} * H * 3;

// Two smooth moving pictures and a frame of key test patches (white, orange, blue, skin)
// on pure green, each decoded once to rgb24 frames.
struct Fixture {
    // Serves both as the clip's media_ref and as the key by which previewed() finds the frames of
    // a layer's source.
    std::string path;
    // Packed back to back without padding or header, so frame n starts at FRAME_BYTES * n and the
    // size divided by FRAME_BYTES gives the count.
    QByteArray rgb;  // FRAMES frames
};

// Lets ffmpeg write raw frames to its standard output ("-"), which is collected in `out`; with
// rawvideo there is no container to parse.
QByteArray decodeAll(const std::string& path) {
    QByteArray out;
    std::string error;
    test::runProgram("ffmpeg",
                     {"-v", "error", "-i", QString::fromStdString(path), "-f", "rawvideo",
                      "-pix_fmt", "rgb24", "-"},
                     ".", &error, &out);
    return out;
}

// Encoding and decoding happen once per process, at the first call. The map does not change
// afterwards, so previewed() may hold pointers to its entries.
const std::map<std::string, Fixture>& fixtures() {
    static const std::map<std::string, Fixture> made = [] {
        const std::string size = "s=" + std::to_string(W) + "x" + std::to_string(H);
        const std::string rate = ":r=" + std::to_string(FPS) + ":d=2";
        // Fixed seeds make the gradients repeatable, and their slow speed keeps neighbouring
        // frames alike. The patches start from a green source, and each comma adds a drawbox that
        // paints over it.
        const std::vector<std::pair<std::string, std::string>> sources = {
            {"warm", "gradients=" + size + rate + ":c0=0xc04020:c1=0xf0d070:seed=1:speed=0.01"},
            {"cool", "gradients=" + size + rate + ":c0=0x2050a0:c1=0x60c0b0:seed=2:speed=0.01"},
            {"patches", "color=c=0x00ff00:" + size + rate +
                            ",drawbox=x=20:y=40:w=60:h=100:c=0xffffff:t=fill"
                            ",drawbox=x=100:y=40:w=60:h=100:c=0xffa500:t=fill"
                            ",drawbox=x=180:y=40:w=60:h=100:c=0x0000ff:t=fill"
                            ",drawbox=x=260:y=40:w=40:h=100:c=0xe0ac69:t=fill"},
        };
        std::map<std::string, Fixture> out;
        for (const auto& [name, graph] : sources) {
            Fixture f;
            // The patches keep full chroma resolution (yuv444p), because halved chroma would bleed
            // the green into the patch borders before any keying takes place.
            f.path =
                test::testMedia().make("agree-" + name + ".mp4",
                                       {"-f", "lavfi", "-i", graph, "-c:v", "libx264", "-crf", "10",
                                        "-pix_fmt", name == "patches" ? "yuv444p" : "yuv420p"});
            // Decodes the encoded file rather than the generator graph, so the preview starts from
            // the same compression losses that the export reads.
            f.rgb = decodeAll(f.path);
            out.emplace(name, std::move(f));
        }
        return out;
    }();
    return made;
}

Json clipOf(const std::string& id, const std::string& fixture, int in, int out,
            Json extra = Json::object()) {
    Json clip = {{"id", id},       {"kind", "video"},   {"media_ref", fixtures().at(fixture).path},
                 {"source_in", 0}, {"timeline_in", in}, {"timeline_out", out}};
    // Keys in `extra` replace the defaults above as well as adding to them; cut() depends on this
    // to turn source_in from 0 into 30.
    clip.update(extra);
    return clip;
}

Json trackOf(const std::string& id, Json clips, double z) {
    return {{"id", id}, {"kind", "video"}, {"z", z}, {"clips", std::move(clips)}};
}

// With "units" set to "frames", times such as timeline_out are frame numbers at FPS, not seconds.
TimelinePtr docOf(Json tracks) {
    return Timeline::fromJson({{"canvas", {{"width", W}, {"height", H}, {"fps", FPS}}},
                               {"units", "frames"},
                               {"tracks", std::move(tracks)}});
}

// A warm picture under a cool one whose clip carries `top`.
TimelinePtr overWarm(Json top) {
    // Both clips last the whole timeline, and the higher z puts the cool one on top, so warm shows
    // wherever `top` shrinks, crops or fades it.
    return docOf(
        Json::array({trackOf("a", Json::array({clipOf("a", "warm", 0, FRAMES)}), 0),
                     trackOf("b", Json::array({clipOf("b", "cool", 0, FRAMES, top)}), 1)}));
}

// Warm cut to cool at frame 30 with `kind` over `duration` frames.
TimelinePtr cut(const std::string& kind, int duration) {
    // Starting 30 frames into the source leaves cool material before the cut, just as warm has 30
    // unused frames after it. A transition that spans the cut needs both.
    Json b = clipOf("b", "cool", 30, FRAMES, {{"source_in", 30}});
    b["transition_in"] = {{"kind", kind}, {"duration", duration}};
    return docOf(Json::array({trackOf("v", Json::array({clipOf("a", "warm", 0, 30), b}), 0)}));
}

// The export's frame `frame` (quality "high"), as rgb24.
QByteArray exported(const TimelinePtr& timeline, int frame) {
    // The directory goes away with this object, so the output has to be read into memory before
    // returning.
    QTemporaryDir dir;
    ExportOptions options;
    options.quality = "high";
    const RenderPlan plan =
        buildRenderCommand(timeline, dir.filePath("out.mp4").toStdString(), options);
    std::string error;
    // A failed run is recorded here and gives an empty array, whose size then differs from the
    // preview's; callers must check sizes before they index.
    if (!test::runPlan(plan, dir, test::planArgs(plan, {}), &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    const QByteArray all =
        test::decodeOutput(plan, dir, {"-f", "rawvideo", "-pix_fmt", "rgb24"}, &error);
    // Frame numbers start at 0, so frame 30 needs 31 whole frames, or 5356800 bytes.
    if (all.size() < static_cast<qsizetype>(FRAME_BYTES * (frame + 1))) {
        ADD_FAILURE() << "export gave " << all.size() / FRAME_BYTES << " frames: " << error;
        return {};
    }
    return all.mid(static_cast<qsizetype>(FRAME_BYTES * frame), FRAME_BYTES);
}

// True when (x, y) lies within `margin` pixels of an edge of one of the scene's layers or
// of its clip box, measured in the layer's own (turned) frame.
bool nearEdge(const Scene& scene, double x, double y, double margin) {
    // Turns the offset from the rectangle's centre back by `angle` (radians), so the test can use
    // upright edges. At a quarter turn, a point 10 below the centre gets lx = 10 and ly = 0.
    const auto near = [&](const Rect& r, double angle) {
        const double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
        const double dx = x - cx, dy = y - cy;
        const double lx = std::cos(angle) * dx + std::sin(angle) * dy;
        const double ly = -std::sin(angle) * dx + std::cos(angle) * dy;
        // Distance to the nearer of the two side edges: with a width of 192, lx = 94 gives |94 -
        // 96| = 2, which is within a margin of 3.
        const double ex = std::abs(std::abs(lx) - r.w / 2);
        const double ey = std::abs(std::abs(ly) - r.h / 2);
        // The second half of each condition limits the band to the edge's own length; without it,
        // the edge's extension across the canvas would be masked too.
        return (ex < margin && std::abs(ly) < r.h / 2 + margin) ||
               (ey < margin && std::abs(lx) < r.w / 2 + margin);
    };
    for (const Layer& layer : scene.layers) {
        if (layer.solid) continue;
        // The clip box is tested at angle 0 because it stays upright when the layer turns. For a
        // layer that fills the canvas, a margin of 3 masks the outermost three pixels on each
        // side.
        if (near(layer.dst, layer.rotate) || near(layer.clipBox, 0)) return true;
    }
    return false;
}

// The defaults stand for a failed comparison: a PSNR of 0 misses the tests' lower bounds, even
// though a worst of 0 would pass by itself.
struct Agreement {
    // In dB over the whole frame, layer edges included, unlike the two fields below.
    double psnr = 0;
    int worst = 0;        // largest channel difference off the edges
    double within12 = 0;  // share of off-edge pixels with every channel within 12
};

class ExportAgreementTest : public ::testing::Test {
protected:
    void SetUp() override {
        surface_ = std::make_unique<QOffscreenSurface>();
        // The format has to be set before create(), since it is what the surface is created with.
        surface_->setFormat(previewSurfaceFormat());
        surface_->create();
        renderer_ = std::make_unique<PreviewRenderer>(surface_.get());
    }
    void TearDown() override {
        // The renderer was given a raw pointer to the surface, so it has to go first.
        renderer_.reset();
        surface_.reset();
    }

    // The compositor's frame at `frame`, fed each layer's source frame as RGBA; rows top first.
    QByteArray previewed(const TimelinePtr& timeline, int frame, Scene* sceneOut) {
        std::map<std::string, AssetDims, std::less<>> dims;
        for (const auto& [name, f] : fixtures()) dims[f.path] = {W, H};
        SceneCache cache;
        // Dividing by a double keeps the fraction: frame 25 becomes 0.833 s, where integer
        // division would give 0.
        const Scene scene = buildScene(cache, timeline, frame / double(FPS), dims);
        for (const Layer& layer : scene.layers) {
            if (layer.solid) continue;
            const Fixture* source = nullptr;
            for (const auto& [name, f] : fixtures())
                if (f.path == layer.source) source = &f;
            if (source == nullptr) {
                ADD_FAILURE() << "unknown source " << layer.source;
                continue;
            }
            // Rounds rather than truncates, so a product of 24.9999 picks frame 25 and not 24. The
            // clamp holds times outside the source on its first or last frame.
            const int index = std::clamp(static_cast<int>(std::lround(layer.sourceTime * FPS)), 0,
                                         static_cast<int>(source->rgb.size() / FRAME_BYTES) - 1);
            const auto* rgb = reinterpret_cast<const std::uint8_t*>(source->rgb.constData()) +
                              FRAME_BYTES * index;
            // The texture is uploaded with four bytes a pixel, so each rgb24 triple gets an alpha
            // of 255, which leaves transparency to the compositor alone.
            std::vector<std::uint8_t> rgba(std::size_t{W} * H * 4);
            for (std::size_t i = 0; i < std::size_t{W} * H; ++i) {
                std::copy_n(rgb + i * 3, 3, rgba.begin() + i * 4);
                rgba[i * 4 + 3] = 255;
            }
            renderer_->setTexture(layer.source, rgba.data(), W, H, W * 4);
        }
        renderer_->render(scene);
        const FramePixels pixels = renderer_->readPixels();
        QByteArray out(static_cast<qsizetype>(FRAME_BYTES), 0);
        // The rows read back run from the bottom up, so output row 0 takes row 179. Alpha is
        // dropped to match the export's rgb24 layout.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c)
                    out[(y * W + x) * 3 + c] = static_cast<char>(
                        pixels.rgba[(static_cast<std::size_t>(H - 1 - y) * W + x) * 4 + c]);
        *sceneOut = scene;
        return out;
    }

    // Renders the frame both ways and measures twice: PSNR over all pixels, then the worst
    // difference and the share within 12 over the pixels nearEdge() leaves.
    Agreement compare(const TimelinePtr& timeline, int frame) {
        Scene scene;
        const QByteArray preview = previewed(timeline, frame, &scene);
        const QByteArray expected = exported(timeline, frame);
        Agreement a;
        // An export that failed has already been reported and is empty here; returning now avoids
        // reading past its end.
        if (expected.size() != preview.size()) return a;
        double squared = 0;
        long off = 0, good = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int worst = 0;
                for (int c = 0; c < 3; ++c) {
                    const int i = (y * W + x) * 3 + c;
                    // QByteArray holds char, which may be signed; without the casts a level of 200
                    // could read as -56 and distort the difference.
                    const int d = std::abs(static_cast<unsigned char>(preview[i]) -
                                           static_cast<unsigned char>(expected[i]));
                    // Summed before the edge check below, so pixels near an edge still count
                    // towards PSNR.
                    squared += double(d) * d;
                    worst = std::max(worst, d);
                }
                // Half a pixel is added because layer rectangles are measured from pixel corners,
                // while a pixel's colour belongs to its centre.
                if (nearEdge(scene, x + 0.5, y + 0.5, 3)) continue;
                ++off;
                if (worst <= 12) ++good;
                a.worst = std::max(a.worst, worst);
            }
        const double mse = squared / (double(W) * H * 3);
        // Identical frames would divide by zero, so they get 99 dB. For scale, a mean squared
        // error of 10.3 gives 38 dB.
        a.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
        // If the margins cover the whole picture there is nothing to judge, and the share counts
        // as full.
        a.within12 = off == 0 ? 1 : double(good) / off;
        return a;
    }

    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<PreviewRenderer> renderer_;
};

TEST_F(ExportAgreementTest, LayoutBlendsTransitionsAndGrades) {
    const Json centred = {{"scale", 0.6}};  // 192 x 108 at (64, 36)
    const Json shifted = {{"scale", 0.6}, {"position", {{"x", 0.4}, {"y", 0.4}}}};
    struct Case {
        const char* name;
        TimelinePtr timeline;
        int frame;
    };
    // The graded layer fills just the middle 60 % of each side, so warm pixels around it also show
    // whether the grade stays off the layer below.
    const auto graded = [&](Json color) {
        return overWarm({{"transform", centred}, {"color", color}});
    };
    // The dips are sampled five frames before and five after the cut at 30, so one case catches
    // the outgoing picture and the other the incoming one.
    const Case cases[] = {
        {"opacity", overWarm({{"opacity", 0.6}}), 30},
        {"scale", overWarm({{"transform", centred}}), 30},
        {"scale and position", overWarm({{"transform", shifted}}), 30},
        {"crop, flip and contain",
         overWarm({{"crop", {{"left", 0.25}, {"right", 0.25}}},
                   {"flip", {{"h", true}}},
                   {"fit", "contain"}}),
         30},
        {"multiply", overWarm({{"blend", "multiply"}}), 30},
        {"screen", overWarm({{"blend", "screen"}}), 30},
        {"add", overWarm({{"blend", "add"}}), 30},
        {"multiply at 0.5", overWarm({{"blend", "multiply"}, {"opacity", 0.5}}), 30},
        {"screen at 0.5", overWarm({{"blend", "screen"}, {"opacity", 0.5}}), 30},
        {"crossfade midpoint", cut("crossfade", 10), 30},
        {"dip to black", cut("dip-to-black", 20), 25},
        {"dip to white", cut("dip-to-white", 20), 35},
        {"exposure", graded({{"exposure", 0.5}}), 30},
        {"brightness", graded({{"brightness", 0.1}}), 30},
        {"contrast", graded({{"contrast", 1.3}}), 30},
        {"saturation", graded({{"saturation", 0.4}}), 30},
        {"gamma", graded({{"gamma", 1.5}}), 30},
        {"temperature", graded({{"temperature", 4500}}), 30},
        {"tint", graded({{"tint", 0.3}}), 30},
        {"levels", graded({{"blacks", 0.1}, {"whites", -0.1}}), 30},
        {"highlights and shadows", graded({{"highlights", -0.3}, {"shadows", 0.3}}), 30},
        {"curves",
         graded(
             {{"masterCurve", {{0, 0}, {0.5, 0.6}, {1, 1}}}, {"redCurve", {{0, 0.1}, {1, 0.9}}}}),
         30},
        {"every knob",
         graded({{"exposure", 0.3},
                 {"brightness", 0.05},
                 {"contrast", 1.2},
                 {"saturation", 1.3},
                 {"gamma", 1.2},
                 {"temperature", 5000},
                 {"tint", -0.2},
                 {"blacks", 0.05},
                 {"whites", -0.05},
                 {"highlights", -0.2},
                 {"shadows", 0.2},
                 {"masterCurve", {{0, 0}, {0.5, 0.55}, {1, 1}}}}),
         30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Agreement a = compare(c.timeline, c.frame);
        std::printf("%-24s PSNR %.1f dB, worst %d\n", c.name, a.psnr, a.worst);
        // The two bounds cover different faults. A single channel off by 255 still leaves about 52
        // dB, so the mean alone would miss it; the worst difference catches it.
        EXPECT_GE(a.psnr, 38);
        EXPECT_LE(a.worst, 24);
    }
}

TEST_F(ExportAgreementTest, RotationAgreesOffItsEdges) {
    const Agreement a = compare(overWarm({{"rotate", 30}, {"transform", {{"scale", 0.6}}}}), 30);
    std::printf("rotation 30: PSNR %.1f dB, %.2f %% within 12\n", a.psnr, a.within12 * 100);
    // Turned edges are resampled differently and PSNR includes them, hence a lower bound than for
    // upright layers.
    EXPECT_GE(a.psnr, 28);
    // Off the edges, at most 5 pixels in 1000 may have a channel that differs by more than 12.
    EXPECT_GE(a.within12, 0.995);
}

TEST_F(ExportAgreementTest, KeyedPatchesAgree) {
    struct Case {
        double similarity;
        double blend;
    };
    // Away from 0.5, where every grey sits, so that white is clearly kept or keyed.
    const Case cases[] = {{0.3, 0}, {0.3, 0.1}, {0.55, 0}, {0.55, 0.1}};
    // Repeats the x and w of the drawbox calls in fixtures(), in the same order; the rows 40 to
    // 139 used below come from there too. Change them together.
    const int patchLeft[] = {20, 100, 180, 260};
    const int patchWidth[] = {60, 60, 60, 40};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "similarity " << c.similarity << ", blend " << c.blend);
        const Json chroma = Json::array(
            {{{"type", "chroma"},
              {"params",
               {{"color", "#00FF00"}, {"similarity", c.similarity}, {"blend", c.blend}}}}});
        // The warm picture lies under the patches, so a difference in the key's alpha shows up as
        // a difference in colour.
        const TimelinePtr timeline = docOf(Json::array(
            {trackOf("a", Json::array({clipOf("a", "warm", 0, FRAMES)}), 0),
             trackOf("k", Json::array({clipOf("k", "patches", 0, FRAMES, {{"effects", chroma}})}),
                     1)}));
        Scene scene;
        const QByteArray preview = previewed(timeline, 30, &scene);
        const QByteArray expected = exported(timeline, 30);
        // Has to stop the test here, since the loops below index both arrays without a bounds
        // check.
        ASSERT_EQ(preview.size(), expected.size());
        for (int p = 0; p < 4; ++p) {
            int worst = 0;
            // Stays 4 pixels inside each patch, away from borders where the key mixes with the
            // green: patch 0 is compared over columns 24 to 75 and rows 44 to 135.
            for (int y = 40 + 4; y < 140 - 4; ++y)
                for (int x = patchLeft[p] + 4; x < patchLeft[p] + patchWidth[p] - 4; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        const int i = (y * W + x) * 3 + ch;
                        worst = std::max(worst, std::abs(static_cast<unsigned char>(preview[i]) -
                                                         static_cast<unsigned char>(expected[i])));
                    }
            std::printf("key %.1f/%.1f patch %d: worst %d\n", c.similarity, c.blend, p, worst);
            EXPECT_LE(worst, 12) << "patch " << p;
        }
    }
}

}  // namespace
}  // namespace reelmint
