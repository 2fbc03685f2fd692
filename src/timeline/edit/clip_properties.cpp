/*
 * Turns the raw arguments of two tools into checked requests, or into a message when they cannot
 * be used. The property parser merges two sources into one patch, takes the source window and
 * duration out of it, and derives from the rest which source lengths or dimensions the edit needs.
 * The keyframe parser only checks its rows and keeps them as given; keyframeCurve later converts
 * one value column at a time, so a position edit takes one call for x and one for y.
 */
#include "timeline/edit/clip_properties.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "lib/numbers.h"
#include "timeline/model/animation.h"
#include "timeline/model/time_units.h"

namespace reelmint {
namespace {

// Only these are read from the top level of the arguments. Another key, such as timeline_out,
// reaches the patch through `properties` alone.
constexpr std::array<std::string_view, 17> TYPED_KEYS = {
    "transform", "fit",        "rotate", "opacity", "speed",       "duration",
    "source_in", "source_out", "flip",   "crop",    "blend",       "volume",
    "loop",      "stretch",    "duck",   "fade",    "audio_filter"};

// Identity, media and position have their own edits with their own rules.
constexpr std::array<std::string_view, 5> GUARDED_KEYS = {"id", "media_ref", "kind", "link_group",
                                                          "timeline_in"};

// A number written as a string, such as "12", reads as absent.
std::optional<double> numberAt(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

}  // namespace

bool setsScale(const Json& props) {
    const auto transform = props.find("transform");
    if (transform == props.end() || !transform->is_object()) return false;
    // Presence is enough here; the value under the key is not examined.
    return transform->contains("scale") || transform->contains("scale_x") ||
           transform->contains("scale_y");
}

std::variant<ClipPropertyRequest, std::string> parseClipPropertyArgs(const Json& args) {
    const auto ids = args.is_object() ? args.find("clip_ids") : args.end();
    if (!args.is_object() || ids == args.end() || !ids->is_array()) {
        return std::string("clip_ids must be a list");
    }
    Json props = Json::object();
    // A `properties` value that is not an object is ignored, not refused.
    if (const auto legacy = args.find("properties"); legacy != args.end() && legacy->is_object()) {
        for (const auto& [key, value] : legacy->items()) {
            // One guarded key refuses the whole request, even when the other keys are usable.
            if (std::find(GUARDED_KEYS.begin(), GUARDED_KEYS.end(), key) != GUARDED_KEYS.end()) {
                return fmt::format(
                    "set_clip_properties can't change '{}' — move clips with move_clips, link "
                    "them with link_clips, and place other media with add_clips",
                    key);
            }
            props[key] = value;
        }
    }
    // Written second so that a typed key replaces its legacy twin: speed 1 in `properties` with a
    // typed speed of 2 gives 2.
    for (std::string_view key : TYPED_KEYS) {
        if (const auto it = args.find(key); it != args.end()) props[std::string(key)] = *it;
    }
    // Tested before the timing keys are erased, so a request with only a duration passes although
    // its patch ends up empty.
    if (props.empty()) return std::string("pass at least one property to set");

    ClipPropertyRequest request;
    request.clipIds = *ids;
    ClipPropertyPlan& plan = request.plan;
    // Timing values must be read before the erase below. One that is not a number is then dropped
    // from the request altogether.
    plan.durationRaw = numberAt(props, "duration");
    plan.window = {numberAt(props, "source_in"), numberAt(props, "source_out"), plan.durationRaw};
    for (const char* key : {"duration", "source_in", "source_out"}) props.erase(key);
    // Equal edges are refused as well: in=30 with out=30 would leave no frames. A single edge
    // cannot be judged without the clip.
    if (plan.window.sourceIn && plan.window.sourceOut &&
        *plan.window.sourceOut <= *plan.window.sourceIn) {
        return fmt::format("source_out must be after source_in (got in={}, out={} frames)",
                           formatNumber(*plan.window.sourceIn),
                           formatNumber(*plan.window.sourceOut));
    }
    // A zero or negative duration stays in durationRaw but does not count as an explicit length.
    const bool positiveDuration = plan.durationRaw && *plan.durationRaw > 0;
    plan.namesEdge = touchesSourceWindow(plan.window);
    plan.explicitLen = positiveDuration || props.contains("timeline_out");
    const auto speed = props.find("speed");
    // A null speed stays in the patch without counting as a speed change.
    plan.speedChanged = speed != props.end() && !speed->is_null();
    request.needsSourceLengths = plan.namesEdge || positiveDuration;
    request.needsSourceDims = setsScale(props);
    // Moved last, because the flags above still read `props`.
    plan.props = std::move(props);
    return request;
}

std::variant<KeyframeRequest, std::string> parseKeyframeArgs(const Json& args) {
    const auto property = args.is_object() ? args.find("property") : args.end();
    const bool known = property != args.end() && property->is_string() &&
                       std::find(std::begin(KEYFRAME_PROPERTIES), std::end(KEYFRAME_PROPERTIES),
                                 property->get<std::string>()) != std::end(KEYFRAME_PROPERTIES);
    if (!known) {
        Json names = Json::array();
        for (std::string_view name : KEYFRAME_PROPERTIES) names.push_back(name);
        return "property must be one of " + toJsonText(names, 0);
    }
    const auto keyframes = args.find("keyframes");
    if (keyframes == args.end() || !keyframes->is_array()) {
        return std::string("keyframes must be a list");
    }
    KeyframeRequest request{property->get<std::string>(), *keyframes, false};
    const bool position = request.property == "position";
    for (std::size_t i = 0; i < keyframes->size(); ++i) {
        const Json& row = (*keyframes)[i];
        // A position row needs both coordinates. The index in the message counts from zero, so the
        // third row is keyframes[2].
        for (const char* key :
             position ? std::vector<const char*>{"x", "y"} : std::vector<const char*>{"v"}) {
            if (!row.is_object() || !row.contains(key) || !row[key].is_number()) {
                return fmt::format("keyframes[{}].{} must be a number", i, key);
            }
        }
    }
    // The prefix covers scale, scale_x and scale_y; an empty list has no scale to work out, so it
    // needs no dimensions.
    request.needsSourceDims = request.property.starts_with("scale") && !keyframes->empty();
    return request;
}

Json keyframeCurve(const Json& rows, std::string_view valueKey, double fps) {
    Json curve = Json::array();
    for (const Json& row : rows) {
        // A const object may only be indexed by a key it has, hence the contains test. A row
        // without `t` passes null on to toFrames.
        const Json& t = row.contains("t") ? row["t"] : Json();
        // at throws when the value is missing, so rows should have passed parseKeyframeArgs first.
        Json key = {{"t", toFrames(t, fps)}, {"v", row.at(std::string(valueKey))}};
        if (const auto ease = row.find("ease"); ease != row.end() && !ease->is_null()) {
            key["ease"] = *ease;
        }
        curve.push_back(std::move(key));
    }
    return normalizeKeyframes(curve);
}

}  // namespace reelmint
