// The grade as exact filter strings: the order of the steps, the neutral values that emit
// nothing, and the tone curves and LUT paths ffmpeg would otherwise refuse.
#include "timeline/render/color_filters.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/json.h"

namespace reelmint {
namespace {

using Strings = std::vector<std::string>;

TEST(ColorFilters, EachStepAsItsExactFilter) {
    const std::string neutralEq = "contrast=1.0000:saturation=1.0000:gamma=1.0000";
    const std::string levels =
        "colorlevels=rimin={0}:gimin={0}:bimin={0}:rimax={1}:gimax={1}:"
        "bimax={1}:romin={2}:gomin={2}:bomin={2}:romax={3}:gomax={3}:"
        "bomax={3}";
    // After a step in RGB, eq gets the frames back in the clip's BT.709 YUV.
    const Strings toClipYuv = {
        "scale=flags=bicubic+accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv",
        "format=yuv420p|yuva420p|yuv444p|yuva444p",
        "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv"};
    const auto levelsOf = [&](const char* imin, const char* imax, const char* omin,
                              const char* omax) {
        return fmt::format(fmt::runtime(levels), imin, imax, omin, omax);
    };
    // The colour wheels' lookup: each channel's value plus the shadows' push, eased into the
    // mids' (from 0.208333) and the highs' (from 0.541667), in levels.
    const auto ease = [](const char* push, const char* start) {
        const std::string t = fmt::format("clip((val/255-{})*4,0,1)", start);
        return fmt::format("{}*{}*{}*(3-2*{})", push, t, t, t);
    };
    const auto intoMids = [&](const char* push) { return ease(push, "0.208333"); };
    const auto intoHighs = [&](const char* push) { return ease(push, "0.541667"); };
    const auto wheels = [](const std::string& r, const std::string& g, const std::string& b) {
        return "lutrgb=r='val+0.5" + r + "':g='val+0.5" + g + "':b='val+0.5" + b + "'";
    };
    const struct {
        const char* grade;
        Strings filters;
    } cases[] = {
        {R"("not a grade")", {}},
        {R"({"contrast": 1, "saturation": 1})", {}},
        {R"({"brightness": 0.1})", {"eq=brightness=0.1000:" + neutralEq}},
        {R"({"gamma": 2})",
         {"eq=brightness=0.0000:contrast=1.0000:saturation=1.0000:gamma=2.0000"}},
        {R"({"exposure": "1", "tint": true, "brightness": "0.5"})", {}},
        {R"({"exposure": 0})", {"exposure=exposure=0.0000"}},
        {R"({"temperature": 5600})", {"colortemperature=temperature=5600.0"}},
        {R"({"blacks": -0.4})", {levelsOf("0.2000", "1.0000", "0.0000", "1.0000")}},
        {R"({"blacks": 0.4})", {levelsOf("0.0000", "1.0000", "0.2000", "1.0000")}},
        {R"({"whites": 0.4})", {levelsOf("0.0000", "0.8000", "0.0000", "1.0000")}},
        {R"({"whites": -0.4})", {levelsOf("0.0000", "1.0000", "0.0000", "0.8000")}},
        // Shadows toward red at full amount: red up 0.35 of the range, green and blue down.
        {R"({"shadowsAmount": 1, "shadowsHue": 0})",
         {wheels("+89.2500" + intoMids("-89.2500"), "-89.2500" + intoMids("+89.2500"),
                 "-89.2500" + intoMids("+89.2500"))}},
        // Hues wrap into 0..360: 480 is green, -120 is blue; an amount of 0 pushes nothing.
        {R"({"midsAmount": 0.5, "midsHue": 480, "highsAmount": 1, "highsHue": -120,
            "shadowsHue": 90})",
         {wheels(intoMids("-44.6250") + intoHighs("-44.6250"),
                 intoMids("+44.6250") + intoHighs("-133.8750"),
                 intoMids("-44.6250") + intoHighs("+133.8750"))}},
        {R"({"highsAmount": 0.5, "highsHue": 60, "midsAmount": 0})",
         {wheels(intoHighs("+44.6250"), intoHighs("+44.6250"), intoHighs("-44.6250"))}},
        {R"({"shadowsLum": 0.5})", {"curves=master='0/0 0.2/0.3500 0.8/0.8000 1/1'"}},
        {R"({"highsGain": 1.5})", {"curves=master='0/0 0.2/0.2000 0.8/1.0000 1/1'"}},
        {R"({"midsGamma": 0.5})", {"eq=gamma=0.5000"}},
        {R"({"shadows": -1, "highlights": 1})",
         {"curves=master='0/0 0.25/0.1000 0.75/0.9000 1/1'"}},
        // A malformed point drops alone; a list without a valid point adds nothing.
        {R"({"masterCurve": [[0, 0], "x", [0.5], [1, 1]], "redCurve": [[0.5, 0.7]],
            "greenCurve": ["bad"], "blueCurve": 3})",
         {"curves=master='0.0000/0.0000 1.0000/1.0000':red='0.5000/0.7000'"}},
        {R"({"blueCurve": [[0.2, 0.1]]})", {"curves=blue='0.2000/0.1000'"}},
        {R"({"lut": "  "})", {}},
        {R"({"lut": "C:\\luts\\film.cube"})", {"lut3d=file=C\\\\:\\\\\\\\luts\\\\\\\\film.cube"}},
        {R"({"lut": "/p/My, Film's [v2]; x:y/a.cube"})",
         {"lut3d=file=/p/My\\, Film\\\\\\'s \\[v2\\]\\; x\\\\:y/a.cube"}},
        // Every step at once, in its fixed order, the LUT last.
        {R"({"lut": "/l.cube", "masterCurve": [[0, 0.1]], "shadows": 0.2, "midsGamma": 1.2,
            "highsGain": 0.5, "shadowsAmount": 0.2, "whites": 0.2, "vibrance": 0.3,
            "tint": -0.1, "temperature": 7000, "saturation": 1.2, "exposure": 0.5})",
         {"exposure=exposure=0.5000", toClipYuv[0], toClipYuv[1], toClipYuv[2],
          "eq=brightness=0.0000:contrast=1.0000:saturation=1.2000:"
          "gamma=1.0000",
          "colortemperature=temperature=7000.0", "colorbalance=gm=-0.1000",
          "vibrance=intensity=0.3000", levelsOf("0.0000", "0.9000", "0.0000", "1.0000"),
          wheels("+17.8500" + intoMids("-17.8500"), "-17.8500" + intoMids("+17.8500"),
                 "-17.8500" + intoMids("+17.8500")),
          "curves=master='0/0 0.2/0.2000 0.8/0.4000 1/1'", toClipYuv[0], toClipYuv[1], toClipYuv[2],
          "eq=gamma=1.2000", "curves=master='0/0 0.25/0.2800 0.75/0.7500 1/1'",
          "curves=master='0.0000/0.1000'", "lut3d=file=/l.cube"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(colorFilters(Json::parse(c.grade)), c.filters) << c.grade;
    }
}

TEST(CleanCurve, KeepsOnlyPointsTheCurvesFilterAccepts) {
    using P = std::vector<CurvePoint>;
    const struct {
        const char* points;
        P kept;
    } cases[] = {
        {R"("none")", {}},
        {R"([[1, 1], [0, 0], [0.5, 0.4]])", {{0, 0}, {0.5, 0.4}, {1, 1}}},
        // Equal x: the first given stays.
        {R"([[0.5, 0.8], [0.2, 0.2], [0.5, 0.3]])", {{0.2, 0.2}, {0.5, 0.8}}},
        // Closer than one 8-bit step, as written to 4 decimals.
        {R"([[0.5, 0.5], [0.501, 0.6]])", {{0.5, 0.5}}},
        {R"([[0, 0], [0.0039, 0.1], [0.004, 0.2]])", {{0, 0}, {0.004, 0.2}}},
        {R"([[0.99996, 0.5], [1, 1]])", {{0.99996, 0.5}}},
        {R"([[-0.2, 1.5], [2, -1], [0.5, 0.5, 7], [0.1], [null, 1], ["0.3", 0.3]])",
         {{0, 1}, {0.5, 0.5}, {1, 0}}},
    };
    for (const auto& c : cases) {
        const P kept = cleanCurve(Json::parse(c.points));
        ASSERT_EQ(kept.size(), c.kept.size()) << c.points;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_DOUBLE_EQ(kept[i].x, c.kept[i].x) << c.points << " point " << i;
            EXPECT_DOUBLE_EQ(kept[i].y, c.kept[i].y) << c.points << " point " << i;
        }
    }
}

}  // namespace
}  // namespace reelmint
