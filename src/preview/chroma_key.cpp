/*
 * Measures how far a colour's chroma lies from a key's and turns that distance into an alpha
 * factor, and builds GLSL text for the same distance and for YUV conversion from the same
 * constants. On the CPU, keyChromaOfCodes makes the key that keyDistance compares against, and
 * keyAlpha ramps the result.
 */
#include "preview/chroma_key.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "timeline/render/video_yuv.h"

namespace reelmint {
namespace {

// fmt never uses the process locale unless asked, so a decimal comma cannot slip in.
std::string coefficient(double x) {
    return fmt::format("{:.8f}", x);
}

std::string row(const std::array<double, 3>& r) {
    return fmt::format("vec3({}, {}, {})", coefficient(r[0]), coefficient(r[1]), coefficient(r[2]));
}

// Placeholders are filled in argument order, so the two lists must change together; doubled braces
// print as single ones.
std::string makeKeyGlsl() {
    return fmt::format(
        "vec2 tovel_uv(vec3 c) {{\n"
        "    return vec2(dot({}, c), dot({}, c));\n"
        "}}\n"
        "float tovel_key_dist(vec3 c, vec2 k) {{\n"
        "    vec2 d = {} * tovel_uv(c) - k;\n"
        "    return sqrt(dot(d, d) / {});\n"
        "}}\n",
        row(YUV_U_ROW), row(YUV_V_ROW), coefficient(KEY_FRAME_CHROMA_SCALE), coefficient(2));
}

std::string makeYuvGlsl() {
    return fmt::format(
        "vec3 tovel_codes(vec3 c) {{\n"
        "    return vec3({}, {}, {}) + vec3({}, {}, {}) *\n"
        "        vec3(dot({}, c), dot({}, c), dot({}, c));\n"
        "}}\n"
        "vec3 tovel_rgb(vec3 codes) {{\n"
        "    vec3 k = (codes - vec3({}, {}, {})) / vec3({}, {}, {});\n"
        "    return vec3(k.x + {} * k.z, k.x + {} * k.y + {} * k.z, k.x + {} * k.y);\n"
        "}}\n",
        coefficient(YUV_LUMA_BLACK), coefficient(YUV_CHROMA_ZERO), coefficient(YUV_CHROMA_ZERO),
        coefficient(YUV_LUMA_SPAN), coefficient(YUV_CHROMA_SPAN), coefficient(YUV_CHROMA_SPAN),
        row(YUV_Y_ROW), row(YUV_U_ROW), row(YUV_V_ROW), coefficient(YUV_LUMA_BLACK),
        coefficient(YUV_CHROMA_ZERO), coefficient(YUV_CHROMA_ZERO), coefficient(YUV_LUMA_SPAN),
        coefficient(YUV_CHROMA_SPAN), coefficient(YUV_CHROMA_SPAN), coefficient(YUV_V_TO_R),
        coefficient(YUV_U_TO_G), coefficient(YUV_V_TO_G), coefficient(YUV_U_TO_B));
}

double dot(const std::array<double, 3>& a, const Rgb& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

// Built during static initialisation, so initialisers of globals in other source files must not
// read it.
const std::string KEY_GLSL = makeKeyGlsl();
const std::string YUV_GLSL = makeYuvGlsl();

KeyChroma keyChromaOfCodes(int u, int v) {
    return {(u - YUV_CHROMA_ZERO) / 255.0, (v - YUV_CHROMA_ZERO) / 255.0};
}

double keyDistance(const Rgb& rgb, const KeyChroma& key) {
    // The colour's chroma is scaled to the key's limited-range terms: 0.5 becomes 112/255.
    const double du = KEY_FRAME_CHROMA_SCALE * dot(YUV_U_ROW, rgb) - key[0];
    const double dv = KEY_FRAME_CHROMA_SCALE * dot(YUV_V_ROW, rgb) - key[1];
    // The halved sum makes this a root mean square: differences of 0.2 in both give 0.2, in one
    // alone about 0.141.
    return std::sqrt((du * du + dv * dv) / 2);
}

double keyAlpha(const Rgb& rgb, const KeyChroma& key, double similarity, double blend) {
    const double d = keyDistance(rgb, key);
    // With similarity 0.1 and blend 0.2, a distance of 0.2 gives 0.5.
    if (blend > KEY_MIN_BLEND) return std::clamp((d - similarity) / blend, 0.0, 1.0);
    return d > similarity ? 1 : 0;
}

}  // namespace reelmint
