/*
 * Copies a clip's fields one by one, leaving out those that hold their default value.
 */
#include "timeline/commit/compact_clip.h"

#include <array>
#include <string_view>

namespace reelmint {

namespace {

using namespace std::string_view_literals;

bool numberIs(const Json& value, double expected) {
    return value.is_number() && value.get<double>() == expected;
}

// Type and value must both match, so 1 and 1.0 both count as the default speed, while the text "1"
// is kept. An object field counts only when empty: a "fade" with one member stays whole. A key not
// named here gives false, which is how identity, timing and unknown fields survive.
bool holdsDefault(std::string_view key, const Json& value) {
    constexpr std::array<std::string_view, 8> OBJECTS{"transform", "crop",      "flip", "color",
                                                      "style",     "animation", "fade", "duck"};
    if (key == "speed"sv || key == "volume"sv || key == "opacity"sv) return numberIs(value, 1);
    if (key == "rotate"sv || key == "glow"sv) return numberIs(value, 0);
    if (key == "loop"sv || key == "stretch"sv) return value.is_boolean() && !value.get<bool>();
    if (key == "blend"sv)
        return value.is_string() && value.get_ref<const std::string&>() == "normal";
    if (key == "effects"sv) return value.is_array() && value.empty();
    for (std::string_view name : OBJECTS)
        if (key == name) return value.is_object() && value.empty();
    return false;
}

}  // namespace

Json compactClip(const Json& clip) {
    if (!clip.is_object()) return clip;
    Json out = Json::object();
    for (auto it = clip.begin(); it != clip.end(); ++it)
        if (!holdsDefault(it.key(), it.value())) out[it.key()] = it.value();
    return out;
}

}  // namespace reelmint
