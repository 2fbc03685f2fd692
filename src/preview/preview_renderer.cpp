/*
 * Composites a scene's layers with OpenGL into an offscreen framebuffer and reads the picture back
 * as raw pixels, an image or a JPEG. Frames are first uploaded under their source name; render()
 * then clears the target and draws the layers in list order, one quad each, blended over what is
 * already there. A layer's settings become a bit mask, and each mask gets its own shader program,
 * built on first use and cached. Uploading, drawing and reading make the context current first,
 * and the private helpers count on that. After dispose() the GL objects are gone and making the
 * context current throws.
 */
#include "preview/preview_renderer.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "lib/numbers.h"
#include "preview/chroma_key.h"

namespace reelmint {
namespace {

constexpr const char* NO_GL = "WebGL2 is not available in this environment";

// Each feature a layer may need compiles into its own program text: a software rasteriser
// runs both sides of a uniform branch, so one program with every effect behind flags costs
// every layer the price of all of them.
enum Feature : std::uint32_t {
    SOLID = 1u << 0,
    BLUR = 1u << 1,
    MOTION = 1u << 2,
    EXPOSURE = 1u << 3,
    EQ = 1u << 4,
    WB = 1u << 5,
    TINT = 1u << 6,
    LEVELS = 1u << 7,
    CURVE = 1u << 8,
    SHARPEN = 1u << 9,
    CLARITY = 1u << 10,
    DEHAZE = 1u << 11,
    GLOW = 1u << 12,
    GRAIN = 1u << 13,
    VIGNETTE = 1u << 14,
    KEY = 1u << 15,
    WIPE_L = 1u << 16,
    WIPE_R = 1u << 17,
    WHIP = 1u << 18,
    MULTIPLY = 1u << 19,
    SCREEN = 1u << 20,
    WHEELS = 1u << 21,
    MIDS_GAMMA = 1u << 22,
};

// Index i names bit i of Feature, so a new feature needs its name at the matching place: GLOW is 1
// << 12 and "GLOW" stands at index 12. fragmentSource() writes these names as the #define lines
// the shader body tests.
constexpr std::array<const char*, 23> FEATURE_NAMES = {
    "SOLID",  "BLUR",    "MOTION",  "EXPOSURE", "EQ",     "WB",     "TINT",      "LEVELS",
    "CURVE",  "SHARPEN", "CLARITY", "DEHAZE",   "GLOW",   "GRAIN",  "VIGNETTE",  "KEY",
    "WIPE_L", "WIPE_R",  "WHIP",    "MULTIPLY", "SCREEN", "WHEELS", "MIDS_GAMMA"};

// Places the unit quad in canvas pixels, turns it about its centre and maps it to clip space,
// flipping y because the canvas counts down from the top. On a 1920x1080 canvas a full-size quad's
// corner (0, 0) lands at (-1, 1), the top left. v_quad keeps the unrotated corner, so wipes and
// the vignette follow the layer's own box.
constexpr const char* VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform vec2 u_canvas;
uniform vec4 u_dst;
uniform vec4 u_src;
uniform float u_rotate;
out vec2 v_uv;
out vec2 v_quad;
void main() {
    vec2 p = u_dst.xy + a_pos * u_dst.zw;
    vec2 c = u_dst.xy + 0.5 * u_dst.zw;
    vec2 d = p - c;
    float cs = cos(u_rotate);
    float sn = sin(u_rotate);
    p = c + vec2(cs * d.x - sn * d.y, sn * d.x + cs * d.y);
    gl_Position = vec4(p.x / u_canvas.x * 2.0 - 1.0, 1.0 - p.y / u_canvas.y * 2.0, 0.0, 1.0);
    v_uv = u_src.xy + a_pos * u_src.zw;
    v_quad = a_pos;
}
)";

// The grade follows the export's filters in their order: exposure; eq through its code
// tables (luma and chroma codes in limited range, rounded as the frame holds them); the
// temperature's gains on 8-bit values, truncated; tint as the midtone green push; levels;
// the colour wheels and their luminance curve through their channel tables; the mids'
// gamma eq; the tone ramp.
constexpr const char* FRAGMENT_BODY = R"(
in vec2 v_uv;
in vec2 v_quad;
out vec4 o_color;
uniform sampler2D u_tex;
uniform sampler2D u_curve;
uniform sampler2D u_tables;
uniform vec2 u_texelStep;
uniform float u_opacity;
uniform float u_exposure;
uniform vec3 u_wb;
uniform float u_tint;
uniform vec4 u_levels;
uniform float u_progress;
uniform vec3 u_solid;
uniform vec4 u_fx1;
uniform vec4 u_fx2;
uniform vec4 u_fx3;
uniform vec2 u_key;
uniform float u_time;

const vec3 LUMA = vec3(0.299, 0.587, 0.114);

vec3 ringBlur(vec2 uv, float radius, vec2 aspect) {
    vec3 centre = texture(u_tex, uv).rgb;
    if (radius <= 0.05) return centre;
    vec2 t = radius * u_texelStep * aspect;
    vec3 sum = centre * 2.0;
    for (int k = 0; k < 8; ++k) {
        float a = float(k) * 0.78539816;
        vec2 d = vec2(cos(a), sin(a)) * t;
        sum += texture(u_tex, uv + d * 0.5).rgb * 0.5;
        sum += texture(u_tex, uv + d).rgb * (1.0 / 3.0);
    }
    return sum / (2.0 + 8.0 * (0.5 + 1.0 / 3.0));
}

float hash(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

// A code table entry (0..255) of row `row`.
vec4 tableAt(int code, int row) {
    return texelFetch(u_tables, ivec2(code, row), 0) * 255.0;
}

// A colour through an eq row: its luma and chroma codes, rounded, mapped and turned back.
vec3 eqThrough(vec3 c, int row) {
    ivec3 k = ivec3(clamp(floor(tovel_codes(c) + 0.5), 0.0, 255.0));
    vec3 codes = vec3(tableAt(k.x, row).r, tableAt(k.y, row).g, tableAt(k.z, row).g);
    return clamp(tovel_rgb(codes), 0.0, 1.0);
}

float rampAt(float v, int channel) {
    vec4 r = texture(u_curve, vec2((255.0 * v + 0.5) / 256.0, 0.5));
    return channel == 0 ? r.r : channel == 1 ? r.g : channel == 2 ? r.b : r.a;
}

void main() {
#ifdef SOLID
    vec3 c = u_solid;
    float alpha = u_opacity;
#else
    vec4 s = texture(u_tex, v_uv);
    vec3 c = s.rgb;
#ifdef BLUR
    c = ringBlur(v_uv, u_fx1.x + u_fx3.y, vec2(1.0));
#endif
#ifdef MOTION
    c = ringBlur(v_uv, u_fx3.x, vec2(1.0, 0.15));
#endif
    c = max(c, vec3(0.0));
#ifdef EXPOSURE
    c = clamp(c * exp2(u_exposure), 0.0, 1.0);
#endif
#ifdef EQ
    c = eqThrough(c, 0);
#endif
#ifdef WB
    c = floor(floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5) * u_wb) / 255.0;
#endif
#ifdef TINT
    {
        float l = max(max(c.r, c.g), c.b) + min(min(c.r, c.g), c.b);
        float m = u_tint * clamp((l - 0.333) * 4.0 + 0.5, 0.0, 1.0) *
                  clamp((1.0 - l - 0.333) * 4.0 + 0.5, 0.0, 1.0) * 0.7;
        c.g = clamp(c.g + m, 0.0, 1.0);
    }
#endif
#ifdef LEVELS
    c = clamp((c - u_levels.x) / max(0.0001, u_levels.y - u_levels.x), 0.0, 1.0) *
            (u_levels.w - u_levels.z) + u_levels.z;
#endif
#ifdef WHEELS
    {
        ivec3 k = ivec3(floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5));
        c = vec3(tableAt(k.r, 1).r, tableAt(k.g, 1).g, tableAt(k.b, 1).b) / 255.0;
    }
#endif
#ifdef MIDS_GAMMA
    c = eqThrough(c, 2);
#endif
#ifdef CURVE
    c = vec3(rampAt(c.r, 0), rampAt(c.g, 1), rampAt(c.b, 2));
    c = vec3(rampAt(c.r, 3), rampAt(c.g, 3), rampAt(c.b, 3));
#endif
#ifdef SHARPEN
    c = clamp(c + (c - ringBlur(v_uv, 2.0, vec2(1.0))) * u_fx1.y, 0.0, 1.0);
#endif
#ifdef CLARITY
    c = clamp(c + (c - ringBlur(v_uv, 8.0, vec2(1.0))) * u_fx2.z * 1.5, 0.0, 1.0);
#endif
#ifdef DEHAZE
    c = clamp((c - 0.5) * (1.0 + 0.3 * u_fx2.w) + 0.5, 0.0, 1.0);
    c = clamp(mix(vec3(dot(LUMA, c)), c, 1.0 + 0.2 * u_fx2.w), 0.0, 1.0);
#endif
#ifdef GLOW
    {
        vec3 bloom = ringBlur(v_uv, 14.0 * min(1.0, u_fx2.x + 0.2), vec2(1.0));
        float o = u_fx2.y >= 0.0 ? u_fx2.y : min(0.6, 0.2 + 0.35 * u_fx2.x);
        c = clamp(c + bloom * u_fx2.x * o, 0.0, 1.0);
    }
#endif
#ifdef GRAIN
    {
        float n = hash(v_uv * vec2(textureSize(u_tex, 0)) + fract(u_time) * 137.0) - 0.5;
        c = clamp(c + n * u_fx1.z * 0.5, 0.0, 1.0);
    }
#endif
#ifdef VIGNETTE
    c *= 1.0 - u_fx1.w * smoothstep(0.35, 1.0, length(v_quad - 0.5) * 1.41421356);
#endif
    float alpha = s.a * u_opacity;
#ifdef KEY
    {
        float d = tovel_key_dist(c, u_key);
        alpha *= u_fx3.w > 0.0001 ? clamp((d - u_fx3.z) / u_fx3.w, 0.0, 1.0)
                                  : (d > u_fx3.z ? 1.0 : 0.0);
    }
#endif
#endif
#ifdef WIPE_L
    if (v_quad.x > u_progress) discard;
#endif
#ifdef WIPE_R
    if (v_quad.x < 1.0 - u_progress) discard;
#endif
#ifdef WHIP
    alpha *= smoothstep(v_quad.x - 0.12, v_quad.x, u_progress);
#endif
    // Multiply and screen are mixed by alpha as the export blends them:
    // dst (1 - a) + blend(dst, c) a.
#if defined(MULTIPLY)
    o_color = vec4(mix(vec3(1.0), c, alpha), alpha);
#elif defined(SCREEN)
    o_color = vec4(c * alpha, alpha);
#else
    o_color = vec4(c, alpha);
#endif
}
)";

// Must stay in the same order as the Uniform enum below, which indexes both this list and
// Program::at; U_FX1 is 15 and so is "u_fx1".
constexpr std::array<const char*, 20> UNIFORMS = {
    "u_canvas",    "u_dst",     "u_src",      "u_rotate", "u_tex",  "u_curve",  "u_tables",
    "u_texelStep", "u_opacity", "u_exposure", "u_wb",     "u_tint", "u_levels", "u_progress",
    "u_solid",     "u_fx1",     "u_fx2",      "u_fx3",    "u_key",  "u_time"};
enum Uniform : std::size_t {
    U_CANVAS,
    U_DST,
    U_SRC,
    U_ROTATE,
    U_TEX,
    U_CURVE,
    U_TABLES,
    U_TEXEL_STEP,
    U_OPACITY,
    U_EXPOSURE,
    U_WB,
    U_TINT,
    U_LEVELS,
    U_PROGRESS,
    U_SOLID,
    U_FX1,
    U_FX2,
    U_FX3,
    U_KEY,
    U_TIME,
};

// GLSL wants #version ahead of everything else, and the defines must precede the body that tests
// them. The two helper texts come before the body because it calls tovel_ functions it does not
// define. BLUR | KEY (2 + 32768 = 32770) yields two define lines.
std::string fragmentSource(std::uint32_t features) {
    std::string out = "#version 330 core\n";
    for (std::size_t i = 0; i < FEATURE_NAMES.size(); ++i)
        if (features & (1u << i)) out += fmt::format("#define {}\n", FEATURE_NAMES[i]);
    out += KEY_GLSL;
    out += YUV_GLSL;
    out += FRAGMENT_BODY;
    return out;
}

// Picks the shader code a layer needs. Neutral settings set no bit, so a plain textured layer
// gives 0, the pass-through program. A solid layer skips grade and effects but still takes its
// transition and blend bits.
std::uint32_t featuresOf(const Layer& layer) {
    std::uint32_t f = 0;
    if (layer.solid) {
        f |= SOLID;
    } else {
        const Grade& g = layer.grade;
        const Fx& fx = layer.fx;
        // The two radii are summed here as in the shader, and 0.05 is the radius at or below which
        // ringBlur returns the pixel unchanged. Radii of 0.03 and 0.03 make 0.06 and turn the blur
        // on.
        if (fx.a[0] + fx.c[1] > 0.05) f |= BLUR;
        if (fx.c[0] > 0.05) f |= MOTION;
        if (g.exposure != 0) f |= EXPOSURE;
        if (layer.tables && layer.tables->eq) f |= EQ;
        if (layer.tables && layer.tables->wheels) f |= WHEELS;
        if (layer.tables && layer.tables->midsGamma) f |= MIDS_GAMMA;
        if (g.wb != std::array<double, 3>{1, 1, 1}) f |= WB;
        if (g.tint != 0) f |= TINT;
        if (g.levels != std::array<double, 4>{0, 1, 0, 1}) f |= LEVELS;
        if (layer.curve) f |= CURVE;
        if (fx.a[1] > 0.001) f |= SHARPEN;
        // Clarity and dehaze work in both directions, so their size is tested; sharpen, glow,
        // grain and vignette count only above zero.
        if (std::abs(fx.b[2]) > 0.001) f |= CLARITY;
        if (std::abs(fx.b[3]) > 0.001) f |= DEHAZE;
        if (fx.b[0] > 0.001) f |= GLOW;
        if (fx.a[2] > 0.001) f |= GRAIN;
        if (fx.a[3] > 0.001) f |= VIGNETTE;
        // Zero is a valid key distance, so a negative value is what marks a layer without a key.
        if (fx.c[2] >= 0) f |= KEY;
    }
    if (layer.transition) {
        if (layer.transition->kind == "wipe-l") f |= WIPE_L;
        if (layer.transition->kind == "wipe-r") f |= WIPE_R;
        if (layer.transition->kind == "whip") f |= WHIP;
    }
    // These two need the shader to prepare the colour for the blend function that drawLayer()
    // sets. "add" needs no bit, as the blend function does all of it.
    if (layer.blend == "multiply") f |= MULTIPLY;
    if (layer.blend == "screen") f |= SCREEN;
    return f;
}

// The reported length includes the terminating null while `written` does not: a log of "error"
// gives 6 and 5. At least one byte is allocated, and the final resize trims the string, to empty
// when there is no log.
std::string infoLog(QOpenGLExtraFunctions& gl, GLuint object, bool program) {
    GLint length = 0;
    if (program) {
        gl.glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        gl.glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    if (program) {
        gl.glGetProgramInfoLog(object, length, &written, log.data());
    } else {
        gl.glGetShaderInfoLog(object, length, &written, log.data());
    }
    log.resize(static_cast<std::size_t>(std::max(written, 0)));
    return log;
}

// Passes the length explicitly because a string_view need not end in a null. On failure the log is
// read before the shader is deleted, then thrown.
GLuint compileShader(QOpenGLExtraFunctions& gl, GLenum stage, std::string_view source) {
    const GLuint shader = gl.glCreateShader(stage);
    const char* text = source.data();
    const auto length = static_cast<GLint>(source.size());
    gl.glShaderSource(shader, 1, &text, &length);
    gl.glCompileShader(shader);
    GLint ok = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        const std::string log = infoLog(gl, shader, false);
        gl.glDeleteShader(shader);
        throw std::runtime_error("shader compile failed: " + log);
    }
    return shader;
}

// A bound texture sampled linearly, clamped at its edges.
GLuint newTexture(QOpenGLExtraFunctions& gl) {
    GLuint id = 0;
    gl.glGenTextures(1, &id);
    // Binds on whichever texture unit is active, replacing what was bound there, so callers select
    // the unit first.
    gl.glBindTexture(GL_TEXTURE_2D, id);
    // The default minifying filter expects mipmaps. These textures have none and would count as
    // incomplete with it.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Blur taps reach past the picture's edge; clamping repeats the border pixel there instead of
    // wrapping round to the opposite side.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return id;
}

}  // namespace

// `at` is indexed by Uniform. A uniform that the program's features leave out has location -1,
// which GL ignores when it is set.
struct PreviewRenderer::Program {
    GLuint id = 0;
    std::array<GLint, UNIFORMS.size()> at{};
};

// Needs a current context. The caller owns the returned program; when compiling or linking fails,
// the objects made here are deleted before the exception leaves.
unsigned linkShaderProgram(QOpenGLExtraFunctions& gl, std::string_view vertexSource,
                           std::string_view fragmentSource) {
    const GLuint vertex = compileShader(gl, GL_VERTEX_SHADER, vertexSource);
    GLuint fragment = 0;
    try {
        fragment = compileShader(gl, GL_FRAGMENT_SHADER, fragmentSource);
    } catch (...) {
        gl.glDeleteShader(vertex);
        throw;
    }
    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    gl.glLinkProgram(program);
    // A shader deleted while attached is only marked, and goes when the program does. The program
    // keeps working, and on the failure path nothing else has to be released.
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    GLint ok = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        const std::string log = infoLog(gl, program, true);
        gl.glDeleteProgram(program);
        throw std::runtime_error("program link failed: " + log);
    }
    return program;
}

// Used for both the offscreen surface and the context, which must have compatible formats. Version
// 3.3 matches the shaders' #version 330. The surface needs no alpha of its own because drawing
// goes to the renderer's framebuffer.
QSurfaceFormat previewSurfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(0);
    return format;
}

// Throws when no usable context can be had or the first program does not build. The destructor
// does not run after such a throw; context_ is destroyed as a member, and GL objects made so far
// go with it.
PreviewRenderer::PreviewRenderer(QOffscreenSurface* surface)
    : surface_(surface), context_(std::make_unique<QOpenGLContext>()) {
    context_->setFormat(previewSurfaceFormat());
    // The order matters: each test needs the ones before it to have passed.
    if (surface_ == nullptr || !surface_->isValid() || !context_->create() ||
        !context_->makeCurrent(surface_)) {
        throw std::runtime_error(NO_GL);
    }
    const QSurfaceFormat got = context_->format();
    // The requested format is only a wish, so what the driver gave is checked. The pair compares
    // major version first: 4.1 passes, 3.2 does not.
    if (context_->isOpenGLES() || got.version() < qMakePair(3, 3)) {
        context_->doneCurrent();
        throw std::runtime_error(NO_GL);
    }
    gl_ = context_->extraFunctions();
    QOpenGLExtraFunctions& gl = *gl_;

    GLint maxTexture = 0;
    GLint maxRenderbuffer = 0;
    std::array<GLint, 2> viewport{};
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    gl.glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    gl.glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport.data());
    maxTexture_ = maxTexture;
    // A target must fit both the renderbuffer and the viewport limits. With 16384 for the first
    // and 8192x8192 for the second, the longest side allowed is 8192.
    maxSide_ = std::min({maxRenderbuffer, viewport[0], viewport[1]});

    // The pass-through program now, so a driver that cannot build the shaders fails here.
    programFor(0);

    // Two triangles covering the unit square: (0,0) (1,0) (0,1) and (0,1) (1,0) (1,1). The vertex
    // shader scales it to each layer's box, so this buffer never changes.
    constexpr std::array<float, 12> QUAD = {0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
    gl.glGenVertexArrays(1, &vao_);
    // Bound before the attribute setup, because it records that setup; render() then only has to
    // bind this one object.
    gl.glBindVertexArray(vao_);
    gl.glGenBuffers(1, &quad_);
    gl.glBindBuffer(GL_ARRAY_BUFFER, quad_);
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof(QUAD), QUAD.data(), GL_STATIC_DRAW);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);

    // Storage only, one texel for each 8-bit level; drawLayer() fills it before each draw that
    // uses a curve.
    curveTexture_ = newTexture(gl);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Read entry by entry (texelFetch), never filtered.
    tablesTexture_ = newTexture(gl);
    // The shader reads row 0 for the eq, row 1 for the colour wheels and row 2 for the mids'
    // gamma.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, GradeTables::ROWS, 0, GL_RGBA,
                    GL_UNSIGNED_BYTE, nullptr);
}

PreviewRenderer::~PreviewRenderer() {
    dispose();
}

// Returns true or throws, never false. It skips the switch when the context is already current on
// this thread.
bool PreviewRenderer::makeCurrent() {
    if (disposed_) throw std::runtime_error("renderer disposed");
    if (QOpenGLContext::currentContext() == context_.get()) return true;
    if (!context_->makeCurrent(surface_)) throw std::runtime_error(NO_GL);
    return true;
}

// The context must be current. The first layer with a new mask pays for compiling and linking;
// later ones find the program here. If building throws, nothing is cached and the next call tries
// again.
const PreviewRenderer::Program& PreviewRenderer::programFor(std::uint32_t features) {
    if (const auto it = programs_.find(features); it != programs_.end()) return *it->second;
    auto program = std::make_unique<Program>();
    program->id = linkShaderProgram(*gl_, VERTEX_SHADER, fragmentSource(features));
    for (std::size_t i = 0; i < UNIFORMS.size(); ++i)
        program->at[i] = gl_->glGetUniformLocation(program->id, UNIFORMS[i]);
    // Sampler units can be set only on the program in use, and the program remembers them, so once
    // is enough. The numbers must match the units drawLayer() activates: 0 picture, 1 curve, 2
    // tables.
    gl_->glUseProgram(program->id);
    gl_->glUniform1i(program->at[U_TEX], 0);
    gl_->glUniform1i(program->at[U_CURVE], 1);
    gl_->glUniform1i(program->at[U_TABLES], 2);
    return *programs_.emplace(features, std::move(program)).first->second;
}

bool PreviewRenderer::hasTexture(const std::string& source) const {
    return textures_.contains(source);
}

// Takes RGBA rows, top row first, that may have padding: a frame 100 wide needs a stride of at
// least 400. `rgba` may be redirected to `scaled` or `packed`, so both must live until the upload
// is done.
void PreviewRenderer::setTexture(const std::string& source, const std::uint8_t* rgba, int width,
                                 int height, int strideBytes) {
    if (rgba == nullptr || width < 1 || height < 1 || strideBytes < width * 4)
        throw std::invalid_argument(
            fmt::format("bad frame {}x{} stride {}", width, height, strideBytes));
    makeCurrent();
    QOpenGLExtraFunctions& gl = *gl_;
    QImage scaled;
    if (width > maxTexture_ || height > maxTexture_) {
        // Too large for one texture: drawn smaller rather than not at all.
        const QImage frame(rgba, width, height, strideBytes, QImage::Format_RGBA8888);
        // Shrinks into the limit with the proportions kept: with a limit of 16384, 20000x5000
        // becomes 16384x4096. Layers address textures in fractions of their size, so they draw the
        // smaller one without any change.
        scaled = frame.scaled(std::min(width, maxTexture_), std::min(height, maxTexture_),
                              Qt::KeepAspectRatio, Qt::SmoothTransformation);
        rgba = scaled.constBits();
        width = scaled.width();
        height = scaled.height();
        strideBytes = static_cast<int>(scaled.bytesPerLine());
    }
    std::vector<std::uint8_t> packed;
    // GL takes the row length in whole pixels of 4 bytes. A stride such as 14 for a width of 3
    // cannot be given that way, so the rows are copied together at 12 bytes each.
    if (strideBytes % 4 != 0) {
        packed.resize(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            std::copy_n(rgba + static_cast<std::ptrdiff_t>(y) * strideBytes, width * 4,
                        packed.data() + static_cast<std::ptrdiff_t>(y) * width * 4);
        rgba = packed.data();
        strideBytes = width * 4;
    }

    auto it = textures_.find(source);
    if (it == textures_.end()) {
        gl.glActiveTexture(GL_TEXTURE0);
        // The 0x0 size matches no frame, so the first upload takes the branch that allocates
        // storage.
        it = textures_.emplace(source, Texture{newTexture(gl), 0, 0}).first;
    }
    Texture& texture = it->second;
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, texture.id);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Lets GL step over row padding by itself: a stride of 448 bytes is 112 pixels, whatever the
    // width.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, strideBytes / 4);
    // A frame of the same size, the usual case in a playing video, overwrites the existing storage
    // instead of allocating it anew.
    if (texture.width == width && texture.height == height) {
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    } else {
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        rgba);
        texture.width = width;
        texture.height = height;
    }
    // The row length belongs to the context, not the texture. Left set, it would make the tables
    // upload in drawLayer() read its rows from wrong offsets.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// render() skips layers whose source was dropped until setTexture() supplies it again.
void PreviewRenderer::dropTextures(const std::function<bool(const std::string&)>& match) {
    makeCurrent();
    for (auto it = textures_.begin(); it != textures_.end();) {
        if (match(it->first)) {
            gl_->glDeleteTextures(1, &it->second.id);
            // erase() returns the next entry, so the loop advances only in the other branch.
            it = textures_.erase(it);
        } else {
            ++it;
        }
    }
}

// Needs a current context. The framebuffer and renderbuffer are made once and only their storage
// changes; its contents are undefined until render() clears it.
void PreviewRenderer::resizeTarget(int width, int height) {
    QOpenGLExtraFunctions& gl = *gl_;
    if (framebuffer_ == 0) {
        gl.glGenFramebuffers(1, &framebuffer_);
        gl.glGenRenderbuffers(1, &colorBuffer_);
    }
    gl.glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                 colorBuffer_);
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // A zero size makes the next render() set the target up again and makes reads return empty
        // until then.
        width_ = height_ = 0;
        throw std::runtime_error(fmt::format("framebuffer {}x{} incomplete", width, height));
    }
    width_ = width;
    height_ = height;
}

void PreviewRenderer::render(const Scene& scene) {
    if (scene.width < 1 || scene.height < 1 || scene.width > maxSide_ || scene.height > maxSide_) {
        throw std::runtime_error(fmt::format("scene size {}x{} is outside 1..{} pixels",
                                             scene.width, scene.height, maxSide_));
    }
    makeCurrent();
    QOpenGLExtraFunctions& gl = *gl_;
    if (scene.width != width_ || scene.height != height_) resizeTarget(scene.width, scene.height);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl.glViewport(0, 0, width_, height_);
    // Clearing obeys the scissor box. A draw that threw after a rotated layer enabled it would
    // otherwise leave part of the old picture uncleared.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glEnable(GL_BLEND);
    gl.glBindVertexArray(vao_);
    for (const Layer& layer : scene.layers) {
        if (!layer.solid && !textures_.contains(layer.source)) continue;  // still loading
        if (layer.rotate != 0) {
            // The export rotates within the box's own frame: what turns out of it is cut.
            const Rect& box = layer.clipBox;
            gl.glEnable(GL_SCISSOR_TEST);
            // The scissor box counts from the bottom while the layout counts from the top: with a
            // height of 1080, a box at y 100 and 300 high starts at 680. Negative sizes are raised
            // to 0 because GL rejects them.
            gl.glScissor(static_cast<GLint>(jsRound(box.x)),
                         static_cast<GLint>(jsRound(height_ - box.y - box.h)),
                         static_cast<GLsizei>(std::max(0.0, jsRound(box.w))),
                         static_cast<GLsizei>(std::max(0.0, jsRound(box.h))));
        } else {
            gl.glDisable(GL_SCISSOR_TEST);
        }
        drawLayer(layer, scene);
    }
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Sets every uniform on every draw, since layers with the same mask share a program and it keeps
// the previous layer's values. Those the program lacks are ignored by GL.
void PreviewRenderer::drawLayer(const Layer& layer, const Scene& scene) {
    QOpenGLExtraFunctions& gl = *gl_;
    const Program& program = programFor(featuresOf(layer));
    const auto& at = program.at;
    const auto f = [](double x) { return static_cast<GLfloat>(x); };
    gl.glUseProgram(program.id);
    gl.glUniform2f(at[U_CANVAS], f(scene.width), f(scene.height));
    gl.glUniform4f(at[U_DST], f(layer.dst.x), f(layer.dst.y), f(layer.dst.w), f(layer.dst.h));
    gl.glUniform4f(at[U_SRC], f(layer.src.x), f(layer.src.y), f(layer.src.w), f(layer.src.h));
    gl.glUniform1f(at[U_ROTATE], f(layer.rotate));
    // Blur radii are canvas pixels, as the export blurs after scaling.
    gl.glUniform2f(at[U_TEXEL_STEP], f(layer.dst.w > 0 ? std::abs(layer.src.w) / layer.dst.w : 0),
                   f(layer.dst.h > 0 ? std::abs(layer.src.h) / layer.dst.h : 0));
    gl.glUniform1f(at[U_OPACITY], f(layer.opacity));
    const Grade& g = layer.grade;
    gl.glUniform1f(at[U_EXPOSURE], f(g.exposure));
    gl.glUniform3f(at[U_WB], f(g.wb[0]), f(g.wb[1]), f(g.wb[2]));
    gl.glUniform1f(at[U_TINT], f(g.tint));
    gl.glUniform4f(at[U_LEVELS], f(g.levels[0]), f(g.levels[1]), f(g.levels[2]), f(g.levels[3]));
    // Without a transition the progress is 1, a finished one.
    gl.glUniform1f(at[U_PROGRESS], f(layer.transition ? layer.transition->p : 1));
    const std::array<double, 3> solid = layer.solid.value_or(std::array<double, 3>{0, 0, 0});
    gl.glUniform3f(at[U_SOLID], f(solid[0]), f(solid[1]), f(solid[2]));
    const Fx& fx = layer.fx;
    gl.glUniform4f(at[U_FX1], f(fx.a[0]), f(fx.a[1]), f(fx.a[2]), f(fx.a[3]));
    gl.glUniform4f(at[U_FX2], f(fx.b[0]), f(fx.b[1]), f(fx.b[2]), f(fx.b[3]));
    gl.glUniform4f(at[U_FX3], f(fx.c[0]), f(fx.c[1]), f(fx.c[2]), f(fx.c[3]));
    gl.glUniform2f(at[U_KEY], f(fx.key[0]), f(fx.key[1]));
    gl.glUniform1f(at[U_TIME], f(scene.time));

    // All layers share this one texture, so the curve is uploaded right before the draw that reads
    // it. A layer without a curve may leave an old one in place, as its program has no curve code.
    if (layer.curve) {
        gl.glActiveTexture(GL_TEXTURE1);
        gl.glBindTexture(GL_TEXTURE_2D, curveTexture_);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                           layer.curve->data());
    }
    // The whole block goes up even if just one row is in use; the layer's feature bits decide
    // which rows the shader reads.
    if (layer.tables) {
        gl.glActiveTexture(GL_TEXTURE2);
        gl.glBindTexture(GL_TEXTURE_2D, tablesTexture_);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, GradeTables::ROWS, GL_RGBA,
                           GL_UNSIGNED_BYTE, layer.tables->rgba.data());
    }
    // The uploads above may have left another unit active, and the picture has to be bound on unit
    // 0. The lookup cannot fail because render() has already skipped layers without a texture.
    gl.glActiveTexture(GL_TEXTURE0);
    if (!layer.solid) gl.glBindTexture(GL_TEXTURE_2D, textures_.at(layer.source).id);

    if (layer.blend == "add") {
        // Adds the colour, weighted by its alpha, to what is below: dst + c * a.
        gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ONE);
    } else if (layer.blend == "multiply") {
        // The shader has already mixed the colour towards white by its alpha, so a plain product
        // is right. For dst 0.8, c 0.5 and alpha 0.5 it sends 0.75, giving 0.6, the same as 0.8 *
        // 0.5 + 0.4 * 0.5.
        gl.glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else if (layer.blend == "screen") {
        // The shader sends c * a, and the result is c * a + dst * (1 - c * a). For dst 0.5, c 0.4
        // and alpha 0.5 that is 0.2 + 0.5 * 0.8 = 0.6.
        gl.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        // "overlay" draws as "normal": fixed-function blending cannot express it.
        gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                               GL_ONE_MINUS_SRC_ALPHA);
    }
    gl.glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Rows come in OpenGL's order, bottom row first, unlike readImage(). Before the first render, and
// after dispose(), the result is empty rather than an error.
FramePixels PreviewRenderer::readPixels() {
    FramePixels out;
    if (width_ == 0 || height_ == 0) return out;
    makeCurrent();
    out.width = width_;
    out.height = height_;
    out.rgba.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_->glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
    return out;
}

// Gives a null image while there is no target, which captureJpeg() turns into an exception.
QImage PreviewRenderer::readImage() {
    if (width_ == 0 || height_ == 0) return {};
    makeCurrent();
    // Read straight into the image (its rows are packed to 4 bytes, as asked), then turn
    // OpenGL's bottom-up rows over in place: one pass over the pixels instead of three.
    QImage image(width_, height_, QImage::Format_RGBA8888);
    // QImage reports a failed allocation as a null image, and glReadPixels must not be handed its
    // null buffer.
    if (image.isNull()) throw std::runtime_error("out of memory for a frame");
    gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_->glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    image.mirror();
    return image;
}

// `maxEdge` limits the longer side and `quality` runs from 0 to 1. Throws when nothing has been
// rendered or the encoder fails.
QByteArray PreviewRenderer::captureJpeg(int maxEdge, double quality) {
    QImage image = readImage();
    if (image.isNull()) throw std::runtime_error("empty framebuffer");
    const int width = image.width();
    const int height = image.height();
    // JPEG has no alpha channel, so it is dropped before scaling.
    image = image.convertToFormat(QImage::Format_RGB888);
    // Capped at 1, so a small picture is never enlarged. 1920x1080 with a limit of 640 gives a
    // third, 640x360. Each side stays at least 1: 2000x2 at 100 would otherwise round to a height
    // of 0.
    const double scale = std::min(1.0, static_cast<double>(maxEdge) / std::max(width, height));
    if (scale < 1) {
        const int w = std::max(1, static_cast<int>(jsRound(width * scale)));
        const int h = std::max(1, static_cast<int>(jsRound(height * scale)));
        image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Qt expects 0 to 100: 0.85 becomes 85, and values outside 0..1 are clamped first.
    const int q = static_cast<int>(jsRound(std::clamp(quality, 0.0, 1.0) * 100));
    if (!image.save(&buffer, "JPEG", q) || bytes.isEmpty())
        throw std::runtime_error("JPEG encoding failed");
    return bytes;
}

// May be called repeatedly; the destructor calls it too. Call it on the thread that uses the
// context.
void PreviewRenderer::dispose() {
    if (disposed_) return;
    // GL objects can be deleted only with their context current. If that fails, the deletes are
    // skipped and the objects go when the context itself is destroyed.
    if (context_->makeCurrent(surface_)) {
        QOpenGLExtraFunctions& gl = *gl_;
        for (auto& [key, texture] : textures_) gl.glDeleteTextures(1, &texture.id);
        for (auto& [features, program] : programs_) gl.glDeleteProgram(program->id);
        if (curveTexture_) gl.glDeleteTextures(1, &curveTexture_);
        if (tablesTexture_) gl.glDeleteTextures(1, &tablesTexture_);
        if (quad_) gl.glDeleteBuffers(1, &quad_);
        if (vao_) gl.glDeleteVertexArrays(1, &vao_);
        if (colorBuffer_) gl.glDeleteRenderbuffers(1, &colorBuffer_);
        if (framebuffer_) gl.glDeleteFramebuffers(1, &framebuffer_);
        context_->doneCurrent();
    }
    textures_.clear();
    programs_.clear();
    // With the size at zero, readPixels() and readImage() return empty before they reach
    // makeCurrent(), which would throw now.
    width_ = height_ = 0;
    disposed_ = true;
}

}  // namespace reelmint
