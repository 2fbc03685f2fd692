/*
 * Draws small scenes with the real renderer and checks the pixels it reads back. The fixture makes
 * an offscreen surface and a renderer on it for each test. A test uploads textures under string
 * keys, builds layers that name those keys, renders, and then reads the frame or captures a JPEG.
 * Expected colours come from arithmetic written in the tests or from the CPU version of the chroma
 * key. Some tests call OpenGL directly and rely on the renderer's context being current on their
 * thread. The last test does the whole round on another thread.
 */
#include "preview/preview_renderer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QThread>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "preview/chroma_key.h"

namespace reelmint {
namespace {

using Colour = std::array<int, 3>;

// Returns the message of what the action throws. Success gives a text of its own, so it cannot be
// mistaken for an exception with an empty message.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

class PreviewRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        surface_ = std::make_unique<QOffscreenSurface>();
        surface_->setFormat(previewSurfaceFormat());
        surface_->create();
        renderer_ = std::make_unique<PreviewRenderer>(surface_.get());
    }
    void TearDown() override {
        // The renderer was given a bare pointer to the surface, so it has to go first.
        renderer_.reset();
        surface_.reset();
    }

    // A w x h texture of one colour.
    void flat(const std::string& key, Colour c, int alpha = 255, int w = 4, int h = 4) {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < w * h; ++i)
            for (int v : {c[0], c[1], c[2], alpha}) bytes.push_back(static_cast<std::uint8_t>(v));
        // The rows are tightly packed, so the stride is just the width times four bytes.
        renderer_->setTexture(key, bytes.data(), w, h, w * 4);
    }

    static Layer full(const std::string& key, double w, double h) {
        Layer layer;
        layer.source = key;
        layer.dst = {0, 0, w, h};
        // The clip box matches the destination, so nothing is cut off unless a test changes one of
        // them.
        layer.clipBox = layer.dst;
        return layer;
    }

    // The pixel at (x, y) counted from the top left.
    static Colour at(const FramePixels& frame, int x, int y) {
        // The rows of the frame start at the bottom, so y is turned over: in a frame 200 high, y =
        // 60 from the top is row 139.
        const std::size_t i =
            (static_cast<std::size_t>(frame.height - 1 - y) * frame.width + x) * 4;
        return {frame.rgba[i], frame.rgba[i + 1], frame.rgba[i + 2]};
    }

    Colour renderCentre(const Scene& scene) {
        renderer_->render(scene);
        return at(renderer_->readPixels(), scene.width / 2, scene.height / 2);
    }

    static void expectColour(Colour got, std::array<double, 3> want, double tolerance) {
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << i;
    }

    // Declared before the renderer, so it is also destroyed after it if TearDown does not run.
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<PreviewRenderer> renderer_;
};

TEST_F(PreviewRendererTest, BlendModesMixByAlpha) {
    flat("base", {100, 150, 200});
    flat("white", {255, 255, 255});
    flat("black", {0, 0, 0});
    flat("grey", {128, 128, 128});
    flat("green", {0, 255, 0});
    struct Case {
        const char* name;
        const char* top;
        std::string_view blend;
        double opacity;
        bool keyed;
        std::array<double, 3> want;
    };
    // Grey 128 as a fraction, about 0.502. Multiplied over the base it gives about 50, 75 and 100;
    // at half opacity the factor is 0.5 + 0.251, giving about 75, 113 and 150. Adding 128 to the
    // base gives 228, 278 and 328, of which the last two stop at 255.
    const double g = 128 / 255.0;
    const Case cases[] = {
        {"normal at half", "white", "normal", 0.5, false, {177.5, 202.5, 227.5}},
        {"overlay draws as normal", "white", "overlay", 0.5, false, {177.5, 202.5, 227.5}},
        {"multiply white", "white", "multiply", 1, false, {100, 150, 200}},
        {"multiply white at half", "white", "multiply", 0.5, false, {100, 150, 200}},
        {"multiply keyed out", "green", "multiply", 1, true, {100, 150, 200}},
        {"multiply grey", "grey", "multiply", 1, false, {100 * g, 150 * g, 200 * g}},
        {"multiply grey at half",
         "grey",
         "multiply",
         0.5,
         false,
         {100 * (0.5 + g / 2), 150 * (0.5 + g / 2), 200 * (0.5 + g / 2)}},
        {"screen black", "black", "screen", 1, false, {100, 150, 200}},
        {"screen black at half", "black", "screen", 0.5, false, {100, 150, 200}},
        {"screen keyed out", "green", "screen", 1, true, {100, 150, 200}},
        {"screen white at half", "white", "screen", 0.5, false, {177.5, 202.5, 227.5}},
        {"add grey", "grey", "add", 1, false, {228, 255, 255}},
        {"normal keyed out", "green", "normal", 1, true, {100, 150, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.width = 8;
        scene.height = 8;
        scene.layers.push_back(full("base", 8, 8));
        Layer top = full(c.top, 8, 8);
        top.blend = c.blend;
        top.opacity = c.opacity;
        // The third value is the key's similarity and the fourth its blend. The key colour stays
        // at its default, which has to remove pure green for the keyed rows to hold. A pixel keyed
        // out must leave the base as it was in every mode; a multiply that ignored alpha would
        // change it.
        if (c.keyed) top.fx.c = {0, 0, 0.3, 0};
        scene.layers.push_back(top);
        expectColour(renderCentre(scene), c.want, 1.5);
    }
}

TEST_F(PreviewRendererTest, GradeFollowsTheExport) {
    struct Case {
        const char* name;
        Colour in;
        Json color;
        std::array<double, 3> want;
        double tolerance;
    };
    // Exposure doubles per step: +1 takes 100, 60, 20 to 200, 120, 40, and +2 would take 100 to
    // 400, which stops at 255. White at 0.5 sends 128, just above half, to full. The red curve
    // ends at 0.5, so red 200 becomes 100 while green and blue keep their 200.
    const Case cases[] = {
        {"gamma 2 on grey 128", {128, 128, 128}, {{"gamma", 2}}, {189, 189, 189}, 1.5},
        {"levels in white 0.5 maps 0.5 to 1", {128, 128, 128}, {{"whites", 1}}, {255, 255, 255}, 1},
        {"tint 0.3 on grey 64", {64, 64, 64}, {{"tint", 0.3}}, {64, 118, 64}, 1.5},
        {"4000 K on grey 128", {128, 128, 128}, {{"temperature", 4000}}, {128, 103, 83}, 1.5},
        {"exposure +1", {100, 60, 20}, {{"exposure", 1}}, {200, 120, 40}, 1.5},
        {"exposure clamps", {100, 60, 20}, {{"exposure", 2}}, {255, 240, 80}, 1.5},
        // The clip's BT.709 luma; the export's eq puts both chroma planes at 127, not 128,
        // which leaves a faint green.
        {"saturation 0 leaves luma", {200, 100, 50}, {{"saturation", 0}}, {116, 118, 115}, 1.5},
        {"red curve to half, master unchanged",
         {200, 200, 200},
         {{"redCurve", {{0, 0}, {1, 0.5}}}},
         {100, 200, 200},
         1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flat("in", c.in);
        Scene scene;
        scene.width = 4;
        scene.height = 4;
        Layer layer = full("in", 4, 4);
        layer.grade = gradeOf(c.color);
        // With no ramp baked, layer.curve stays null and the layer is drawn without one.
        if (auto ramp = bakeCurves(c.color)) layer.curve = std::make_shared<CurveRamp>(*ramp);
        layer.tables = gradeTables(c.color);
        scene.layers.push_back(layer);
        expectColour(renderCentre(scene), c.want, c.tolerance);
    }
}

TEST_F(PreviewRendererTest, KeyMatchesTheCpuDistance) {
    const KeyChroma green = keyChromaOfCodes(42, 26);  // as the export keys green
    struct Case {
        Colour colour;
        double similarity;
        double blend;
    };
    // Close pairs with no blend, such as white at 0.36 and 0.38, put one colour on either side of
    // a hard edge. There a small difference between the shader's distance and the CPU's flips the
    // pixel between its full colour and black. Rows with a blend of 0.1 test the soft slope
    // instead.
    const Case cases[] = {
        {{255, 255, 255}, 0.36, 0},  {{255, 255, 255}, 0.38, 0}, {{255, 255, 255}, 0.3, 0.1},
        {{255, 165, 0}, 0.405, 0},   {{255, 165, 0}, 0.417, 0},  {{0, 0, 255}, 0.6, 0},
        {{0, 0, 255}, 0.61, 0},      {{0, 255, 0}, 0.01, 0},     {{128, 128, 128}, 0.3, 0.1},
        {{255, 255, 255}, 0.5, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.colour[0] << "," << c.colour[1] << "," << c.colour[2]
                                          << " at " << c.similarity);
        flat("patch", c.colour);
        Scene scene;
        scene.width = 4;
        scene.height = 4;
        Layer layer = full("patch", 4, 4);
        layer.fx.c = {0, 0, c.similarity, c.blend};
        layer.fx.key = green;
        scene.layers.push_back(layer);
        // The CPU function is the reference. The layer lies alone on black, so the pixel should be
        // its colour times this alpha.
        const double alpha =
            keyAlpha({c.colour[0] / 255.0, c.colour[1] / 255.0, c.colour[2] / 255.0}, green,
                     c.similarity, c.blend);
        expectColour(renderCentre(scene),
                     {c.colour[0] * alpha, c.colour[1] * alpha, c.colour[2] * alpha}, 2);
    }
}

TEST_F(PreviewRendererTest, RotationIsClippedToItsBox) {
    flat("white", {255, 255, 255});
    Scene scene;
    scene.width = 200;
    scene.height = 200;
    Layer layer;
    layer.source = "white";
    // The centre is (100, 100). A quarter turn makes the picture cover x 75 to 125 and y 50 to
    // 150, but the box does not turn with it and keeps only y 75 to 125. So (100, 60) is in the
    // picture but outside the box, and (60, 100) is in the box but outside the picture.
    layer.dst = {50, 75, 100, 50};  // a landscape box
    layer.clipBox = layer.dst;
    layer.rotate = std::numbers::pi / 2;
    scene.layers.push_back(layer);
    renderer_->render(scene);
    const FramePixels frame = renderer_->readPixels();
    EXPECT_EQ(at(frame, 100, 100), (Colour{255, 255, 255}));  // centre
    EXPECT_EQ(at(frame, 100, 60), (Colour{0, 0, 0}));         // turned out of the box
    EXPECT_EQ(at(frame, 100, 140), (Colour{0, 0, 0}));
    EXPECT_EQ(at(frame, 60, 100), (Colour{0, 0, 0}));  // in the box, not in the picture
}

TEST_F(PreviewRendererTest, TransitionMasks) {
    flat("white", {255, 255, 255});
    struct Case {
        std::string_view kind;
        double p;
        std::vector<std::pair<int, int>> columns;  // x, expected level
    };
    // At a quarter of the way, 50 of the 200 columns show: wipe-l lights them from the left edge,
    // so 20 is lit and 80 is not, and wipe-r from the right edge, so 180 is lit and 120 is not.
    const Case cases[] = {
        {"wipe-l", 0.25, {{20, 255}, {80, 0}, {180, 0}}},
        {"wipe-r", 0.25, {{20, 0}, {120, 0}, {180, 255}}},
        {"whip", 0.5, {{40, 255}, {160, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Scene scene;
        scene.width = 200;
        scene.height = 20;
        Layer layer = full("white", 200, 20);
        layer.transition = LayerTransition{c.kind, c.p};
        scene.layers.push_back(layer);
        renderer_->render(scene);
        const FramePixels frame = renderer_->readPixels();
        // The texture is white and the rest black, so the red channel alone tells them apart.
        for (const auto& [x, level] : c.columns) EXPECT_EQ(at(frame, x, 10)[0], level) << x;
    }
}

TEST_F(PreviewRendererTest, BlurRadiusIsInCanvasPixels) {
    // The same black-to-white edge from a small and a four times larger source, both drawn
    // 100 px wide: the blur must spread it equally on the canvas.
    const auto edge = [&](const std::string& key, int side) {
        std::vector<std::uint8_t> bytes;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // The edge lies at half the width in both sources, so both put it at x = 50 on the
                // canvas.
                const std::uint8_t v = x < side / 2 ? 0 : 255;
                bytes.insert(bytes.end(), {v, v, v, 255});
            }
        renderer_->setTexture(key, bytes.data(), side, side, side * 4);
    };
    edge("small", 100);
    edge("large", 400);
    std::vector<std::vector<int>> rows;
    for (const char* key : {"small", "large"}) {
        Scene scene;
        scene.width = 100;
        scene.height = 100;
        Layer layer = full(key, 100, 100);
        // The first value of fx.a is the blur radius. Measured in source pixels, the same 8 would
        // spread the larger picture only a quarter as far, since it is shrunk four times.
        layer.fx.a[0] = 8;
        scene.layers.push_back(layer);
        renderer_->render(scene);
        const FramePixels frame = renderer_->readPixels();
        std::vector<int> row;
        for (int x = 0; x < 100; ++x) row.push_back(at(frame, x, 50)[0]);
        rows.push_back(row);
    }
    // Without a blur, column 44 would be plain black in both rows and the comparison below would
    // pass without proving anything.
    EXPECT_GT(rows[0][44], 10);  // the small one is blurred 6 px from its edge
    for (int x = 0; x < 100; ++x) EXPECT_NEAR(rows[0][x], rows[1][x], 8) << x;
}

TEST_F(PreviewRendererTest, TexturesUploadInPlaceReallocateAndDrop) {
    Scene scene;
    scene.width = 4;
    scene.height = 4;
    scene.layers.push_back(full("a", 4, 4));
    EXPECT_FALSE(renderer_->hasTexture("a"));
    expectColour(renderCentre(scene), {0, 0, 0}, 0);  // not loaded yet: skipped

    // Rows 16 bytes apart for a 3-pixel width.
    std::vector<std::uint8_t> padded(16 * 2, 7);
    // Only 12 of the 16 bytes in a row are pixels and the rest stay at 7. If the stride were
    // ignored, the second row would start inside that filler, and the zero tolerance below would
    // show it.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                padded[static_cast<std::size_t>(y * 16 + x * 4 + c)] = c == 3 ? 255 : 90;
    renderer_->setTexture("a", padded.data(), 3, 2, 16);
    EXPECT_TRUE(renderer_->hasTexture("a"));
    expectColour(renderCentre(scene), {90, 90, 90}, 0);
    flat("a", {10, 20, 30}, 255, 3, 2);  // same size: in place
    expectColour(renderCentre(scene), {10, 20, 30}, 0);
    // A different size cannot reuse the old storage, yet the key must go on working with the new
    // picture.
    flat("a", {40, 50, 60}, 255, 8, 8);  // new size
    expectColour(renderCentre(scene), {40, 50, 60}, 0);

    flat("caption:1", {1, 1, 1});
    flat("caption:2", {1, 1, 1});
    // The predicate picks by key, so both captions go and "a", which does not match, has to stay.
    renderer_->dropTextures([](const std::string& key) { return key.starts_with("caption:"); });
    EXPECT_FALSE(renderer_->hasTexture("caption:1"));
    EXPECT_FALSE(renderer_->hasTexture("caption:2"));
    EXPECT_TRUE(renderer_->hasTexture("a"));

    // A still wider than the texture limit is drawn smaller, not black.
    GLint limit = 0;
    // The renderer made its context current on this thread, so the real limit of the machine can
    // be asked for here.
    QOpenGLContext::currentContext()->functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    // Two pixels over the limit in width and only two rows high, which keeps the upload small. The
    // picture is one flat colour, so shrinking it should not change the result by more than
    // rounding.
    flat("wide", {200, 100, 50}, 255, limit + 2, 2);
    scene.layers = {full("wide", 4, 4)};
    expectColour(renderCentre(scene), {200, 100, 50}, 1);
}

TEST_F(PreviewRendererTest, SceneSizeLimits) {
    const auto sized = [](int w, int h) {
        Scene scene;
        scene.width = w;
        scene.height = h;
        return scene;
    };
    EXPECT_EQ(errorOf([&] { renderer_->render(sized(0, 100)); }),
              fmt::format("scene size 0x100 is outside 1..{} pixels", renderer_->maxSceneSide()));
    // The limit itself is allowed, so one more is the first size refused; the message names the
    // limit, which is over - 1.
    const int over = renderer_->maxSceneSide() + 1;
    EXPECT_EQ(errorOf([&] { renderer_->render(sized(10, over)); }),
              fmt::format("scene size 10x{} is outside 1..{} pixels", over, over - 1));
    // The smallest size allowed, drawn after two refusals, so an error must leave the renderer
    // usable.
    EXPECT_EQ(errorOf([&] { renderer_->render(sized(1, 1)); }), "(no error)");
}

TEST_F(PreviewRendererTest, JpegCapture) {
    // This has to come before the first render, while there is no picture to capture.
    EXPECT_EQ(errorOf([&] { renderer_->captureJpeg(); }), "empty framebuffer");
    struct Case {
        int w;
        int h;
        int maxEdge;
        int wantW;
        int wantH;
    };
    // The longer side is brought down to maxEdge: 480 / 1920 is a quarter, so 1080 becomes 270. A
    // 320 x 240 frame already fits in 480 and is not enlarged. Shrinking 1000 x 3 to a width of
    // 100 would leave a height of 0.3, which is held at 1.
    const Case cases[] = {
        {1080, 1920, 480, 270, 480}, {320, 240, 480, 320, 240}, {1000, 3, 100, 100, 1}};
    flat("red", {255, 0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        Scene scene;
        scene.width = c.w;
        scene.height = c.h;
        scene.layers.push_back(full("red", c.w, c.h));
        renderer_->render(scene);
        const QImage image = QImage::fromData(renderer_->captureJpeg(c.maxEdge), "JPEG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), c.wantW);
        EXPECT_EQ(image.height(), c.wantH);
        // JPEG is lossy, so pure red comes back only approximately.
        EXPECT_GT(qRed(image.pixel(0, 0)), 230);
        EXPECT_LT(qGreen(image.pixel(0, 0)), 25);
    }
}

TEST_F(PreviewRendererTest, ShaderTexts) {
    // Valid because the fixture's renderer already has its context current; the programs below are
    // built outside the renderer.
    QOpenGLExtraFunctions& gl = *QOpenGLContext::currentContext()->extraFunctions();
    const char* vertex = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    // Puts both shared shader texts into one program and calls functions from them, so a name
    // defined twice, a missing function or a wrong argument type fails the build.
    const std::string keyUser =
        "#version 330 core\n" + KEY_GLSL + YUV_GLSL +
        "out vec4 o;\nvoid main() { o = vec4(tovel_rgb(tovel_codes(vec3(1.0))), "
        "tovel_key_dist(vec3(1.0), vec2(-0.29, -0.37))); }\n";
    std::string error;
    try {
        // Only a clean build matters here, so the program is deleted at once without drawing.
        gl.glDeleteProgram(linkShaderProgram(gl, vertex, keyUser));
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "");
    const std::string broken = errorOf(
        [&] { linkShaderProgram(gl, vertex, "#version 330 core\nvoid main() { nonsense; }\n"); });
    EXPECT_TRUE(broken.starts_with("shader compile failed: ")) << broken;
    // Something must follow the prefix, so that a failure says what is wrong with the shader.
    EXPECT_GT(broken.size(), std::string("shader compile failed: ").size());
}

TEST_F(PreviewRendererTest, EveryFeatureCompilesAndDraws) {
    flat("in", {120, 130, 140});
    Scene scene;
    scene.width = 16;
    scene.height = 16;
    Layer layer = full("in", 16, 16);
    // Sets many grade controls together, so their shader code runs in one draw. Only errors are
    // checked here; the earlier tests compare the colours.
    const Json color = {{"exposure", 0.2},      {"contrast", 1.1},
                        {"shadowsAmount", 0.3}, {"highsGain", 1.1},
                        {"midsGamma", 0.9},     {"temperature", 5000},
                        {"tint", 0.1},          {"blacks", 0.1},
                        {"highlights", 0.2},    {"masterCurve", {{0, 0}, {1, 1}}}};
    layer.grade = gradeOf(color);
    // Taken without a check, because the masterCurve above has to produce a ramp.
    layer.curve = std::make_shared<CurveRamp>(*bakeCurves(color));
    layer.tables = gradeTables(color);
    layer.fx.a = {2, 0.5, 0.2, 0.4};
    layer.fx.b = {0.3, -1, 0.2, 0.2};
    layer.fx.c = {3, 1, 0.1, 0.05};
    layer.transition = LayerTransition{"whip", 1};
    // Overlay is left out since it draws as normal, which the blend test checks.
    for (std::string_view blend : {"normal", "multiply", "screen", "add"}) {
        layer.blend = blend;
        scene.layers = {layer};
        EXPECT_EQ(errorOf([&] { renderer_->render(scene); }), "(no error)") << blend;
    }
}

TEST(PreviewRendererThread, ContextLivesOnTheWorkerThread) {
    QOffscreenSurface surface;  // made on the GUI thread
    surface.setFormat(previewSurfaceFormat());
    surface.create();
    std::string error;
    Colour got{};
    // The renderer is built, used and destroyed inside this function, because an OpenGL context
    // can be current on only one thread at a time. Exceptions are caught here too: one leaving the
    // thread's function would end the program rather than fail the test.
    QThread* worker = QThread::create([&] {
        try {
            PreviewRenderer renderer(&surface);
            const std::array<std::uint8_t, 4> pixel{10, 200, 30, 255};
            renderer.setTexture("p", pixel.data(), 1, 1, 4);
            Scene scene;
            scene.width = 2;
            scene.height = 2;
            Layer layer;
            layer.source = "p";
            layer.dst = layer.clipBox = {0, 0, 2, 2};
            scene.layers.push_back(layer);
            renderer.render(scene);
            const FramePixels frame = renderer.readPixels();
            // Reading the first pixel is enough, since the layer fills the frame with one colour
            // and the row order makes no difference.
            got = {frame.rgba[0], frame.rgba[1], frame.rgba[2]};
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    worker->start();
    // After this the thread has finished, so error and got can be read without a lock and the
    // QThread can be deleted.
    worker->wait();
    delete worker;
    EXPECT_EQ(error, "");
    EXPECT_EQ(got, (Colour{10, 200, 30}));
}

}  // namespace
}  // namespace reelmint
