#include "preview/chroma_key.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace reelmint {
namespace {

constexpr Rgb GREEN{0, 1, 0};

TEST(ChromaKey, DistancesAndFlipPoints) {
    struct Case {
        const char* name;
        Rgb rgb;
        double distance;
    };
    const Case cases[] = {
        {"white", {1, 1, 1}, 0.37752},
        {"mid grey sits where white does", {0.5, 0.5, 0.5}, 0.37752},
        {"orange", {1, 165 / 255.0, 0}, 0.43837},
        {"blue", {0, 0, 1}, 0.59759},
        {"pure green in the frame", {0, 1, 0}, 0.04589},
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
    EXPECT_EQ(keyAlpha({1, 1, 1}, GREEN, 0.3, 0), 1);
    EXPECT_EQ(keyAlpha({1, 1, 1}, GREEN, 0.3776, 0), 0);
    // A linear ramp over the blend.
    EXPECT_NEAR(keyAlpha({1, 1, 1}, GREEN, 0.3, 0.1), 0.7752, 1e-4);
    EXPECT_EQ(keyAlpha({0, 1, 0}, GREEN, 0.3, 0.1), 0);
    EXPECT_EQ(keyAlpha({0, 0, 1}, GREEN, 0.3, 0.1), 1);
}

TEST(ChromaKey, ShaderCoefficientsCarryEightDecimals) {
    EXPECT_NE(KEY_GLSL.find("vec2 tovel_uv(vec3 c)"), std::string::npos);
    EXPECT_NE(KEY_GLSL.find("float tovel_key_dist(vec3 c, vec3 k)"), std::string::npos);
    EXPECT_NE(KEY_GLSL.find("0.87843137"), std::string::npos);
    // Every number outside a type name, with its decimals.
    const std::regex number(R"((^|[^A-Za-z0-9_.])(\d+(\.\d+)?))");
    int numbers = 0;
    for (auto it = std::sregex_iterator(KEY_GLSL.begin(), KEY_GLSL.end(), number);
         it != std::sregex_iterator(); ++it) {
        ++numbers;
        EXPECT_TRUE(std::regex_match((*it)[2].str(), std::regex(R"(\d+\.\d{8})")))
            << (*it)[2].str();
    }
    EXPECT_EQ(numbers, 8);  // two rows of three, the chroma scale and the halving
}

}  // namespace
}  // namespace reelmint
