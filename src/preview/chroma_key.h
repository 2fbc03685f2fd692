// What a chroma key's `similarity` means, stated once: the export's YUV constants generate
// both the compositor's shader functions and the CPU versions, so the two cannot drift. The
// numbers are those of the export's chroma key filter, which compares the frame's
// limited-range chroma codes with the key colour's codes in the same terms.
#pragma once

#include <array>
#include <string>

#include "timeline/render/video_yuv.h"

namespace reelmint {

// Limited-range chroma occupies 224 of 255 codes.
inline constexpr double KEY_FRAME_CHROMA_SCALE = YUV_CHROMA_SPAN / 255.0;
// Below this a blend is no blend: a hard cut at the similarity.
inline constexpr double KEY_MIN_BLEND = 0.0001;

// GLSL of `vec2 tovel_uv(vec3 c)` (a colour's chroma, -0.5..0.5) and
// `float tovel_key_dist(vec3 c, vec2 k)` (the key filter's distance of a colour from a key
// whose chroma codes are 128 + 255 k). Every coefficient has exactly eight decimals: a
// coefficient printed as an integer would be an int to the shading language and fail the
// whole compositor.
extern const std::string KEY_GLSL;

// GLSL of `vec3 tovel_codes(vec3 c)` (a colour's Y, U and V codes in the clip's own YUV, not
// rounded) and `vec3 tovel_rgb(vec3 codes)` (back to RGB, not clamped), with the same eight
// decimals.
extern const std::string YUV_GLSL;

using Rgb = std::array<double, 3>;
// A key colour's chroma as the filter is given it: (code - 128) / 255 for U and V.
using KeyChroma = std::array<double, 2>;

// The key's chroma from its U and V codes.
KeyChroma keyChromaOfCodes(int u, int v);

// The filter's distance: 0 for the key's own chroma, growing with the chroma codes' distance.
double keyDistance(const Rgb& rgb, const KeyChroma& key);

// The alpha factor of `rgb` under a key, with the similarity and blend as the filter is given
// them: a linear ramp over `blend` above the similarity, or a hard cut when the blend is
// (almost) 0.
double keyAlpha(const Rgb& rgb, const KeyChroma& key, double similarity, double blend);

}  // namespace reelmint
