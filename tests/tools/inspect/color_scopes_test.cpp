/*
 * Checks the colour measurements taken from packed RGB pixels and the hints drawn from comparing
 * two of them. Small synthetic frames go through colorScopes and colorScopesJson, and the rounded
 * JSON is compared with values worked out by hand. The gap hints are tested on ColorScopes filled
 * in directly, so they don't depend on the pixel measurements.
 */
#include "tools/inspect/color_scopes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace reelmint {
namespace {

using Pixel = std::array<std::uint8_t, 3>;

// `count` pixels of each colour, packed.
std::vector<std::uint8_t> frameOf(const std::vector<std::pair<Pixel, int>>& parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& [pixel, count] : parts)
        for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    return bytes;
}

Json scopesOf(const std::vector<std::pair<Pixel, int>>& parts) {
    const std::vector<std::uint8_t> bytes = frameOf(parts);
    // colorScopes takes a count of pixels, not bytes, hence the division by the three bytes of
    // each pixel.
    return colorScopesJson(colorScopes(bytes.data(), bytes.size() / 3));
}

TEST(InspectColorScopes, UniformFrames) {
    const Json zeros = Json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        const char* name;
        Pixel pixel;
        const char* scopes;
    };
    // Grey 128 is 128/255 = 0.502 after rounding. Pure red fixes weights and signs: its luma is
    // 0.299, warm_cool is positive where red exceeds blue, and green_magenta is negative where
    // green falls short. Colours without saturation leave the hue histogram at zero.
    const Case cases[] = {
        {"mid grey",
         {128, 128, 128},
         R"j({"mean":[0.502,0.502,0.502],"mean_luma":0.502,"black_point":0.502,
             "white_point":0.502,"clip_low_pct":0,"clip_high_pct":0,"saturation":0,
             "warm_cool":0,"green_magenta":0,"hue_histogram":[0,0,0,0,0,0,0,0,0,0,0,0]})j"},
        {"pure red",
         {255, 0, 0},
         R"j({"mean":[1,0,0],"mean_luma":0.299,"black_point":0.299,"white_point":0.299,
             "clip_low_pct":0,"clip_high_pct":0,"saturation":1,"warm_cool":1,
             "green_magenta":-0.5,"hue_histogram":[1,0,0,0,0,0,0,0,0,0,0,0]})j"},
        {"black",
         {0, 0, 0},
         R"j({"mean":[0,0,0],"mean_luma":0,"black_point":0,"white_point":0,
             "clip_low_pct":100,"clip_high_pct":0,"saturation":0,"warm_cool":0,
             "green_magenta":0,"hue_histogram":[0,0,0,0,0,0,0,0,0,0,0,0]})j"},
        {"white",
         {255, 255, 255},
         R"j({"mean":[1,1,1],"mean_luma":1,"black_point":1,"white_point":1,
             "clip_low_pct":0,"clip_high_pct":100,"saturation":0,"warm_cool":0,
             "green_magenta":0,"hue_histogram":[0,0,0,0,0,0,0,0,0,0,0,0]})j"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scopesOf({{c.pixel, 240 * 135}}), Json::parse(c.scopes)) << c.name;
    // A frame of no pixels must give twelve zero bins, not a division by zero.
    EXPECT_EQ(colorScopesJson(colorScopes(nullptr, 0))["hue_histogram"], zeros);
}

TEST(InspectColorScopes, HueBinsWeighAndSplitBySaturation) {
    struct Case {
        const char* name;
        Pixel pixel;
        std::size_t bin;
    };
    // HSV hue 0, 30, 60, 120, 180, 240, 300 and just under 360 degrees.
    const Case cases[] = {
        {"red", {255, 0, 0}, 0},        {"orange", {255, 128, 0}, 1},
        {"yellow", {255, 255, 0}, 2},   {"green", {0, 255, 0}, 4},
        {"cyan", {0, 255, 255}, 6},     {"blue", {0, 0, 255}, 8},
        {"magenta", {255, 0, 255}, 10}, {"red leaning blue", {255, 0, 1}, 11},
    };
    for (const Case& c : cases) {
        const Json histogram = scopesOf({{c.pixel, 10}})["hue_histogram"];
        EXPECT_EQ(histogram[c.bin], 1) << c.name;
    }
    // Weighted by saturation: full red counts three times a third-saturated blue.
    const Json mixed = scopesOf({{{255, 0, 0}, 10}, {{170, 170, 255}, 10}, {{90, 90, 90}, 10}});
    EXPECT_EQ(mixed["hue_histogram"][0], 0.75);
    EXPECT_EQ(mixed["hue_histogram"][8], 0.25);
    EXPECT_EQ(mixed["saturation"], 0.444);  // (1 + 1/3 + 0) / 3
}

TEST(InspectColorScopes, PercentilesInterpolateBetweenRanks) {
    // Luma 0/255, 1/255 ... 100/255 in shuffled order: rank 1 is 1/255, rank 99 is 99/255.
    std::vector<std::pair<Pixel, int>> ramp;
    for (int i = 0; i <= 100; ++i) {
        // 37 and 101 share no factor, so the products modulo 101 visit each value from 0 to 100
        // once.
        const auto v = static_cast<std::uint8_t>((i * 37) % 101);
        ramp.push_back({{v, v, v}, 1});
    }
    Json scopes = scopesOf(ramp);
    EXPECT_EQ(scopes["black_point"], 0.004);
    EXPECT_EQ(scopes["white_point"], 0.388);
    // 0..5 are below 0.02 (5.1/255).
    EXPECT_EQ(scopes["clip_low_pct"], 5.94);

    // Two pixels: the 1st percentile lies 1% of the way from the darker to the brighter.
    scopes = scopesOf({{{255, 255, 255}, 1}, {{0, 0, 0}, 1}});
    EXPECT_EQ(scopes["black_point"], 0.01);
    EXPECT_EQ(scopes["white_point"], 0.99);
    EXPECT_EQ(scopes["clip_low_pct"], 50);
    EXPECT_EQ(scopes["clip_high_pct"], 50);
}

TEST(InspectColorScopes, GapHints) {
    // Fills only the three members that the hints compare.
    const auto scopesWith = [](double luma, double saturation, double warm) {
        ColorScopes scopes;
        scopes.meanLuma = luma;
        scopes.saturation = saturation;
        scopes.warmCool = warm;
        return scopes;
    };
    struct Case {
        const char* name;
        ColorScopes subject, reference;
        const char* gap;
    };
    // Differences are reference minus subject, so a positive one tells how much the subject has to
    // gain: 0.604 - 0.502 = 0.102 is reported in full and shortened to +0.10 in the hint. A
    // difference that is too small still appears as a number but adds no hint.
    const Case cases[] = {
        {"reference brighter", scopesWith(0.502, 0.2, 0), scopesWith(0.604, 0.2, 0),
         R"j({"d_luma":0.102,"d_saturation":0,"d_warm_cool":0,
             "hints":["exposure +0.10 (subject darker)"]})j"},
        {"all three, the other way", scopesWith(0.6, 0.5, 0.1), scopesWith(0.4, 0.3, -0.05),
         R"j({"d_luma":-0.2,"d_saturation":-0.2,"d_warm_cool":-0.15,
             "hints":["exposure -0.20 (subject brighter)","saturation -0.20",
                      "temperature cooler (-0.15)"]})j"},
        {"warmer and more saturated", scopesWith(0.5, 0.1, 0), scopesWith(0.5, 0.25, 0.06),
         R"j({"d_luma":0,"d_saturation":0.15,"d_warm_cool":0.06,
             "hints":["saturation +0.15","temperature warmer (+0.06)"]})j"},
        // 0.54 - 0.5 is a hair above 0.04 in doubles; the reported 0.04 is not above it.
        {"at the threshold", scopesWith(0.5, 0.5, 0.5), scopesWith(0.54, 0.46, 0.54),
         R"j({"d_luma":0.04,"d_saturation":-0.04,"d_warm_cool":0.04,"hints":[]})j"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colorGapJson(colorGapHints(c.subject, c.reference)), Json::parse(c.gap))
            << c.name;
}

}  // namespace
}  // namespace reelmint
