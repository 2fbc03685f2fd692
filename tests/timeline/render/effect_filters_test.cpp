// Effect stacks as exact filter strings with the registry's defaults filled in, the custom
// filter admission, and the glow the bloom is built from.
#include "timeline/render/effect_filters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace reelmint {
namespace {

using Strings = std::vector<std::string>;

// `before`, then the filters that bring frames back to the clip's BT.709 YUV, then `filter`,
// which works on YUV codes.
Strings onClipYuv(const std::string& filter, Strings before = {}) {
    // The order matters: scale converts the pixels, format fixes the layout, and setparams then
    // labels the frames to match. `before` is taken by value, so the caller's list stays as it
    // was.
    for (const char* f :
         {"scale=flags=bicubic+accurate_rnd+full_chroma_int:out_color_matrix=bt709:out_range=tv",
          "format=yuv420p|yuva420p|yuv444p|yuva444p",
          "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv"})
        before.emplace_back(f);
    before.push_back(filter);
    return before;
}

// `effects` is the JSON text of a stack, and `warnings` lists only what this stack should add,
// without the entry that expectStack puts in first.
struct StackCase {
    const char* effects;
    Strings filters;
    Strings warnings;
};

// The warnings list starts with one entry, so the check fails if effectFilters clears or replaces
// the caller's list instead of appending to it.
void expectStack(const StackCase& c) {
    Strings warnings{"earlier"};
    EXPECT_EQ(effectFilters(Json::parse(c.effects), "c7", warnings), c.filters) << c.effects;
    Strings expected{"earlier"};
    expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(warnings, expected) << c.effects;
}

TEST(EffectFilters, EachEffectWithItsDefaultsAndBounds) {
    // Several rows pin a bound or a formula. A vignette of 2 gives 1.5708, a quarter turn, the
    // same as 1 would, while the default gives 0.3 of that, 0.4712. Motion frames are held to
    // 2..12, and 4.5 rounds up to 5. Dehaze adds 0.3 of itself to the contrast and 0.2 to the
    // saturation, so 0.5 gives 1.15 and 1.10, and -1 gives 0.70 and 0.80. A clarity of 0 leaves
    // out the unsharp step.
    const StackCase cases[] = {
        {R"({"type": "blur"})", {}, {}},
        {R"([{"type": "blur"}])", {"format=yuv444p,gblur=sigma=8.0000"}, {}},
        {R"([{"type": "blur", "params": {"radius": 2.5}}])",
         {"format=yuv444p,gblur=sigma=2.5000"},
         {}},
        {R"([{"type": "denoise", "params": "x"}])", {"hqdn3d=4.0000"}, {}},
        {R"([{"type": "sharpen"}])",
         {"unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=1.0000"},
         {}},
        {R"([{"type": "grain", "params": {"grain": "lots"}}])", {"noise=alls=15.0000:allf=t"}, {}},
        {R"([{"type": "vignette"}])", {"vignette=angle=0.4712"}, {}},
        {R"([{"type": "vignette", "params": {"vignette": 2}}])", {"vignette=angle=1.5708"}, {}},
        {R"([{"type": "motion", "params": {"frames": 40}}, {"type": "motion", "params": {"frames": 1}},
            {"type": "motion", "params": {"frames": 4.5}}, {"type": "motion"}])",
         {"tmix=frames=12", "tmix=frames=2", "tmix=frames=5", "tmix=frames=3"},
         {}},
        {R"([{"type": "clarity"}])",
         {"unsharp=luma_msize_x=7:luma_msize_y=7:luma_amount=0.4500"},
         {}},
        {R"([{"type": "clarity", "params": {"clarity": 0, "dehaze": 0.5}}])",
         onClipYuv("eq=contrast=1.1500:saturation=1.1000"),
         {}},
        {R"([{"type": "clarity", "params": {"clarity": -1, "dehaze": -1}}])",
         onClipYuv("eq=contrast=0.7000:saturation=0.8000",
                   {"unsharp=luma_msize_x=7:luma_msize_y=7:luma_amount=-1.5000"}),
         {}},
        // Disabled entries, glow and entries that are not objects add nothing.
        {R"([{"type": "blur", "enabled": false}, {"type": "glow", "params": {"intensity": 80}},
            7, null, {"type": "sharpen", "enabled": true}])",
         {"unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=1.0000"},
         {}},
        // The stack's order is kept; an audio-only type is unknown here.
        {R"([{"type": "sepia"}, {"type": "grain"}, {"type": "eq"}, {"params": {}}, {"type": "blur"}])",
         {"noise=alls=15.0000:allf=t", "format=yuv444p,gblur=sigma=8.0000"},
         {"clip c7: unknown effect 'sepia' skipped", "clip c7: unknown effect 'eq' skipped",
          "clip c7: unknown effect 'null' skipped"}},
    };
    for (const StackCase& c : cases) expectStack(c);
}

TEST(EffectFilters, ChromaKeyAsFfmpegReadsIt) {
    // Green as BT.709 limited-range codes; similarity and blend scaled by its distance from
    // grey.
    const char* green = "chromakey=color=0xAD2A1A:similarity=0.2220:blend=0.0740:yuv=1";
    // Three digits are doubled ("abc" is AABBCC), and the last two of eight are ignored. Text
    // without the # form's 3, 6 or 8 hex digits, or a value that is not text, falls back to green.
    // For #FFAA00 the chroma codes 2D and AC lie 83 and 44 from the grey value 128, a distance of
    // 0.2605 on ffmpeg's 0..1 scale. A similarity of 3 is held to 1 and doubled by that distance,
    // which gives 0.5210.
    const struct {
        const char* params;
        const char* filter;
    } cases[] = {
        {R"({})", green},
        // A colour near grey keys as if it were a little farther from it.
        {R"({"color": "#1a2B3c", "similarity": 0.5, "blend": 0})",
         "chromakey=color=0x338978:similarity=0.0500:blend=0.0000:yuv=1"},
        {R"({"color": "abc", "similarity": 0})",
         "chromakey=color=0xAF8978:similarity=0.0100:blend=0.0100:yuv=1"},
        {R"({"color": "#FFAA0080", "similarity": 3, "blend": -1})",
         "chromakey=color=0xA72DAC:similarity=0.5210:blend=0.0000:yuv=1"},
        {R"({"color": "red"})", green},
        {R"({"color": "#"})", green},
        {R"({"color": "12345"})", green},
        {R"({"color": "0x00FF00"})", green},
        {R"({"color": 255})", green},
    };
    for (const auto& c : cases) {
        const std::string stack =
            std::string(R"([{"type": "chroma", "params": )") + c.params + "}]";
        // StackCase keeps only a pointer to the text, so `stack` has to be a named string that
        // outlives the call.
        expectStack({stack.c_str(), onClipYuv(c.filter), {}});
    }
}

TEST(EffectFilters, CustomChainsOnlyOfAllowedPerFrameFilters) {
    // The text goes through the JSON writer, so quotes, backslashes and newlines in a row reach
    // effectFilters unchanged instead of breaking the stack's JSON.
    const auto custom = [](const std::string& text) {
        return R"([{"type": "custom", "params": {"expr": )" + toJsonText(Json(text), 0) + "}}]";
    };
    // An admitted text is passed on as written apart from the blanks trimmed at both ends; inner
    // spaces and an @ instance name stay. One bad part refuses the whole chain, as do an empty
    // link, a quote, a backslash, a semicolon or a pad label. Filter names are case-sensitive, so
    // "Vflip" is refused.
    const struct {
        std::string text;
        std::string admitted;  // empty: refused
    } cases[] = {
        {"hue=s=0", "hue=s=0"},
        {"  eq=contrast=1.2 , vflip@flip ,negate\n", "eq=contrast=1.2 , vflip@flip ,negate"},
        {"format=gray,lutyuv=y=negval", "format=gray,lutyuv=y=negval"},
        {"eq;movie=x", ""},
        {"hue=h='90'", ""},
        {"hue=h=\"90\"", ""},
        {"hue=h=9\\,0", ""},
        {"[in]vflip", ""},
        {"movie=x", ""},
        {"curves=psfile=x", ""},
        {"drawtext=textfile=x", ""},
        {"sendcmd=f=x", ""},
        {"zmq", ""},
        {"lut3d=x", ""},
        {"split", ""},
        {"nosuchfilter", ""},
        {"eq,,vflip", ""},
        {"vflip,", ""},
        {"=vflip", ""},
        {"Vflip", ""},
        {"hflip foo", ""},
    };
    for (const auto& c : cases) {
        Strings warnings;
        const Strings filters = effectFilters(Json::parse(custom(c.text)), "c9", warnings);
        // Admitted or refused, a custom text gives exactly one warning. This has to be an ASSERT,
        // because warnings[0] is read next.
        ASSERT_EQ(warnings.size(), 1u) << c.text;
        if (!c.admitted.empty()) {
            EXPECT_EQ(filters, Strings{c.admitted}) << c.text;
            EXPECT_EQ(warnings[0], "clip c9: UNVERIFIED custom effect injected: " + c.admitted);
        } else {
            EXPECT_TRUE(filters.empty()) << c.text;
            EXPECT_TRUE(warnings[0].starts_with("clip c9: custom filter not applied: "))
                << warnings[0];
        }
    }
    // `filter` stands in for a missing `expr`; an empty text adds nothing and says nothing.
    expectStack({R"([{"type": "custom", "params": {"filter": "vflip"}},
                    {"type": "custom", "params": {"expr": "   "}}, {"type": "custom"}])",
                 {"vflip"},
                 {"clip c7: UNVERIFIED custom effect injected: vflip"}});
    // The table checks only the start of a refusal; this pins the full message, including the name
    // of the filter that caused it.
    Strings warnings;
    effectFilters(Json::parse(custom("movie=x")), "c9", warnings);
    EXPECT_EQ(warnings, Strings{"clip c9: custom filter not applied: 'movie' is not an allowed "
                                "per-frame video filter"});
}

TEST(Glow, AmountAndOpacityFromTheClipOrItsStack) {
    // The expected values are amount, sigma and opacity. Sigma is 0.14 of the amount, and an
    // opacity that is missing or not a number becomes 0.2 + 0.0035 * amount, so 50 gives 7 and
    // 0.375. A clip value that is not null decides alone, so 0 turns the glow off even with a glow
    // in the stack. Otherwise the first glow entry decides, so a disabled one hides an enabled one
    // after it.
    const struct {
        const char* glow;
        const char* effects;
        std::optional<Glow> expected;
    } cases[] = {
        {"50", "null", Glow{50, 7, 0.375}},
        {R"({"amount": 100})", "null", Glow{100, 14, 0.55}},
        {R"({"amount": 80, "opacity": 0.9})", "null", Glow{80, 11.2, 0.9}},
        {R"({"amount": 40, "opacity": "x"})", "null", Glow{40, 5.6, 0.34}},
        {"0", R"([{"type": "glow"}])", std::nullopt},
        {"-5", "null", std::nullopt},
        {R"("50")", "null", std::nullopt},
        {R"({"amount": "x"})", "null", std::nullopt},
        {"null", R"([{"type": "blur"}, {"type": "glow"}])", Glow{25, 3.5, 0.2875}},
        {"null", R"([{"type": "glow", "params": {"intensity": 60, "opacity": 0.3}},
                     {"type": "glow", "params": {"intensity": 10}}])",
         Glow{60, 8.4, 0.3}},
        {"null", R"([{"type": "glow", "enabled": false}, {"type": "glow"}])", std::nullopt},
        {"null", R"([{"type": "glow", "params": {"intensity": 0}}])", std::nullopt},
        {"null", R"({"type": "glow"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Glow> glow = clipGlow(Json::parse(c.glow), Json::parse(c.effects));
        // Both sides are dereferenced below, so a mismatch must end the test here. When both are
        // empty there is nothing left to compare.
        ASSERT_EQ(glow.has_value(), c.expected.has_value()) << c.glow << " " << c.effects;
        if (!glow) continue;
        EXPECT_DOUBLE_EQ(glow->amount, c.expected->amount) << c.glow << " " << c.effects;
        // Sigma and opacity come out of floating-point arithmetic, so they are compared with a
        // small tolerance, while the amount is passed through and must match.
        EXPECT_NEAR(glow->sigma, c.expected->sigma, 1e-12) << c.glow << " " << c.effects;
        EXPECT_NEAR(glow->opacity, c.expected->opacity, 1e-12) << c.glow << " " << c.effects;
    }
}

}  // namespace
}  // namespace reelmint
