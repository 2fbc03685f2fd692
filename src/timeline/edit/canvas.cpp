#include "timeline/edit/canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

#include "lib/numbers.h"
#include "timeline/model/animation.h"
#include "timeline/model/time_units.h"

namespace reelmint {

namespace {

bool given(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && !it->is_null();
}

bool isNumber(const Json& value) {
    return value.is_number();
}

// A preset key's label as the ratio it names ("2.4:1" is 2.4).
double presetRatio(std::string_view key) {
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
    if (!std::isfinite(rounded)) return rounded;
    return std::max(2.0, rounded - std::fmod(rounded, 2.0));
}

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
    double fps = fpsNumber ? std::trunc(merged["fps"].get<double>()) : std::trunc(current.fps);
    if (!(fps >= MIN_FPS && fps <= MAX_FPS))
        return "fps must be between 1 and 120 (got " +
               (fpsNumber ? asGiven(merged["fps"]) : formatNumber(current.fps)) + ")";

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
        if (isNumber(merged["width"])) width = std::trunc(merged["width"].get<double>());
        if (isNumber(merged["height"])) height = std::trunc(merged["height"].get<double>());
        std::string conflicts;
        if (aspect) {
            double ratio = presetRatio(aspect->key);
            if (std::abs(width / height - ratio) > 0.05 * ratio)
                conflicts = "aspect_ratio \"" + std::string(aspect->key) + "\"";
        }
        if (quality) {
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
        width = aspect->width;
        height = aspect->height;
        if (quality) {
            auto scaled = scaleToShortEdge(width, height, quality->shortEdge);
            width = scaled[0];
            height = scaled[1];
        }
        if (hasW || hasH) note = std::string("used aspect_ratio") + loneNote;
    } else if (quality) {
        auto scaled = scaleToShortEdge(width, height, quality->shortEdge);
        width = scaled[0];
        height = scaled[1];
        if (hasW || hasH) note = std::string("used quality") + loneNote;
    } else if (hasW || hasH) {
        return std::string("width and height must be given together (got only ") +
               (hasW ? "width" : "height") + "). Omit both to keep the current " +
               sizeText(current.width, current.height) + ", or use aspect_ratio/quality.";
    }

    if (!std::isfinite(width) || !std::isfinite(height))
        return std::string("width and height must be numbers");
    if (width < MIN_EDGE || width > MAX_EDGE || height < MIN_EDGE || height > MAX_EDGE)
        return "canvas must be 64..8192px on each edge (got " + sizeText(width, height) +
               "). Omit width/height to keep the current " +
               sizeText(current.width, current.height) + ", or use aspect_ratio/quality.";
    return ResolvedCanvas{static_cast<std::int64_t>(width), static_cast<std::int64_t>(height),
                          static_cast<std::int64_t>(fps), std::move(note)};
}

std::string aspectLabel(std::int64_t width, std::int64_t height) {
    std::int64_t divisor = width > 0 && height > 0 ? std::gcd(width, height) : 1;
    return std::to_string(width / divisor) + ":" + std::to_string(height / divisor);
}

namespace {

constexpr const char* CURVE_KEYS[] = {"opacity", "rotate", "volume"};
constexpr const char* TRANSFORM_CURVE_KEYS[] = {"scale", "scale_x", "scale_y"};

double numOr0(const std::optional<double>& value) {
    return value.value_or(0);
}

struct Rescaler {
    double factor;
    double r(double n) const { return jsRound(n * factor); }

    void rescaleNumber(Json& object, const char* key) const {
        auto it = object.find(key);
        if (it != object.end() && isNumber(*it)) *it = jsonNumber(r(it->get<double>()));
    }

    void rescaleCurve(Json& value) const {
        if (!value.is_array()) return;
        for (auto& row : value)
            if (row.is_object()) rescaleNumber(row, "t");
        value = normalizeKeyframes(value);
    }

    void rescaleCurves(Json& clip) const {
        for (const char* key : CURVE_KEYS)
            if (auto it = clip.find(key); it != clip.end()) rescaleCurve(*it);
        auto transform = clip.find("transform");
        if (transform == clip.end() || !transform->is_object()) return;
        for (const char* key : TRANSFORM_CURVE_KEYS)
            if (auto it = transform->find(key); it != transform->end()) rescaleCurve(*it);
        auto position = transform->find("position");
        if (position == transform->end() || !position->is_object()) return;
        for (const char* key : {"x", "y"})
            if (auto it = position->find(key); it != position->end()) rescaleCurve(*it);
    }
};

bool isTrue(const Json& clip, const char* key) {
    auto it = clip.find(key);
    return it != clip.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void rescaleFrames(TimelineDraft& draft, double factor) {
    // Seconds do not depend on the rate; scaling them would also round them to whole numbers.
    if (countsSeconds(*Timeline::make(draft.fields(), {}))) return;
    const Rescaler scale{factor};
    for (std::size_t t = 0; t < draft.trackCount(); ++t) {
        const auto& clips = draft.track(t).clips();
        std::vector<std::size_t> order(clips.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return numOr0(clips[a]->timelineIn()) < numOr0(clips[b]->timelineIn());
        });
        // Boundaries are rounded, not lengths, so that rounding never accumulates along a
        // track and clips on other tracks that shared a boundary still share it.
        double prevEnd = 0;        // rescaled, of the clips so far
        double prevSourceEnd = 0;  // as stored, of the clips so far
        double prevLength = -1;    // rescaled length of the clip before; -1 for none
        double prevSourceLength = -1;
        std::vector<ClipPtr> next(clips.size());
        for (std::size_t i : order) {
            const Clip& clip = *clips[i];
            const double start = numOr0(clip.timelineIn());
            const double end = numOr0(clip.timelineOut());
            double newStart = scale.r(start);
            // A clip overlapping the ones before it (a transition's overlap) keeps its own
            // rounded start; one that did not is pushed right only when a clip before it
            // grew to its one-frame minimum over it.
            if (start >= prevSourceEnd) newStart = std::max(newStart, prevEnd);
            const double newEnd = std::max(scale.r(end), newStart + 1);
            const double newLength = newEnd - newStart;
            next[i] = clip.edited([&](Json& json) {
                if (!json.is_object()) return;
                if (clip.timelineIn()) json["timeline_in"] = jsonNumber(newStart);
                if (clip.timelineOut()) json["timeline_out"] = jsonNumber(newEnd);
                scale.rescaleNumber(json, "source_in");
                if (isTrue(json, "loop") || isTrue(json, "stretch"))
                    scale.rescaleNumber(json, "source_out");
                scale.rescaleCurves(json);
                if (auto fade = json.find("fade"); fade != json.end() && fade->is_object()) {
                    scale.rescaleNumber(*fade, "in");
                    scale.rescaleNumber(*fade, "out");
                }
                auto transition = json.find("transition_in");
                if (transition == json.end() || !transition->is_object()) return;
                auto duration = transition->find("duration");
                if (duration == transition->end() || !isNumber(*duration)) return;
                const double stored = duration->get<double>();
                double rescaled = scale.r(stored);
                // A transition that fitted its clip and the one before still fits them, even
                // where boundary rounding left a clip a frame shorter than its scaled length.
                const bool fitted =
                    stored <= end - start && (prevSourceLength < 0 || stored <= prevSourceLength);
                if (fitted) {
                    rescaled = std::min(rescaled, newLength);
                    if (prevLength >= 0) rescaled = std::min(rescaled, prevLength);
                }
                *duration = jsonNumber(rescaled);
            });
            prevEnd = std::max(prevEnd, newEnd);
            prevSourceEnd = std::max(prevSourceEnd, end);
            prevLength = newLength;
            prevSourceLength = end - start;
        }
        if (!clips.empty()) draft.editClips(t) = std::move(next);
    }
}

}  // namespace reelmint
