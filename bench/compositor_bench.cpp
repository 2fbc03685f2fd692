// The preview compositor on the software rasteriser of a virtual display (run under
// xvfb-run): four full-canvas 1080p layers drawn by a bare pass-through program (the floor),
// by the compositor with no look and with a full look, and one 1080p frame upload.
#include <benchmark/benchmark.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_once.h"
#include "offscreen_surface.h"
#include "preview/preview_renderer.h"

namespace {

// Frames, scene and the floor's render target all share this size, so each layer covers every
// pixel once and the floor and the compositor fill the same area.
constexpr int W = 1920;
constexpr int H = 1080;

// A smooth frame, different per layer.
std::vector<std::uint8_t> gradient(int seed) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint8_t* p = &bytes[(static_cast<std::size_t>(y) * W + x) * 4];
            // The added 200 leaves room for the seed's shift: at seed 3 the right edge gives (1919
            // + 120) * 255 / 2120 = 245, still within a byte. Blue wraps at 256 instead.
            p[0] = static_cast<std::uint8_t>((x + seed * 40) * 255 / (W + 200));
            p[1] = static_cast<std::uint8_t>((y + seed * 30) * 255 / (H + 200));
            p[2] = static_cast<std::uint8_t>(((x + y) / 2 + seed * 50) % 256);
            p[3] = 255;
        }
    return bytes;
}

// A surface, a renderer and `layers` uploaded frames; nullptr fields when there is no
// OpenGL here.
struct Bench {
    // The renderer is built on a raw pointer to this surface, so the surface has to outlive it.
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<reelmint::PreviewRenderer> renderer;
    std::string error;

    // Failure does not throw: it leaves `renderer` null and the reason in `error`, so callers test
    // `renderer` before anything else. With 0 layers it uploads nothing and serves to set up
    // OpenGL for floorSeconds.
    explicit Bench(int layers) {
        surface = reelmint::bench::previewSurface(error);
        if (!surface) return;
        try {
            renderer = std::make_unique<reelmint::PreviewRenderer>(surface.get());
        } catch (const std::exception& e) {
            error = e.what();
            return;
        }
        for (int i = 0; i < layers; ++i) {
            const std::vector<std::uint8_t> frame = gradient(i);
            // The names match Layer::source in sceneOf, which is how a layer finds its frame. The
            // frame lives for this round only, so the call must be done with its bytes when it
            // returns.
            renderer->setTexture("layer" + std::to_string(i), frame.data(), W, H, W * 4);
        }
    }
    ~Bench() {
        // Released in this order because the renderer holds a pointer to the surface.
        renderer.reset();
        surface.reset();
    }
};

// Waits until the queued OpenGL work is done; without it a timing could cover little more than
// issuing the commands. It needs a current context, which the callers have from their Bench.
void finish() {
    QOpenGLContext::currentContext()->functions()->glFinish();
}

reelmint::Scene sceneOf(int layers, bool look) {
    reelmint::Scene scene;
    scene.width = W;
    scene.height = H;
    const reelmint::Json color = {
        {"exposure", 0.2},    {"contrast", 1.1},
        {"saturation", 1.2},  {"temperature", 5200},
        {"tint", 0.1},        {"blacks", 0.05},
        {"highlights", -0.2}, {"masterCurve", {{0, 0.05}, {0.5, 0.55}, {1, 1}}}};
    for (int i = 0; i < layers; ++i) {
        reelmint::Layer layer;
        layer.source = "layer" + std::to_string(i);
        layer.kind = "video";
        layer.dst = {0, 0, W, H};
        layer.clipBox = layer.dst;
        // Every layer after the first is translucent, so none of them fully hides what it is drawn
        // over and blending has real work to do.
        layer.opacity = i == 0 ? 1 : 0.6;
        if (look) {
            layer.grade = reelmint::gradeOf(color);
            // The baked result is dereferenced directly, which relies on `color` holding a curve
            // to bake, here masterCurve. Each layer gets a ramp object of its own.
            layer.curve = std::make_shared<reelmint::CurveRamp>(*reelmint::bakeCurves(color));
            layer.fx.c = {0, 0, 0.3, 0.1};
            layer.fx.a[3] = 0.4;
        }
        scene.layers.push_back(layer);
    }
    return scene;
}

// Seconds per frame of `layers` full-canvas quads drawn by a program that only samples.
double floorSeconds(int layers) {
    // Uses whatever context is current and makes none itself, so a Bench with a renderer must
    // exist before this is called.
    QOpenGLExtraFunctions& gl = *QOpenGLContext::currentContext()->extraFunctions();
    // Positions run from 0 to 1 and double as texture coordinates; the vertex shader stretches
    // them to clip space, so (0, 0) lands at (-1, -1) and (1, 1) at (1, 1).
    const GLuint program = reelmint::linkShaderProgram(
        gl,
        "#version 330 core\nlayout(location = 0) in vec2 a_pos;\nout vec2 v_uv;\n"
        "void main() { v_uv = a_pos; gl_Position = vec4(a_pos * 2.0 - 1.0, 0.0, 1.0); }\n",
        "#version 330 core\nin vec2 v_uv;\nout vec4 o;\nuniform sampler2D u_tex;\n"
        "void main() { o = texture(u_tex, v_uv); }\n");
    GLuint fbo = 0;
    GLuint rbo = 0;
    GLuint vao = 0;
    GLuint quad = 0;
    std::vector<GLuint> textures(static_cast<std::size_t>(layers));
    gl.glGenFramebuffers(1, &fbo);
    gl.glGenRenderbuffers(1, &rbo);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, rbo);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, W, H);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
    // Two triangles of three x, y pairs each, together covering the unit square.
    constexpr std::array<float, 12> QUAD = {0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
    gl.glGenVertexArrays(1, &vao);
    gl.glBindVertexArray(vao);
    gl.glGenBuffers(1, &quad);
    gl.glBindBuffer(GL_ARRAY_BUFFER, quad);
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof(QUAD), QUAD.data(), GL_STATIC_DRAW);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.glGenTextures(layers, textures.data());
    for (int i = 0; i < layers; ++i) {
        const std::vector<std::uint8_t> frame = gradient(i);
        gl.glBindTexture(GL_TEXTURE_2D, textures[static_cast<std::size_t>(i)]);
        // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this
        // the texture would be incomplete and would not sample its picture.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        frame.data());
    }
    gl.glUseProgram(program);
    gl.glViewport(0, 0, W, H);
    // The frames are opaque, so the last one drawn wins, but blending stays on so the floor
    // includes its cost.
    gl.glEnable(GL_BLEND);
    gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    const auto draw = [&] {
        gl.glClear(GL_COLOR_BUFFER_BIT);
        for (GLuint texture : textures) {
            gl.glBindTexture(GL_TEXTURE_2D, texture);
            gl.glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        gl.glFinish();
    };
    // An untimed first draw, so work the driver puts off until first use stays out of the mean.
    draw();
    const int rounds = reelmint::bench::sized(20, 2);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) draw();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The objects go, but the viewport and blend settings stay as set above. compositeWith renders
    // again after this call, so the renderer cannot count on finding its earlier state.
    gl.glDeleteTextures(layers, textures.data());
    gl.glDeleteBuffers(1, &quad);
    gl.glDeleteVertexArrays(1, &vao);
    gl.glDeleteRenderbuffers(1, &rbo);
    gl.glDeleteFramebuffers(1, &fbo);
    gl.glDeleteProgram(program);
    return took.count() / rounds;
}

void BM_CompositeFloor(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    Bench bench(0);
    if (!bench.renderer) {
        state.SkipWithError(bench.error.c_str());
        return;
    }
    // Each iteration builds and frees all of the floor's objects, but reports only the mean draw
    // time that floorSeconds returns.
    for (auto _ : state) state.SetIterationTime(floorSeconds(layers));
}
BENCHMARK(BM_CompositeFloor)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void compositeWith(benchmark::State& state, bool look) {
    const int layers = static_cast<int>(state.range(0));
    Bench bench(layers);
    if (!bench.renderer) {
        state.SkipWithError(bench.error.c_str());
        return;
    }
    const reelmint::Scene scene = sceneOf(layers, look);
    bench.renderer->render(scene);  // builds the programs this look needs
    // Drains the warm-up frame, so none of its work runs into the floor's timing.
    finish();
    const double floor = floorSeconds(layers);
    double total = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bench.renderer->render(scene);
        finish();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        total += took.count();
        ++frames;
    }
    state.counters["floor_ms"] = floor * 1000;
    // Mean frame time over the floor: 12 ms against a floor of 4 ms gives 3. With no frames timed
    // it is 0.
    state.counters["floor_ratio"] = frames > 0 ? total / static_cast<double>(frames) / floor : 0;
}

void BM_CompositeFrame(benchmark::State& state) {
    compositeWith(state, false);
}
BENCHMARK(BM_CompositeFrame)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CompositeFrameLook(benchmark::State& state) {
    compositeWith(state, true);
}
BENCHMARK(BM_CompositeFrameLook)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UploadFrame(benchmark::State& state) {
    Bench bench(1);
    if (!bench.renderer) {
        state.SkipWithError(bench.error.c_str());
        return;
    }
    // Made once outside the loop, and with a seed other than that of the frame Bench put in
    // layer0.
    const std::vector<std::uint8_t> frame = gradient(7);
    for (auto _ : state) {
        // The same name and size each round, so this times replacing an existing layer's frame,
        // with finish() waiting for the upload to complete.
        bench.renderer->setTexture("layer0", frame.data(), W, H, W * 4);
        finish();
    }
}
BENCHMARK(BM_UploadFrame)->Arg(1080)->Unit(benchmark::kMillisecond);

}  // namespace
