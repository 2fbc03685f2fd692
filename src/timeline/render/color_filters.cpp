#include "timeline/render/color_filters.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "lib/filter_graph.h"
#include "lib/numbers.h"
#include "lib/text.h"
#include "timeline/render/filter_values.h"
#include "timeline/render/video_yuv.h"

namespace reelmint {
namespace {

using detail::clamp01;
using detail::fixed4;
using detail::numberAt;

constexpr double EIGHT_BIT_STEP = 1.0 / 255;

// The knob `key` when a number, else its neutral value from the registry.
double knob(const Json& color, std::string_view key) {
    return detail::numberOr(color, findColorKnob(key));
}

// x written to 4 decimals, as ffmpeg reads it back.
double writtenX(double x) {
    return parseNumber(fixed4(x)).value_or(x);
}

std::string pointText(const std::vector<CurvePoint>& points) {
    std::string out;
    for (const CurvePoint& p : points) {
        if (!out.empty()) out += ' ';
        out += fixed4(p.x) + "/" + fixed4(p.y);
    }
    return out;
}

// A zone's push on red, green and blue: away from grey toward the hue's pure colour.
std::array<double, 3> wheelPush(double hueDegrees, double amount) {
    if (amount <= 0) return {0, 0, 0};
    double h = std::fmod(hueDegrees, 360.0);
    if (h < 0) h += 360;
    const double sector = h / 360 * 6;
    const int i = static_cast<int>(std::floor(sector)) % 6;
    const double f = sector - std::floor(sector);
    const double q = 1 - f;
    std::array<double, 3> rgb{};
    switch (i) {
        case 0:
            rgb = {1, f, 0};
            break;
        case 1:
            rgb = {q, 1, 0};
            break;
        case 2:
            rgb = {0, 1, f};
            break;
        case 3:
            rgb = {0, q, 1};
            break;
        case 4:
            rgb = {f, 0, 1};
            break;
        default:
            rgb = {1, 0, q};
            break;
    }
    for (double& c : rgb) c = (c - 0.5) * 2 * (amount * 0.5);
    return rgb;
}

// A wheel's push of 1 moves a channel by this share of the full range.
constexpr double WHEEL_STRENGTH = 0.7;
// Where the eases into the mids and into the highs start; each runs a quarter of the range
// (slope 4), centred on a third's border.
constexpr double MIDS_EASE = 0.208333;
constexpr double HIGHS_EASE = 0.541667;

struct ChannelPushes {
    double shadows = 0;  // code units, as written
    double mids = 0;
    double highs = 0;
    bool any() const { return shadows != 0 || mids != 0 || highs != 0; }
};

// The three wheels' pushes per channel (red, green, blue), in code units as written.
std::array<ChannelPushes, 3> channelPushes(const Json& color) {
    const auto shadows = wheelPush(knob(color, "shadowsHue"), knob(color, "shadowsAmount"));
    const auto mids = wheelPush(knob(color, "midsHue"), knob(color, "midsAmount"));
    const auto highs = wheelPush(knob(color, "highsHue"), knob(color, "highsAmount"));
    const auto codes = [](double push) {
        return parseNumber(fixed4(push * WHEEL_STRENGTH * 255)).value_or(0);
    };
    std::array<ChannelPushes, 3> out;
    for (std::size_t c = 0; c < 3; ++c)
        out[c] = {codes(shadows[c]), codes(mids[c]), codes(highs[c])};
    return out;
}

bool anyPush(const std::array<ChannelPushes, 3>& pushes) {
    return std::ranges::any_of(pushes, [](const ChannelPushes& p) { return p.any(); });
}

// A difference of pushes as written into the expression.
double step(double to, double from) {
    return parseNumber(fixed4(to - from)).value_or(0);
}

// The lookup filter's expression of one channel: the value plus the shadows' push, eased
// into the mids' and then the highs' push, rounded (the filter truncates).
std::string channelExpression(const ChannelPushes& p) {
    if (!p.any()) return "val";
    const auto term = [](double x) { return (x < 0 ? "" : "+") + fixed4(x); };
    std::string out = "val+0.5";
    if (p.shadows != 0) out += term(p.shadows);
    for (const auto& [rise, start] : {std::pair{step(p.mids, p.shadows), MIDS_EASE},
                                      std::pair{step(p.highs, p.mids), HIGHS_EASE}}) {
        if (rise == 0) continue;
        const std::string t = fmt::format("clip((val/255-{})*4,0,1)", toFixed(start, 6));
        out += fmt::format("{}*{}*{}*(3-2*{})", term(rise), t, t, t);
    }
    return out;
}

// The same expression, evaluated in the filter's order and truncated as the filter stores it.
ByteTable channelTable(const ChannelPushes& p) {
    ByteTable table{};
    const double rise = step(p.mids, p.shadows);
    const double fall = step(p.highs, p.mids);
    for (int v = 0; v < 256; ++v) {
        double out = v;
        if (p.any()) {
            const auto eased = [v](double push, double start) {
                const double t = std::clamp((v / 255.0 - start) * 4, 0.0, 1.0);
                return push * t * t * (3 - 2 * t);
            };
            out = v + 0.5 + p.shadows + eased(rise, MIDS_EASE) + eased(fall, HIGHS_EASE);
        }
        table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(
            std::clamp(static_cast<int>(std::clamp(out, -1e6, 1e6)), 0, 255));
    }
    return table;
}

// The path as lut3d's file option inside a -filter_complex graph. A backslash is an
// ordinary character of a file name here, so it is escaped like the others.
std::string lutFilter(const std::string& path) {
    return "lut3d=file=" + filterGraphPathValue(path);
}

}  // namespace

std::vector<CurvePoint> cleanCurve(const Json& points) {
    std::vector<CurvePoint> given;
    if (points.is_array()) {
        for (const Json& point : points) {
            if (!point.is_array() || point.size() < 2 || !point[0].is_number() ||
                !point[1].is_number())
                continue;
            const double x = point[0].get<double>();
            const double y = point[1].get<double>();
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            given.push_back({clamp01(x), clamp01(y)});
        }
    }
    std::stable_sort(given.begin(), given.end(),
                     [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    std::vector<CurvePoint> kept;
    for (const CurvePoint& p : given) {
        if (!kept.empty() && writtenX(p.x) - writtenX(kept.back().x) < EIGHT_BIT_STEP) continue;
        kept.push_back(p);
    }
    return kept;
}

std::optional<std::array<ByteTable, 3>> wheelTables(const Json& color) {
    if (!color.is_object()) return std::nullopt;
    const std::array<ChannelPushes, 3> pushes = channelPushes(color);
    if (!anyPush(pushes)) return std::nullopt;
    return std::array<ByteTable, 3>{channelTable(pushes[0]), channelTable(pushes[1]),
                                    channelTable(pushes[2])};
}

std::vector<std::string> colorFilters(const Json& color) {
    std::vector<std::string> out;
    if (!color.is_object()) return out;

    // Every step works in RGB but eq, which works on YUV codes: after an RGB step it gets
    // the frames back in the clip's own YUV, as the preview reads them, rather than in the
    // BT.601 ffmpeg would turn them into.
    bool inRgb = false;
    const auto rgb = [&](std::string filter) {
        out.push_back(std::move(filter));
        inRgb = true;
    };
    const auto onCodes = [&](std::string filter) {
        if (inRgb) appendBackToOutputColours(out, COMPOSITE_FORMATS);
        out.push_back(std::move(filter));
        inRgb = false;
    };

    if (const auto exposure = numberAt(color, "exposure")) {
        rgb("exposure=exposure=" + fixed4(*exposure));
    }

    const double brightness = knob(color, "brightness");
    const double contrast = knob(color, "contrast");
    const double saturation = knob(color, "saturation");
    const double gamma = knob(color, "gamma");
    if (brightness != 0 || contrast != 1 || saturation != 1 || gamma != 1) {
        onCodes(fmt::format("eq=brightness={}:contrast={}:saturation={}:gamma={}",
                            fixed4(brightness), fixed4(contrast), fixed4(saturation),
                            fixed4(gamma)));
    }

    if (const auto kelvin = numberAt(color, "temperature")) {
        rgb("colortemperature=temperature=" + toFixed(*kelvin, 1));
    }
    if (const auto tint = numberAt(color, "tint")) {
        rgb("colorbalance=gm=" + fixed4(*tint));
    }
    if (const auto vibrance = numberAt(color, "vibrance")) {
        rgb("vibrance=intensity=" + fixed4(*vibrance));
    }

    const double blacks = knob(color, "blacks");
    const double whites = knob(color, "whites");
    if (blacks != 0 || whites != 0) {
        const std::string imin = fixed4(blacks < 0 ? -blacks * 0.5 : 0);
        const std::string omin = fixed4(blacks > 0 ? blacks * 0.5 : 0);
        const std::string imax = fixed4(whites > 0 ? 1 - whites * 0.5 : 1);
        const std::string omax = fixed4(whites < 0 ? 1 + whites * 0.5 : 1);
        rgb(
            fmt::format("colorlevels=rimin={0}:gimin={0}:bimin={0}:rimax={1}:gimax={1}:"
                        "bimax={1}:romin={2}:gomin={2}:bomin={2}:romax={3}:gomax={3}:"
                        "bomax={3}",
                        imin, imax, omin, omax));
    }

    const std::array<ChannelPushes, 3> pushes = channelPushes(color);
    if (anyPush(pushes)) {
        rgb(fmt::format("lutrgb=r='{}':g='{}':b='{}'", channelExpression(pushes[0]),
                        channelExpression(pushes[1]), channelExpression(pushes[2])));
    }

    const double shadowsLum = knob(color, "shadowsLum");
    const double highsGain = knob(color, "highsGain");
    if (shadowsLum != 0 || highsGain != 1) {
        rgb(fmt::format("curves=master='0/0 0.2/{} 0.8/{} 1/1'",
                        fixed4(clamp01(0.2 + shadowsLum * 0.3)), fixed4(clamp01(0.8 * highsGain))));
    }

    const double midsGamma = knob(color, "midsGamma");
    if (midsGamma != 1) onCodes("eq=gamma=" + fixed4(midsGamma));

    const double highlights = knob(color, "highlights");
    const double shadowLift = knob(color, "shadows");
    if (highlights != 0 || shadowLift != 0) {
        rgb(fmt::format("curves=master='0/0 0.25/{} 0.75/{} 1/1'",
                        fixed4(clamp01(0.25 + shadowLift * 0.15)),
                        fixed4(clamp01(0.75 + highlights * 0.15))));
    }

    std::string curves;
    for (const auto& [key, option] :
         {std::pair{"masterCurve", "master"}, std::pair{"redCurve", "red"},
          std::pair{"greenCurve", "green"}, std::pair{"blueCurve", "blue"}}) {
        const auto list = color.find(key);
        if (list == color.end()) continue;
        const std::vector<CurvePoint> points = cleanCurve(*list);
        if (points.empty()) continue;
        if (!curves.empty()) curves += ':';
        curves += fmt::format("{}='{}'", option, pointText(points));
    }
    if (!curves.empty()) rgb("curves=" + curves);

    if (const auto lut = color.find("lut"); lut != color.end() && lut->is_string()) {
        std::string path = lut->get<std::string>();
        if (!jsTrim(path).empty()) rgb(lutFilter(std::move(path)));
    }
    return out;
}

}  // namespace reelmint
