// What a chroma key's `similarity` means, stated once: the constants below generate both the
// compositor's shader functions and the CPU versions, so the two cannot drift. The numbers
// match the export's chroma key filter, which compares the frame's limited-range chroma
// (yuv420p carries it so) with the key colour's full-range chroma.
#pragma once

#include <array>
#include <string>

namespace reelmint {

// BT.601 chroma rows applied to RGB in 0..1.
inline constexpr std::array<double, 3> KEY_U_ROW{-0.168736, -0.331264, 0.5};
inline constexpr std::array<double, 3> KEY_V_ROW{0.5, -0.418688, -0.081312};
// Limited-range chroma occupies 224 of 255 codes; only the frame's chroma is scaled.
inline constexpr double KEY_FRAME_CHROMA_SCALE = 224.0 / 255.0;
// Below this a blend is no blend: a hard cut at the similarity.
inline constexpr double KEY_MIN_BLEND = 0.0001;

// GLSL of `vec2 tovel_uv(vec3 c)` and `float tovel_key_dist(vec3 c, vec3 k)`. Every
// coefficient has exactly eight decimals: a coefficient printed as an integer would be an
// int to the shading language and fail the whole compositor.
extern const std::string KEY_GLSL;

// GLSL of `vec3 tovel_codes(vec3 c)` (a colour's Y, U and V codes in the clip's own YUV, not
// rounded) and `vec3 tovel_rgb(vec3 codes)` (back to RGB, not clamped), with the same eight
// decimals.
extern const std::string YUV_GLSL;

using Rgb = std::array<double, 3>;

// 0 for the same hue, 1 as far apart as the chroma plane allows.
double keyDistance(const Rgb& rgb, const Rgb& key);

// The alpha factor of `rgb` under a key: a linear ramp over `blend` above the similarity,
// or a hard cut when the blend is (almost) 0.
double keyAlpha(const Rgb& rgb, const Rgb& key, double similarity, double blend);

}  // namespace reelmint
