#include "preview/chroma_key.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace reelmint {
namespace {

// fmt never uses the process locale unless asked, so a decimal comma cannot slip in.
std::string coefficient(double x) {
    return fmt::format("{:.8f}", x);
}

std::string row(const std::array<double, 3>& r) {
    return fmt::format("vec3({}, {}, {})", coefficient(r[0]), coefficient(r[1]), coefficient(r[2]));
}

std::string makeKeyGlsl() {
    return fmt::format(
        "vec2 tovel_uv(vec3 c) {{\n"
        "    return vec2(dot({}, c), dot({}, c));\n"
        "}}\n"
        "float tovel_key_dist(vec3 c, vec3 k) {{\n"
        "    vec2 d = {} * tovel_uv(c) - tovel_uv(k);\n"
        "    return sqrt(dot(d, d) / {});\n"
        "}}\n",
        row(KEY_U_ROW), row(KEY_V_ROW), coefficient(KEY_FRAME_CHROMA_SCALE), coefficient(2));
}

double dot(const std::array<double, 3>& a, const Rgb& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

const std::string KEY_GLSL = makeKeyGlsl();

double keyDistance(const Rgb& rgb, const Rgb& key) {
    const double du = KEY_FRAME_CHROMA_SCALE * dot(KEY_U_ROW, rgb) - dot(KEY_U_ROW, key);
    const double dv = KEY_FRAME_CHROMA_SCALE * dot(KEY_V_ROW, rgb) - dot(KEY_V_ROW, key);
    return std::sqrt((du * du + dv * dv) / 2);
}

double keyAlpha(const Rgb& rgb, const Rgb& key, double similarity, double blend) {
    const double d = keyDistance(rgb, key);
    if (blend > KEY_MIN_BLEND) return std::clamp((d - similarity) / blend, 0.0, 1.0);
    return d > similarity ? 1 : 0;
}

}  // namespace reelmint
