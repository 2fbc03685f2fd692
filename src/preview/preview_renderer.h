// The preview's GPU compositor: draws a Scene into an offscreen RGBA framebuffer at the
// project resolution, one textured quad per layer (placement, rotation clipped to its box,
// grade, tone ramp, effects, chroma key, transition masks), blended with straight alpha
// over non-linear values as the export's overlay composites. It keeps one texture per
// source key and encodes the current frame as a JPEG for the project thumbnail.
//
// The OpenGL context belongs to the thread that constructs the renderer (the preview
// worker's) and is used only there. The offscreen surface is made and destroyed on the GUI
// thread, as Qt requires, and handed in; it must outlive the renderer.
#pragma once

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "preview/scene.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLExtraFunctions;
class QSurfaceFormat;

namespace reelmint {

// The framebuffer as RGBA bytes, rows bottom-up.
struct FramePixels {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
};

// A linked program of `vertexSource` and `fragmentSource` in the current context. Throws
// "shader compile failed: <log>" or "program link failed: <log>".
unsigned linkShaderProgram(QOpenGLExtraFunctions& gl, std::string_view vertexSource,
                           std::string_view fragmentSource);

// The format the owner gives the offscreen surface before creating it.
QSurfaceFormat previewSurfaceFormat();

class PreviewRenderer {
public:
    // Throws "WebGL2 is not available in this environment" when no OpenGL 3.3 core context
    // can be made current on `surface`, and the shader errors of linkShaderProgram.
    explicit PreviewRenderer(QOffscreenSurface* surface);
    ~PreviewRenderer();
    PreviewRenderer(const PreviewRenderer&) = delete;
    PreviewRenderer& operator=(const PreviewRenderer&) = delete;

    bool hasTexture(const std::string& source) const;
    // Uploads an RGBA frame (rows `strideBytes` apart, top row first) under `source`: in
    // place when the size is unchanged, else into a new allocation. A frame larger than
    // the GPU's texture limit is scaled down to fit.
    void setTexture(const std::string& source, const std::uint8_t* rgba, int width, int height,
                    int strideBytes);
    void dropTextures(const std::function<bool(const std::string&)>& match);

    // Composites `scene` (layers already in drawing order). Throws for a scene size below 1
    // or above the framebuffer limit.
    void render(const Scene& scene);

    FramePixels readPixels();
    // The framebuffer as an RGBA8888 image, top row first; null before any render.
    QImage readImage();
    // JPEG bytes of the current frame, its longer side at most `maxEdge`. Throws "empty
    // framebuffer" before any render and "JPEG encoding failed" when the encoder fails.
    QByteArray captureJpeg(int maxEdge = 480, double quality = 0.72);

    void dispose();

    // The largest scene side the framebuffer takes.
    int maxSceneSide() const { return maxSide_; }

    struct Program;

private:
    struct Texture {
        unsigned id = 0;
        int width = 0;
        int height = 0;
    };

    bool makeCurrent();
    const Program& programFor(std::uint32_t features);
    void resizeTarget(int width, int height);
    void drawLayer(const Layer& layer, const Scene& scene);

    QOffscreenSurface* surface_;
    std::unique_ptr<QOpenGLContext> context_;
    QOpenGLExtraFunctions* gl_ = nullptr;
    std::map<std::string, Texture, std::less<>> textures_;
    std::map<std::uint32_t, std::unique_ptr<Program>> programs_;
    unsigned vao_ = 0;
    unsigned quad_ = 0;
    unsigned curveTexture_ = 0;
    unsigned tablesTexture_ = 0;
    unsigned framebuffer_ = 0;
    unsigned colorBuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
    int maxSide_ = 0;
    int maxTexture_ = 0;
    bool disposed_ = false;
};

}  // namespace reelmint
