// A chroma key's test card: greys and near-greys, skin tones and greens, each a 40x40 patch
// on a 52x56 grid (six to a row) over a dark grey ground, as an ffmpeg drawing chain.
#pragma once

#include <cstdio>
#include <iterator>
#include <string>

namespace reelmint::test {

struct KeyPatch {
    const char* what;
    int rgb;
    enum Kind { NEUTRAL, SKIN, GREEN } kind;
};

inline constexpr KeyPatch KEY_CARD[] = {
    {"black", 0x000000, KeyPatch::NEUTRAL},
    {"dark grey", 0x404040, KeyPatch::NEUTRAL},
    {"mid grey", 0x808080, KeyPatch::NEUTRAL},
    {"light grey", 0xc0c0c0, KeyPatch::NEUTRAL},
    {"white", 0xffffff, KeyPatch::NEUTRAL},
    {"greenish white, saturation 0.08", 0xd3e6d3, KeyPatch::NEUTRAL},
    {"light skin", 0xffdbac, KeyPatch::SKIN},
    {"fair skin", 0xf1c27d, KeyPatch::SKIN},
    {"medium skin", 0xe0ac69, KeyPatch::SKIN},
    {"tan skin", 0xc68642, KeyPatch::SKIN},
    {"dark skin", 0x8d5524, KeyPatch::SKIN},
    {"greyish magenta, saturation 0.09", 0x9c8e9c, KeyPatch::NEUTRAL},
    {"pure green", 0x00ff00, KeyPatch::GREEN},
    {"green, saturation 0.5", 0x80ff80, KeyPatch::GREEN},
    {"green, saturation 0.75", 0x40ff40, KeyPatch::GREEN},
    {"yellow-green at 105 degrees", 0x40ff00, KeyPatch::GREEN},
    {"green at 135 degrees, saturation 0.5", 0x80ffa0, KeyPatch::GREEN},
    {"blue-green at 135 degrees", 0x00ff40, KeyPatch::GREEN},
};
inline constexpr int KEY_CARD_PATCHES = static_cast<int>(std::size(KEY_CARD));
inline constexpr int KEY_PATCH_SIDE = 40;

inline int keyPatchX(int i) {
    return 8 + (i % 6) * 52;
}
inline int keyPatchY(int i) {
    return 8 + (i / 6) * 56;
}

// The card's drawing, to append to a lavfi source of at least 320x180.
inline std::string keyCardFilters() {
    std::string graph = "format=yuv420p,geq=lum=32:cb=128:cr=128";
    for (int i = 0; i < KEY_CARD_PATCHES; ++i) {
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%06x", KEY_CARD[i].rgb);
        graph += ",drawbox=x=" + std::to_string(keyPatchX(i)) +
                 ":y=" + std::to_string(keyPatchY(i)) + ":w=40:h=40:t=fill:c=" + colour;
    }
    return graph;
}

}  // namespace reelmint::test
