// The YUV a clip's picture is in while the export composites it and its filters that work on
// YUV codes (eq, the chroma key) run: BT.709 at limited range, luma codes 16..235 and chroma
// codes 16..240 about 128. The filters that bring frames there, and the numbers whatever
// reproduces those filters (the preview's shader, the key's colour as the filter is given
// it) converts with, are stated here once, so the two cannot drift.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace reelmint {

inline constexpr double YUV_KR = 0.2126;
inline constexpr double YUV_KB = 0.0722;
inline constexpr double YUV_KG = 1 - YUV_KR - YUV_KB;

// Rows applied to RGB in 0..1: luma 0..1, chroma -0.5..0.5.
inline constexpr std::array<double, 3> YUV_Y_ROW{YUV_KR, YUV_KG, YUV_KB};
inline constexpr std::array<double, 3> YUV_U_ROW{-YUV_KR / (2 * (1 - YUV_KB)),
                                                 -YUV_KG / (2 * (1 - YUV_KB)), 0.5};
inline constexpr std::array<double, 3> YUV_V_ROW{0.5, -YUV_KG / (2 * (1 - YUV_KR)),
                                                 -YUV_KB / (2 * (1 - YUV_KR))};

// Back to RGB: red = y + V_TO_R v, green = y + U_TO_G u + V_TO_G v, blue = y + U_TO_B u.
inline constexpr double YUV_V_TO_R = 2 * (1 - YUV_KR);
inline constexpr double YUV_U_TO_B = 2 * (1 - YUV_KB);
inline constexpr double YUV_U_TO_G = -2 * YUV_KB * (1 - YUV_KB) / YUV_KG;
inline constexpr double YUV_V_TO_G = -2 * YUV_KR * (1 - YUV_KR) / YUV_KG;

// Limited range: code = black + span x value.
inline constexpr double YUV_LUMA_BLACK = 16;
inline constexpr double YUV_LUMA_SPAN = 219;
inline constexpr double YUV_CHROMA_ZERO = 128;
inline constexpr double YUV_CHROMA_SPAN = 224;

// The codes of an RGB colour in 0..1, not rounded: {Y, U, V}.
inline std::array<double, 3> yuvCodes(const std::array<double, 3>& rgb) {
    const auto dot = [&](const std::array<double, 3>& row) {
        return row[0] * rgb[0] + row[1] * rgb[1] + row[2] * rgb[2];
    };
    return {YUV_LUMA_BLACK + YUV_LUMA_SPAN * dot(YUV_Y_ROW),
            YUV_CHROMA_ZERO + YUV_CHROMA_SPAN * dot(YUV_U_ROW),
            YUV_CHROMA_ZERO + YUV_CHROMA_SPAN * dot(YUV_V_ROW)};
}

// Every picture enters the composite converted from its own matrix and range (as its tags
// say; untagged reads as BT.601, as ffmpeg decodes it) to BT.709 limited range, the output's,
// in the scale it passes anyway. The frames are then tagged so, so that every later
// conversion to RGB and back (blends, RGB filters) reads them right. Without the accurate
// flags a change of matrix or range drifts by up to five levels; a BT.709 source needs
// neither and costs nothing more.
inline constexpr std::string_view TO_OUTPUT_COLOURS = ":out_color_matrix=bt709:out_range=tv";
inline constexpr std::string_view ACCURATE = ":flags=bicubic+accurate_rnd+full_chroma_int";
inline constexpr std::string_view OUTPUT_COLOUR_TAGS =
    "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv";
// YUV, so that the conversion happens in that scale and not in one ffmpeg inserts later;
// alpha and full chroma are kept where the source has them.
inline constexpr std::string_view COMPOSITE_FORMATS = "format=yuv420p|yuva420p|yuv444p|yuva444p";

// The frames, whatever their format now, as BT.709 limited-range YUV (`formats`), tagged so.
// Frames already there pass through it at no cost; frames a filter handed back as RGB would
// otherwise come back to YUV as BT.601, untagged, so a filter working on YUV codes needs it
// in front of it.
inline void appendBackToOutputColours(std::vector<std::string>& chain, std::string_view formats) {
    chain.push_back("scale" + std::string(ACCURATE).replace(0, 1, "=") +
                    std::string(TO_OUTPUT_COLOURS));
    chain.emplace_back(formats);
    chain.emplace_back(OUTPUT_COLOUR_TAGS);
}

}  // namespace reelmint
