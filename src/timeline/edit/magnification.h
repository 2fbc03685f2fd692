// The ceiling on how far a clip's picture may be blown up past its source resolution. An
// edit that would magnify further is scaled back, never refused, and says so: the same
// guard sits on the property edit and on the keyframe edit, so neither door stays open.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "timeline/model/timeline.h"
#include "timeline/plan/render_plan.h"

namespace reelmint {

// Filling a 1080x1920 canvas costs 1.8x from 1080p, 2.7x from 720p and 4.0x from 480p
// before any zoom; 6 leaves headroom above each while refusing fewer than about 180 source
// pixels across the short side.
inline constexpr double MAX_MAGNIFICATION = 6;

// A size in pixels.
struct Dims {
    double w = 0;
    double h = 0;
    bool operator==(const Dims&) const = default;
};

// How far `img` is magnified to fill `box`: "cover" takes the larger of the two axis
// ratios, anything else the smaller; 1 when any size is not positive.
double fitScale(Dims box, Dims img, std::string_view fit);

// The peak magnification of `clip` (its JSON) over its whole scale animation.
double clipMagnification(const Json& clip, Dims canvas, Dims src, std::string_view fit);

// max / magnification when `box` magnifies `src` past `max`, else 1 (1 too without a
// usable source size).
double boxShrinkFactor(Dims box, Dims src, std::string_view fit, double max = MAX_MAGNIFICATION);

// The source pixels left across the canvas at magnification `mag` (<= 0 reads as 1).
Dims visibleSourcePx(Dims canvas, double mag);

struct MagnificationClamp {
    double requested = 0;
    double applied = 0;
    bool clamped = false;
};

// Scales the clip's `transform.scale`, `scale_x` and `scale_y` (constants and every key of
// a curve) down by one factor so the peak magnification is `max`; the box keeps its aspect
// and an animation its shape. nullopt when there is nothing to bound: no usable source or
// canvas size, or a peak that is not > 0.
std::optional<MagnificationClamp> clampClipMagnification(Json& clip, Dims canvas,
                                                         std::optional<Dims> src,
                                                         std::string_view fit,
                                                         double max = MAX_MAGNIFICATION);

// The clamp with the timeline's canvas and the clip's source size from `dims`; adds the
// note the model reads when it reduced the zoom.
std::optional<MagnificationClamp> clampMagnification(
    const Timeline& timeline, Json& clip, const std::string& clipId,
    const std::map<std::string, std::optional<Dims>>& dims, std::vector<std::string>& notes);
// The same with the document's `canvas` value (a draft's, say).
std::optional<MagnificationClamp> clampMagnification(
    const Json& canvas, Json& clip, const std::string& clipId,
    const std::map<std::string, std::optional<Dims>>& dims, std::vector<std::string>& notes);

}  // namespace reelmint
