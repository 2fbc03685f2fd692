/*
 * Turns a request for a new canvas into a checked size and frame rate, or into a message that says
 * why it was refused. Arguments are first flattened into one object, then the rate and preset
 * names are checked, and then one source for the size is picked: explicit width and height, else
 * the aspect preset, else the quality preset, else the current canvas. Whatever was chosen passes
 * the same finite and range checks before it is converted to integers. Where an input was ignored,
 * a note travels with the result.
 */
#include "timeline/edit/canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>

#include "lib/numbers.h"

namespace reelmint {

namespace {

// An explicit null counts as not given.
bool given(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && !it->is_null();
}

bool isNumber(const Json& value) {
    return value.is_number();
}

// A preset key's label as the ratio it names ("2.4:1" is 2.4).
double presetRatio(std::string_view key) {
    // Both parses are dereferenced unchecked, so the key must be two numbers around a colon, as in
    // "16:9", which gives about 1.78.
    auto colon = key.find(':');
    return *parseNumber(key.substr(0, colon)) / *parseNumber(key.substr(colon + 1));
}

// The entry of a preset table under `value`'s key (own keys only); nullptr when none.
template <class Preset, std::size_t N>
const Preset* findPreset(const Preset (&table)[N], const Json& value) {
    if (!value.is_string()) return nullptr;
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& preset : table)
        if (preset.key == text) return &preset;
    return nullptr;
}

// A value as the message quotes it: text as is, a number as written.
std::string asGiven(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (isNumber(value)) return formatNumber(value.get<double>());
    return value.dump();
}

template <class Table>
std::string keyList(const Table& table) {
    std::string out;
    for (const auto& preset : table) {
        if (!out.empty()) out += ", ";
        out += preset.key;
    }
    return out;
}

// Rounded, then down to even and at least 2: odd frame sizes break some video encoders.
double even(double n) {
    double rounded = jsRound(n);
    // Returned as it is so that the later finite check can refuse it; for infinity, fmod gives
    // NaN, and std::max(2.0, NaN) would turn that into a plausible 2.
    if (!std::isfinite(rounded)) return rounded;
    return std::max(2.0, rounded - std::fmod(rounded, 2.0));
}

// The shorter side becomes the target and the other follows in proportion: 1920x1080 at 720 gives
// 720 * 1920 / 1080 = 1280 by 720. A square takes the first branch.
std::array<double, 2> scaleToShortEdge(double width, double height, double target) {
    if (width <= height) return {even(target), even(target * height / width)};
    return {even(target * width / height), even(target)};
}

std::string sizeText(double width, double height) {
    return formatNumber(width) + "x" + formatNumber(height);
}

}  // namespace

CanvasResolution resolveCanvas(const Json& args, const Canvas& current) {
    Json merged = args.is_object() ? args : Json::object();
    if (auto size = merged.find("size"); size != merged.end() && size->is_object()) {
        // Copied because the loop writes to `merged`: a nested "size" key would replace the object
        // being read. Nested values win over top-level ones, and a nested null makes a top-level
        // width count as not given.
        Json nested = *size;
        for (auto& [key, value] : nested.items()) merged[key] = value;
    }
    const bool hasW = given(merged, "width");
    const bool hasH = given(merged, "height");
    const bool hasAspect = given(merged, "aspect_ratio");
    const bool hasQuality = given(merged, "quality");
    const bool hasFps = given(merged, "fps");
    if (!hasW && !hasH && !hasAspect && !hasQuality && !hasFps)
        return std::string("pass at least one of: fps, width+height, aspect_ratio, quality");

    // A non-number keeps the current rate; the current one is checked too, so that nothing
    // out of range is ever converted to an integer.
    const bool fpsNumber = hasFps && isNumber(merged["fps"]);
    // Fractions are dropped, not rounded: 29.97 becomes 29, and 0.5 becomes 0 and is refused.
    double fps = fpsNumber ? std::trunc(merged["fps"].get<double>()) : std::trunc(current.fps);
    if (!(fps >= MIN_FPS && fps <= MAX_FPS))
        return "fps must be between 1 and 120 (got " +
               (fpsNumber ? asGiven(merged["fps"]) : formatNumber(current.fps)) + ")";

    // Preset names are checked before the size is chosen, so an unknown one refuses the request
    // even when an explicit width and height would have overruled it.
    const AspectPreset* aspect = hasAspect ? findPreset(ASPECT, merged["aspect_ratio"]) : nullptr;
    if (hasAspect && !aspect)
        return "unknown aspect_ratio '" + asGiven(merged["aspect_ratio"]) +
               "' (use one of: " + keyList(ASPECT) + ")";
    const QualityPreset* quality =
        hasQuality ? findPreset(QUALITY_SHORT, merged["quality"]) : nullptr;
    if (hasQuality && !quality)
        return "unknown quality '" + asGiven(merged["quality"]) +
               "' (use one of: " + keyList(QUALITY_SHORT) + ")";

    double width = current.width;
    double height = current.height;
    std::optional<std::string> note;
    const char* loneNote = "; ignored the lone width/height — pass BOTH for an exact size.";
    if (hasW && hasH) {
        // A given edge that is not a number keeps its current value, as the rate does.
        if (isNumber(merged["width"])) width = std::trunc(merged["width"].get<double>());
        if (isNumber(merged["height"])) height = std::trunc(merged["height"].get<double>());
        std::string conflicts;
        if (aspect) {
            double ratio = presetRatio(aspect->key);
            // The tolerance is 5% of the preset's ratio. Against 16:9 that is about 0.09, so
            // 1440x1080 (1.33) conflicts while 1920x1088 (1.76) does not.
            if (std::abs(width / height - ratio) > 0.05 * ratio)
                conflicts = "aspect_ratio \"" + std::string(aspect->key) + "\"";
        }
        if (quality) {
            // Only the shorter edge is compared: for a target of 720 the slack is 36, so 1920x1080
            // is off by 360 and conflicts.
            double target = quality->shortEdge;
            if (std::abs(std::min(width, height) - target) > 0.05 * target) {
                if (!conflicts.empty()) conflicts += " and ";
                conflicts += "quality \"" + std::string(quality->key) + "\"";
            }
        }
        if (!conflicts.empty())
            note = "used your explicit " + sizeText(width, height) + "; ignored " + conflicts +
                   " — they disagreed.";
    } else if (aspect) {
        // The preset's own size is the starting point; a quality given with it rescales that size,
        // not the current canvas.
        width = aspect->width;
        height = aspect->height;
        if (quality) {
            auto scaled = scaleToShortEdge(width, height, quality->shortEdge);
            width = scaled[0];
            height = scaled[1];
        }
        if (hasW || hasH) note = std::string("used aspect_ratio") + loneNote;
    } else if (quality) {
        // Quality alone keeps the current canvas's shape, apart from the rounding to even edges.
        auto scaled = scaleToShortEdge(width, height, quality->shortEdge);
        width = scaled[0];
        height = scaled[1];
        if (hasW || hasH) note = std::string("used quality") + loneNote;
    } else if (hasW || hasH) {
        return std::string("width and height must be given together (got only ") +
               (hasW ? "width" : "height") + "). Omit both to keep the current " +
               sizeText(current.width, current.height) + ", or use aspect_ratio/quality.";
    }

    // NaN has to be caught here, because each comparison in the range check below is false for it
    // and would let it through.
    if (!std::isfinite(width) || !std::isfinite(height))
        return std::string("width and height must be numbers");
    // Runs for a request that changes only the rate too, so a current canvas outside the limits is
    // refused there as well.
    if (width < MIN_EDGE || width > MAX_EDGE || height < MIN_EDGE || height > MAX_EDGE)
        return "canvas must be 64..8192px on each edge (got " + sizeText(width, height) +
               "). Omit width/height to keep the current " +
               sizeText(current.width, current.height) + ", or use aspect_ratio/quality.";
    return ResolvedCanvas{static_cast<std::int64_t>(width), static_cast<std::int64_t>(height),
                          static_cast<std::int64_t>(fps), std::move(note)};
}

std::string aspectLabel(std::int64_t width, std::int64_t height) {
    // 1920x1080 has divisor 120 and reads "16:9". A zero or negative edge uses 1 instead, which
    // avoids dividing by gcd(0, 0) = 0.
    std::int64_t divisor = width > 0 && height > 0 ? std::gcd(width, height) : 1;
    return std::to_string(width / divisor) + ":" + std::to_string(height / divisor);
}

}  // namespace reelmint
