/*
 * Turns a clip's stack of video effects into ffmpeg filter strings and works out its chroma key
 * and glow as numbers. effectFilters walks the stack in order, looks up each enabled entry in the
 * registry and passes the known ones to appendEffect, which pushes onto one shared output list.
 * The order of that list matters, since each filter works on the frames left by the one before it.
 * Free-text filters pass through customRefusal first. Glow adds nothing to the list: clipGlow
 * reads the same stack separately and hands its result to parseGlow. No state is kept between
 * calls.
 */
#include "timeline/render/effect_filters.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "lib/json.h"
#include "lib/numbers.h"
#include "lib/text.h"
#include "timeline/edit/effect_registry.h"
#include "timeline/render/filter_values.h"
#include "timeline/render/video_yuv.h"

namespace reelmint {
namespace {

using detail::clamp01;
using detail::fixed4;

// Filters a custom text may chain: one video stream in and out, frame by frame, and no
// option that names a file, device, plug-in or socket.
constexpr std::array<std::string_view, 26> CUSTOM_ALLOWED = {"eq",           "hue",
                                                             "colorbalance", "colorchannelmixer",
                                                             "colorlevels",  "colortemperature",
                                                             "exposure",     "vibrance",
                                                             "lutyuv",       "lutrgb",
                                                             "negate",       "hflip",
                                                             "vflip",        "transpose",
                                                             "gblur",        "boxblur",
                                                             "unsharp",      "hqdn3d",
                                                             "noise",        "vignette",
                                                             "edgedetect",   "chromakey",
                                                             "colorkey",     "tmix",
                                                             "format",       "null"};

// ffmpeg's graph whitespace.
constexpr std::string_view GRAPH_SPACE = " \n\t\r";

// Returns a view into the caller's text, so that text must outlive the result. A text of
// whitespace alone gives an empty view, which customRefusal then reports as an empty filter.
std::string_view trimGraphSpace(std::string_view text) {
    const auto first = text.find_first_not_of(GRAPH_SPACE);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(GRAPH_SPACE) - first + 1);
}

// Why ffmpeg must not see `chain`; empty when every filter of it is allowed. Each element's
// name is read as ffmpeg reads it: up to "=", without an "@instance" suffix.
std::string customRefusal(std::string_view chain) {
    // These characters go first because the split below relies on their absence. Semicolons and
    // brackets would open further chains or name stream labels, while quotes and backslashes could
    // hide a comma from the split, so that ffmpeg and this check would see different filters.
    if (chain.find_first_of(";[]'\"`\\") != std::string_view::npos) {
        return "';', '[', ']', quotes and backslashes are not allowed";
    }
    std::size_t start = 0;
    // Walks the chain comma by comma. For "eq=contrast=1.2, hflip@a" the names checked are "eq"
    // and "hflip". A trailing comma leaves one more, empty element, so "hflip," is refused.
    while (true) {
        const std::size_t comma = chain.find(',', start);
        const std::string_view element = chain.substr(start, comma - start);
        std::string_view name = trimGraphSpace(element.substr(0, element.find('=')));
        name = name.substr(0, name.find('@'));
        if (name.empty()) return "the chain holds an empty filter";
        if (std::ranges::find(CUSTOM_ALLOWED, name) == CUSTOM_ALLOWED.end()) {
            return fmt::format("'{}' is not an allowed per-frame video filter", name);
        }
        // Reached once the last element has passed; the empty string means allowed.
        if (comma == std::string_view::npos) return {};
        start = comma + 1;
    }
}

// A key colour closer to grey than this is keyed as if it were this far, so that a
// (nearly) neutral key still has a usable similarity and blend.
constexpr double KEY_MIN_GREY_DISTANCE = 0.05;

// The text of a string parameter, else the registry's default.
std::string textOr(const Json& params, const EffectParam* param) {
    const auto it = params.find(param->key);
    if (it != params.end() && it->is_string()) return it->get<std::string>();
    return std::string(param->textDefault.value_or(""));
}

// True for an empty text as well, so keyColour still has to check the length.
bool isHexDigits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The key colour's hex digits: RRGGBB or RRGGBBAA (the alpha byte is not used); a short
// colour is widened as CSS widens it, anything else is green.
std::string keyColour(std::string colour) {
    // One leading "#" is optional. The result holds at least six hex digits in every case, which
    // chromaKeyOf needs for its number parsing. For example "#0f8" becomes "00ff88", while "red"
    // or a five-digit text becomes "00FF00".
    if (!colour.empty() && colour.front() == '#') colour.erase(0, 1);
    if (!isHexDigits(colour)) return "00FF00";
    if (colour.size() == 3)
        return {colour[0], colour[0], colour[1], colour[1], colour[2], colour[2]};
    if (colour.size() == 6 || colour.size() == 8) return colour;
    return "00FF00";
}

// The filters of one enabled effect of a known type.
void appendEffect(const EffectDef& def, const Json& params, std::string_view clipId,
                  std::vector<std::string>& out, std::vector<std::string>& warnings) {
    // Reads a number from the parameters, with the registry's default for that key as the
    // fallback, so the branches below need no defaults of their own.
    const auto value = [&](std::string_view key) {
        return detail::numberOr(params, def.param(key));
    };
    const std::string_view type = def.id;
    if (type == "blur") {
        // In 4:4:4 colour spreads as far as light, as the preview draws it.
        out.push_back("format=yuv444p,gblur=sigma=" + fixed4(value("radius")));
    } else if (type == "denoise") {
        out.push_back("hqdn3d=" + fixed4(value("strength")));
    } else if (type == "sharpen") {
        out.push_back("unsharp=luma_msize_x=5:luma_msize_y=5:luma_amount=" +
                      fixed4(value("sharpness")));
    } else if (type == "grain") {
        out.push_back("noise=alls=" + fixed4(value("grain")) + ":allf=t");
    } else if (type == "vignette") {
        // The 0..1 strength maps onto an angle of 0 to a quarter turn: 0.5 gives 0.7854 radians.
        out.push_back("vignette=angle=" +
                      fixed4(clamp01(value("vignette")) * std::numbers::pi / 2));
    } else if (type == "motion") {
        // Rounded before clamping, so the cast gets a whole number from 2 to 12; a request for 1
        // frame still blends 2.
        const double frames = std::clamp(jsRound(value("frames")), 2.0, 12.0);
        out.push_back(fmt::format("tmix=frames={}", static_cast<int>(frames)));
    } else if (type == "clarity") {
        const double clarity = value("clarity");
        const double dehaze = value("dehaze");
        // Zero is neutral for both knobs and adds no filter, so an untouched clarity effect leaves
        // the list as it was. A clarity of 0.4 gives a luma amount of 0.6.
        if (clarity != 0) {
            out.push_back("unsharp=luma_msize_x=7:luma_msize_y=7:luma_amount=" +
                          fixed4(clarity * 1.5));
        }
        if (dehaze != 0) {
            // Has to come before the eq is pushed, because the list's order is the order in which
            // the frames are processed. A dehaze of 0.5 then gives contrast 1.15 and saturation
            // 1.1.
            appendBackToOutputColours(out, COMPOSITE_FORMATS);
            out.push_back(fmt::format("eq=contrast={}:saturation={}", fixed4(1 + dehaze * 0.3),
                                      fixed4(1 + dehaze * 0.2)));
        }
    } else if (type == "chroma") {
        const ChromaKey key = chromaKeyOf(params);
        // The key's codes are the clip's own YUV; a filter before it may have handed the
        // frames back as RGB.
        appendBackToOutputColours(out, COMPOSITE_FORMATS);
        // yuv=1 tells the filter that the three hex bytes are Y, U and V codes and not red, green
        // and blue. chromaKeyOf clamps each code to 0..255, so each fills exactly two digits.
        out.push_back(fmt::format(
            "chromakey=color=0x{:02X}{:02X}{:02X}:similarity={}:blend={}:yuv=1", key.yuv[0],
            key.yuv[1], key.yuv[2], fixed4(key.similarity), fixed4(key.blend)));
    } else if (type == "custom") {
        const auto expr = params.find("expr");
        const auto filter = params.find("filter");
        // A string in "expr" wins over "filter" even when it is blank; "filter" is read only when
        // "expr" is missing or not a string. With neither, the effect adds no filter and no
        // warning.
        const Json* given = expr != params.end() && expr->is_string()       ? &*expr
                            : filter != params.end() && filter->is_string() ? &*filter
                                                                            : nullptr;
        if (given == nullptr) return;
        const std::string text(jsTrim(given->get<std::string>()));
        if (text.empty()) return;
        // Checked on the trimmed text, the same text that is pushed below. A refusal drops the
        // whole chain, including any filters in it that are allowed.
        const std::string refusal = customRefusal(text);
        if (!refusal.empty()) {
            warnings.push_back(
                fmt::format("clip {}: custom filter not applied: {}", clipId, refusal));
            return;
        }
        warnings.push_back(
            fmt::format("clip {}: UNVERIFIED custom effect injected: {}", clipId, text));
        out.push_back(text);
    }
    // glow: the bloom sub-graph is built from clipGlow instead.
}

// The registry must hold a video effect with the id "glow", since the lookup's result is
// dereferenced without a test.
const EffectDef& glowDef() {
    return *findEffect("glow", EFFECT_KIND_VIDEO);
}

}  // namespace

std::vector<std::string> effectFilters(const Json& effects, std::string_view clipId,
                                       std::vector<std::string>& warnings) {
    std::vector<std::string> out;
    if (!effects.is_array()) return out;
    for (const Json& effect : effects) {
        // Only a boolean false disables an entry. A missing "enabled", a null or a number 0 leaves
        // it on.
        if (!effect.is_object() || effect.value("enabled", Json(true)) == false) continue;
        const Json type = effect.value("type", Json());
        const EffectDef* def =
            type.is_string() ? findEffect(type.get<std::string>(), EFFECT_KIND_VIDEO) : nullptr;
        if (def == nullptr) {
            // A type that is not a string is written as JSON text, so the warning can still show
            // what was given.
            const std::string name =
                type.is_string() ? type.get<std::string>() : toJsonText(type, 0);
            warnings.push_back(fmt::format("clip {}: unknown effect '{}' skipped", clipId, name));
            continue;
        }
        const Json params = effect.value("params", Json::object());
        // Parameters that are not an object are replaced by an empty one, so the effect runs on
        // its defaults.
        appendEffect(*def, params.is_object() ? params : Json::object(), clipId, out, warnings);
    }
    return out;
}

ChromaKey chromaKeyOf(const Json& params) {
    const EffectDef* def = findEffect("chroma", EFFECT_KIND_VIDEO);
    const Json given = params.is_object() ? params : Json::object();
    ChromaKey key;
    const std::string hex = keyColour(textOr(given, def->param("color")));
    std::array<double, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        // The parse cannot throw, because keyColour returns nothing but hex digits and at least
        // six of them. Just the first six are read, which leaves out an alpha byte.
        key.rgb[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
        rgb[i] = key.rgb[i] / 255.0;
    }
    const std::array<double, 3> codes = yuvCodes(rgb);
    for (std::size_t i = 0; i < 3; ++i)
        key.yuv[i] = static_cast<int>(std::clamp(jsRound(codes[i]), 0.0, 255.0));
    // The filter's distance runs over chroma codes / 255, halved in square.
    const double du = (key.yuv[1] - YUV_CHROMA_ZERO) / 255.0;
    const double dv = (key.yuv[2] - YUV_CHROMA_ZERO) / 255.0;
    // Half the squared sum under the root matches the filter's own distance. With U and V 54 and
    // 72 codes from neutral, the result is sqrt((54² + 72²) / 2) / 255, about 0.2496. The lower
    // bound keeps the scale from falling to zero for a grey key.
    const double toGrey = std::max(KEY_MIN_GREY_DISTANCE, std::sqrt((du * du + dv * dv) / 2));
    // Rounds through the four-decimal text that goes into the filter string, so a reader of the
    // struct works with the same value as ffmpeg.
    const auto written = [](double x) { return parseNumber(fixed4(x)).value_or(x); };
    const double similarity = clamp01(detail::numberOr(given, def->param("similarity")));
    const double blend = clamp01(detail::numberOr(given, def->param("blend")));
    // Doubling makes an input of 0.5 reach exactly to grey. At a distance of 0.2496, a similarity
    // of 0.3 becomes about 0.1497; at the minimum distance of 0.05 it becomes 0.03.
    key.similarity = written(std::clamp(similarity * 2 * toGrey, 0.01, 1.0));
    key.blend = written(std::min(1.0, blend * 2 * toGrey));
    return key;
}

std::optional<Glow> parseGlow(const Json& value) {
    double amount = 0;
    std::optional<double> opacity;
    if (value.is_number()) {
        amount = value.get<double>();
    } else if (value.is_object()) {
        amount = detail::numberAt(value, "amount").value_or(0);
        opacity = detail::numberAt(value, "opacity");
    } else {
        return std::nullopt;
    }
    // Written as a negated comparison so that NaN is rejected along with zero and negative
    // amounts.
    if (!(amount > 0) || !std::isfinite(amount)) return std::nullopt;
    // Blur and opacity both grow with the amount: 50 gives sigma 7 and opacity 0.375, and 100
    // gives 14 and 0.55. The 0.6 cap applies to the derived opacity, not to one given explicitly.
    return Glow{amount, amount / 100 * 14,
                opacity.value_or(std::min(0.6, 0.2 + amount / 100 * 0.35))};
}

std::optional<Glow> clipGlow(const Json& glow, const Json& effects) {
    // Any value but null settles the matter here, so a glow of 0 or of an unusable type gives no
    // glow without a look at the stack.
    if (!glow.is_null()) return parseGlow(glow);
    if (!effects.is_array()) return std::nullopt;
    for (const Json& effect : effects) {
        if (!effect.is_object() || effect.value("type", Json()) != "glow") continue;
        // The first glow entry decides: when it is disabled the search ends, and a later enabled
        // one is not used.
        if (effect.value("enabled", Json(true)) == false) return std::nullopt;
        const Json params = effect.value("params", Json::object());
        const EffectDef& def = glowDef();
        // The entry is recast in the shape parseGlow reads, with "intensity" as the amount, so
        // both sources share one derivation of sigma and opacity.
        Json value = {{"amount", detail::numberOr(params, def.param("intensity"))}};
        if (const auto opacity = detail::numberAt(params, "opacity")) value["opacity"] = *opacity;
        return parseGlow(value);
    }
    return std::nullopt;
}

}  // namespace reelmint
