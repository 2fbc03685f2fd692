// The clip property and keyframe tools' arguments, checked and resolved before any probe or
// lease: what to write, which source window is asked for, and which probes the edit needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/json.h"
#include "timeline/edit/placement.h"

namespace reelmint {

// One property edit, written alike to every clip it names: it holds only relative lengths,
// never an absolute position.
struct ClipPropertyPlan {
    Json props = Json::object();        // to write; without duration, source_in, source_out
    std::optional<double> durationRaw;  // a relative length in frames, when a number
    SourceWindowRequest window;
    bool namesEdge = false;     // the request names a source edge
    bool speedChanged = false;  // the patch sets `speed`
    bool explicitLen = false;   // a positive duration, or `timeline_out` among the props
};

// Whether `props` sets the transform's scale (`scale`, `scale_x` or `scale_y`).
bool setsScale(const Json& props);

struct ClipPropertyRequest {
    Json clipIds;  // the list as given
    ClipPropertyPlan plan;
    bool needsSourceLengths = false;
    bool needsSourceDims = false;  // the `transform` written sets a scale
};

// The set_clip_properties arguments: the legacy `properties` object overlaid with each
// typed key present. Keys that would bypass the move, link and add rules are refused in
// `properties`. A refusal is the message.
std::variant<ClipPropertyRequest, std::string> parseClipPropertyArgs(const Json& args);

// The properties set_keyframes animates, in the order messages list them.
inline constexpr std::string_view KEYFRAME_PROPERTIES[] = {
    "opacity", "rotate", "volume", "position", "scale", "scale_x", "scale_y"};

struct KeyframeRequest {
    std::string property;
    Json keyframes;                // rows as given, values checked
    bool needsSourceDims = false;  // a scale curve with at least one key
};

// The set_keyframes arguments; every value must be a number (`x` and `y` for position), so
// no key reaches the curve reader as one it would drop. A refusal is the message.
std::variant<KeyframeRequest, std::string> parseKeyframeArgs(const Json& args);

// One curve's rows {t: clip-relative frames, v, ease when given}, sorted with the last row
// per frame kept. `valueKey` is "v", or "x" / "y" for the position curves. Throws OpError
// for a time that is not a frame.
Json keyframeCurve(const Json& rows, std::string_view valueKey, double fps);

}  // namespace reelmint
