#include "preview/chroma_key.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "lib/json.h"
#include "timeline/render/effect_filters.h"

namespace reelmint {
namespace {

// Green's chroma as the key filter is given it (BT.709 codes 42 and 26).
const KeyChroma GREEN = keyChromaOfCodes(42, 26);

TEST(ChromaKey, DistancesAndFlipPoints) {
    struct Case {
        const char* name;
        Rgb rgb;
        double distance;
    };
    const Case cases[] = {
        {"white", {1, 1, 1}, 0.36996},
        {"mid grey sits where white does", {0.5, 0.5, 0.5}, 0.36996},
        {"orange", {1, 165 / 255.0, 0}, 0.41107},
        {"blue", {0, 0, 1}, 0.60511},
        {"magenta, opposite green", {1, 0, 1}, 0.73995},
        {"pure green in the frame", {0, 1, 0}, 0.00119},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double d = keyDistance(c.rgb, GREEN);
        EXPECT_NEAR(d, c.distance, 5e-6);
        // Kept just below its distance, keyed from just above, with no soft edge.
        EXPECT_EQ(keyAlpha(c.rgb, GREEN, d - 1e-4, 0), 1);
        EXPECT_EQ(keyAlpha(c.rgb, GREEN, d + 1e-4, 0), 0);
        EXPECT_EQ(keyAlpha(c.rgb, GREEN, d, 0.00005), 0);  // a blend that small is a cut
    }
    // A linear ramp over the blend.
    EXPECT_NEAR(keyAlpha({1, 1, 1}, GREEN, 0.3, 0.1), 0.6996, 1e-4);
    EXPECT_EQ(keyAlpha({0, 1, 0}, GREEN, 0.01, 0.1), 0);
    EXPECT_EQ(keyAlpha({0, 0, 1}, GREEN, 0.3, 0.1), 1);
}

// The export's key in the preview's terms: with the default similarity and blend every grey
// stays opaque and the key colour goes, whatever the key colour.
TEST(ChromaKey, DefaultKeyOfAnyColourKeepsGreysAndTakesItsColour) {
    for (const char* colour : {"#00FF00", "#0000FF", "#E0AC69", "#40E060", "#FF00FF"}) {
        SCOPED_TRACE(colour);
        const ChromaKey key = chromaKeyOf({{"color", colour}});
        const KeyChroma chroma = keyChromaOfCodes(key.yuv[1], key.yuv[2]);
        Rgb rgb{};
        for (std::size_t i = 0; i < 3; ++i) rgb[i] = key.rgb[i] / 255.0;
        EXPECT_EQ(keyAlpha(rgb, chroma, key.similarity, key.blend), 0);
        for (const double grey : {0.0, 0.2, 0.5, 1.0})
            EXPECT_EQ(keyAlpha({grey, grey, grey}, chroma, key.similarity, key.blend), 1) << grey;
    }
}

TEST(ChromaKey, ShaderCoefficientsCarryEightDecimals) {
    EXPECT_NE(KEY_GLSL.find("vec2 tovel_uv(vec3 c)"), std::string::npos);
    EXPECT_NE(KEY_GLSL.find("float tovel_key_dist(vec3 c, vec2 k)"), std::string::npos);
    EXPECT_NE(KEY_GLSL.find("0.87843137"), std::string::npos);
    EXPECT_NE(YUV_GLSL.find("vec3 tovel_codes(vec3 c)"), std::string::npos);
    EXPECT_NE(YUV_GLSL.find("vec3 tovel_rgb(vec3 codes)"), std::string::npos);
    // Every number outside a type name, with its decimals.
    const std::regex number(R"((^|[^A-Za-z0-9_.])(\d+(\.\d+)?))");
    for (const std::string* glsl : {&KEY_GLSL, &YUV_GLSL}) {
        int numbers = 0;
        for (auto it = std::sregex_iterator(glsl->begin(), glsl->end(), number);
             it != std::sregex_iterator(); ++it) {
            ++numbers;
            EXPECT_TRUE(std::regex_match((*it)[2].str(), std::regex(R"(\d+\.\d{8})")))
                << (*it)[2].str();
        }
        EXPECT_GT(numbers, 7);
    }
}

}  // namespace
}  // namespace reelmint
