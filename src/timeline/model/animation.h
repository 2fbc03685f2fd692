// Animated clip properties: the table of what can be animated, one reader of keyframe
// curves shared by the preview (which samples a number per frame) and the exporter (which
// compiles an ffmpeg expression), and the editing helpers behind the inspector's stopwatch
// and the keyframe lanes.
//
// Preview and export must agree frame for frame, also on a hand-edited file, so both read a
// stored value through Curve: only keys whose `t` and `v` are finite numbers count, and
// they are taken in time order whatever order the file holds them in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline.h"

namespace reelmint {

// How a segment moves from its first key's value to the next key's.
enum class Ease : std::uint8_t { Linear, Hold, EaseIn, EaseOut, EaseInOut };

// A key's `ease`: "hold", "ease-in", "ease-out" or "ease-in-out"; anything else, or no
// string at all, is linear.
Ease parseEase(const Json& ease);

// The eased progress of p in [0, 1]: hold 0, ease-in p², ease-out 1 − (1 − p)²,
// ease-in-out p²(3 − 2p), linear p.
double applyEase(double p, Ease ease);

// One animatable property. `fallback` is its value when absent and the value a fresh curve
// starts from; `min`, `max` and `step` bound and step the inspector's scrubbing; `group`
// orders the keyframe lanes.
struct AnimProp {
    std::string_view path;
    std::string_view label;
    std::string_view group;
    double fallback;
    std::optional<double> min;
    std::optional<double> max;
    double step;
};

inline constexpr std::array<AnimProp, 8> ANIM_PROPS{{
    {"transform.position.x", "Position X", "transform", 0.5, std::nullopt, std::nullopt, 0.005},
    {"transform.position.y", "Position Y", "transform", 0.5, std::nullopt, std::nullopt, 0.005},
    {"transform.scale", "Scale", "transform", 1, 0, std::nullopt, 0.01},
    {"transform.scale_x", "Scale X", "transform", 1, 0, std::nullopt, 0.01},
    {"transform.scale_y", "Scale Y", "transform", 1, 0, std::nullopt, 0.01},
    {"rotate", "Rotation", "transform", 0, std::nullopt, std::nullopt, 0.5},
    {"opacity", "Opacity", "video", 1, 0, 1, 0.01},
    {"volume", "Volume", "audio", 1, 0, 2, 0.01},
}};

// ANIM_PROPS by path.
struct AnimPropIndex {
    // nullptr for a path that is not animatable.
    const AnimProp* find(std::string_view path) const;
};
inline constexpr AnimPropIndex ANIM_PROP_BY_PATH{};

// A time at or after `t - KEY_REACH` (in the keys' unit) has reached the key at `t`. Frame
// times in seconds (`frame / fps - inSec`, or ffmpeg's own clock) can land a rounding error
// short of a key on its own frame, and a six-decimal threshold can round up past it. The
// margin is far below a frame at 120 fps and far above those errors, so every key takes
// effect on its own frame, in the preview and in the export alike.
inline constexpr double KEY_REACH = 1e-4;

// ffmpeg refuses expressions nested about 100 deep, so a compiled curve chains at most this
// many keys and splits longer curves in halves first.
inline constexpr std::size_t CHAIN_MAX_KEYS = 32;

// One usable key.
struct CurveKey {
    double t = 0;
    double v = 0;
    Ease ease = Ease::Linear;
};

// An Animatable as read once: a constant, or keys in time order (stable for equal times).
// Immutable like the snapshots it is read from, so a hot reader keeps it beside its clip.
class Curve {
public:
    Curve() = default;  // the constant 0

    // `value` as stored: a number, or a list of keys {t, v, ease?}. A key counts only when
    // it is an object whose `t` and `v` are finite numbers. Null, any other type, a
    // non-finite number and a list without a usable key read as the constant `fallback`.
    static Curve read(const Animatable& value, double fallback = 0);

    // True when at least one usable key was read.
    bool hasKeys() const { return !keys_.empty(); }
    const std::vector<CurveKey>& keys() const { return keys_; }

    // The value at `at` (in the keys' unit): held flat before the first key and after the
    // last, eased by each segment's first key in between. O(log n).
    double sample(double at) const;

    // An ffmpeg expression of `timeVar` (seconds) for this curve in seconds, with `offset`
    // (seconds) subtracted to get curve time. Every number is written by toFixed(x, 6).
    std::string compile(std::string_view timeVar, double offset = 0) const;

private:
    std::vector<CurveKey> keys_;
    double constant_ = 0;
};

// True for a number or a list; null reads as unset (the agent's typed parameters arrive
// as explicit nulls).
bool hasVal(const Animatable& value);

// True for a curve (a list).
bool isAnimated(const Animatable& value);

// The value of `value` at clip-relative time `at`; `at` and the keys' `t` share one unit
// (frames in the document, seconds in its seconds view).
double sampleAnim(const Animatable& value, double at, double fallback = 0);

// The fade envelope in [0, 1] at clip-relative `rel` for a clip of length `dur` with fade
// lengths `fin` and `fout` (one unit for all): the lesser of the two clipped ramps.
double fadeMul(double rel, double dur, double fin, double fout);

// The ffmpeg expression of `value` (a constant or a curve in seconds) on `timeVar`, with
// `offset` (the clip's start, seconds) subtracted; see Curve::compile.
std::string compileAnim(const Animatable& value, std::string_view timeVar, double offset = 0,
                        double fallback = 0);

// The editing helpers work on the stored JSON and keep every member a key carries. Times
// are clip-relative frames; "at t" means at jsRound(t). Rows whose `t` is not a finite
// number are never at any frame; they are kept, after the others.

// Rows sorted by `t` (stable); of rows with equal `t` the last one given stays.
Json normalizeKeyframes(const Json& rows);

// A curve as it is; a constant (or `fallback` when unset) as one key {t: round(t), v}.
Animatable toKeyframes(const Animatable& value, double t, double fallback = 0);

// The value at `t`: what de-animating keeps on screen at the playhead.
double toConstant(const Animatable& value, double t, double fallback = 0);

// The curve with one key at round(t) holding `v`, sorted by `t`; a constant is promoted
// first. A key already at that frame is replaced but keeps its members (its `ease` too
// unless `ease` is given), so a value edit never drops the user's easing.
Animatable upsertKeyframe(const Animatable& value, double t, double v,
                          std::optional<std::string> ease = std::nullopt);

// The curve without its keys at round(t). A constant comes back unchanged, and so does a
// curve that would be left without a usable key: a curve is never emptied.
Animatable removeKeyframe(const Animatable& value, double t);

// The usable key at round(t) (the last, should the file hold two); nullptr when none.
const Json* keyframeAt(const Animatable& value, double t);

// The nearest usable key time strictly after / before round(t).
std::optional<double> nextKeyframeTime(const Animatable& value, double t);
std::optional<double> prevKeyframeTime(const Animatable& value, double t);

// The sorted key times of every curve among `values`, without duplicates.
std::vector<double> keyframeTimes(std::span<const Json* const> values);

// The properties a clip of `kind` animates: volume for "audio", the other seven otherwise.
std::span<const AnimProp> animPropsFor(std::string_view kind);

// The value at a dotted path of any depth ("transform.position.x"). A missing step, or one
// that is not an object, reads as null, which every helper here treats as unset.
const Json& readAnim(const Json& clip, std::string_view path);

// The patch {top key: value} that writes `value` at `path` for a clip property edit. Every
// sibling along the path stays in its place; a step that is not an object becomes one.
Json writeAnim(const Json& clip, std::string_view path, Animatable value);

}  // namespace reelmint
