/*
 * Converts between a clip's stored transform, the picture drawn on the stage and the pointer's
 * travel. `pictureBoxOf` reads the transform box and measures which fraction of it the fitted,
 * cropped picture fills. The move, resize and rail steps then work on canvas-normalised boxes, and
 * `growBox` turns a picture back into the transform box that `transformProperties` writes. The
 * functions hold no gesture state, so the start box, grab angle and shrink factors come in as
 * arguments. Results are returned as new values, and the clip and timeline passed in are not
 * changed.
 */
#include "preview/stage_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lib/numbers.h"
#include "timeline/edit/magnification.h"
#include "timeline/edit/media_kind.h"
#include "timeline/model/animation.h"
#include "timeline/model/visibility.h"

namespace reelmint {

namespace {

// Rejects NaN and infinity as well as zero and negatives, so a side that passes can be used as a
// divisor.
bool positiveSide(double v) {
    return std::isfinite(v) && v > 0;
}

bool isLeft(Corner c) {
    return c == Corner::TopLeft || c == Corner::BottomLeft;
}

bool isTop(Corner c) {
    return c == Corner::TopLeft || c == Corner::TopRight;
}

// Out-of-range edges are dropped, not clamped: 0.3 stays 0.3, while 1.2 and -0.1 both become 0.
// NaN fails both comparisons and gives 0 too.
double cropEdgeValue(const Json& crop, const char* key) {
    const Json* v = givenMember(crop, key);
    if (!v || !v->is_number()) return 0;
    const double d = v->get<double>();
    return d > 0 && d < 1 ? d : 0;
}

// Returns a reference, so the fallback is a static null that outlives the call. A found member is
// referenced inside `object` and must be used before `object` is changed.
const Json& memberOrNull(const Json& object, const char* key) {
    static const Json NONE;
    const Json* v = givenMember(object, key);
    return v ? *v : NONE;
}

}  // namespace

const char* cornerName(Corner corner) {
    switch (corner) {
        case Corner::TopLeft:
            return "tl";
        case Corner::TopRight:
            return "tr";
        case Corner::BottomLeft:
            return "bl";
        case Corner::BottomRight:
            return "br";
    }
    return "";
}

const char* cropEdgeName(CropEdge edge) {
    switch (edge) {
        case CropEdge::Left:
            return "left";
        case CropEdge::Right:
            return "right";
        case CropEdge::Top:
            return "top";
        case CropEdge::Bottom:
            return "bottom";
    }
    return "";
}

NormBox normBoxOf(const Clip& clip, double atFrame) {
    return normBox(clip, atFrame);
}

// Moves from centre to top left before scaling: cx 0.5 and w 0.5 on a canvas at x 10, 200 wide,
// give x = 10 + 0.25 * 200 = 60 and width 100. `rotate` is dropped, so callers turn the rectangle
// themselves.
Rect normBoxToView(const NormBox& box, const Rect& canvasRect) {
    return {canvasRect.x + (box.cx - box.w / 2) * canvasRect.w,
            canvasRect.y + (box.cy - box.h / 2) * canvasRect.h, box.w * canvasRect.w,
            box.h * canvasRect.h};
}

Shrink pictureShrink(const NormBox& box, double canvasW, double canvasH,
                     const std::optional<AssetDims>& asset, std::string_view fit,
                     const CropEdges& crop) {
    if (!asset || !positiveSide(asset->w) || !positiveSide(asset->h) || !positiveSide(canvasW) ||
        !positiveSide(canvasH) || !positiveSide(box.w) || !positiveSide(box.h))
        return {};
    // Fitting happens in canvas pixels because normalised units distort the aspect on a canvas
    // that is not square. The origin is irrelevant, as only sizes are compared. An uncropped
    // 2000x1000 source contained in a 1000x1000 box gives {1, 0.5}.
    const Rect px{0, 0, box.w * canvasW, box.h * canvasH};
    const FitRects rects = clipRects(px, *asset, fit, crop, false, false);
    return {rects.dst.w / px.w, rects.dst.h / px.h};
}

NormBox shrinkBox(const NormBox& box, Shrink s) {
    NormBox out = box;
    out.w = box.w * s.x;
    out.h = box.h * s.y;
    return out;
}

NormBox growBox(const NormBox& pic, Shrink s) {
    NormBox out = pic;
    if (s.x != 0) out.w = pic.w / s.x;
    if (s.y != 0) out.h = pic.h / s.y;
    return out;
}

CropEdges clipCrop(const Clip& clip) {
    const Json* crop = clip.find("crop");
    if (!crop || !crop->is_object()) return {};
    return {cropEdgeValue(*crop, "left"), cropEdgeValue(*crop, "right"),
            cropEdgeValue(*crop, "top"), cropEdgeValue(*crop, "bottom")};
}

PictureBox pictureBoxOf(const Clip& clip, double atFrame, double canvasW, double canvasH,
                        const std::optional<AssetDims>& asset) {
    // The order matters: the shrink is measured on the transform box, and the picture is then
    // derived from both.
    PictureBox out;
    out.box = normBoxOf(clip, atFrame);
    const Json* fit = clip.find("fit");
    out.shrink = pictureShrink(out.box, canvasW, canvasH, asset, resolveFit(fit ? *fit : Json()),
                               clipCrop(clip));
    out.pic = shrinkBox(out.box, out.shrink);
    return out;
}

// Both ends are clamped separately, so a rectangle wholly outside collapses onto the nearest edge:
// x 120, w 30 in bounds 0 to 100 gives x 100, w 0. `bounds` needs non-negative sides, since
// std::clamp requires its low limit not to exceed the high one.
Rect clampedRect(const Rect& rect, const Rect& bounds) {
    const auto clampX = [&](double v) { return std::clamp(v, bounds.x, bounds.x + bounds.w); };
    const auto clampY = [&](double v) { return std::clamp(v, bounds.y, bounds.y + bounds.h); };
    const double x0 = clampX(rect.x);
    const double x1 = clampX(rect.x + rect.w);
    const double y0 = clampY(rect.y);
    const double y1 = clampY(rect.y + rect.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

StagePoint rotatePoint(StagePoint p, StagePoint centre, double radians) {
    if (radians == 0) return p;
    const double dx = p.x - centre.x;
    const double dy = p.y - centre.y;
    const double c = std::cos(radians);
    // With y pointing down this matrix turns clockwise: an offset of (0, -10), straight up, turned
    // by a quarter becomes (10, 0), to the right.
    const double s = std::sin(radians);
    return {centre.x + c * dx - s * dy, centre.y + s * dx + c * dy};
}

std::array<StagePoint, 4> rotatedCorners(const Rect& rect, double radians) {
    const StagePoint centre{rect.x + rect.w / 2, rect.y + rect.h / 2};
    return {rotatePoint({rect.x, rect.y}, centre, radians),
            rotatePoint({rect.x + rect.w, rect.y}, centre, radians),
            rotatePoint({rect.x, rect.y + rect.h}, centre, radians),
            rotatePoint({rect.x + rect.w, rect.y + rect.h}, centre, radians)};
}

std::array<StagePoint, 4> handlePositions(const Rect& rect, const Rect& bounds, double radians) {
    std::array<StagePoint, 4> out = rotatedCorners(rect, radians);
    // Clamping comes after the turn, so the handles of a partly hidden box may no longer form a
    // rectangle.
    for (StagePoint& p : out) {
        p.x = std::clamp(p.x, bounds.x, bounds.x + bounds.w);
        p.y = std::clamp(p.y, bounds.y, bounds.y + bounds.h);
    }
    return out;
}

StagePoint rotationHandlePoint(const Rect& rect, double radians, double offset) {
    const StagePoint centre{rect.x + rect.w / 2, rect.y + rect.h / 2};
    return rotatePoint({rect.x + rect.w / 2, rect.y - offset}, centre, radians);
}

double angleFromCentre(StagePoint centre, StagePoint p) {
    // The atan2 arguments are swapped and y is negated so that up is 0 and right is 90. A point on
    // the centre itself gives 0.
    const double deg = std::atan2(p.x - centre.x, centre.y - p.y) * 180 / std::numbers::pi;
    // A point below the centre and a hair to its left can round to -180; folding it to 180 keeps
    // one value for straight down.
    return deg <= -180 ? 180 : deg;
}

double snapDegrees(double deg, double step, double tolerance) {
    if (!(step > 0) || !(tolerance > 0) || !std::isfinite(deg)) return deg;
    // With step 15 and tolerance 4, 43 snaps to 45, while 50 is 5 away from 45 and stays. Adding
    // 0.0 below turns a negative zero into plain 0.
    const double nearest = jsRound(deg / step) * step;
    return std::abs(deg - nearest) <= tolerance ? nearest + 0.0 : deg;
}

StagePoint handleOrigin(StagePoint point, const Rect& bounds, double size) {
    const auto axis = [size](double p, double lo, double len) {
        // Besides centring the handle, this branch keeps the clamp below valid, whose upper limit
        // would otherwise fall under `lo`. For size 10 in bounds 0 to 100, a point at 98 gives 90
        // instead of 93.
        if (len <= size) return lo + (len - size) / 2;
        return std::clamp(p - size / 2, lo, lo + len - size);
    };
    return {axis(point.x, bounds.x, bounds.w), axis(point.y, bounds.y, bounds.h)};
}

StagePoint viewDeltaToNorm(double dx, double dy, const Rect& canvasRect) {
    return {canvasRect.w != 0 ? dx / canvasRect.w : 0, canvasRect.h != 0 ? dy / canvasRect.h : 0};
}

std::optional<std::string> hitTest(const std::vector<HitEntry>& entries, double px, double py) {
    const HitEntry* best = nullptr;
    for (const HitEntry& e : entries) {
        const bool inside = px >= e.rect.x && px <= e.rect.x + e.rect.w && py >= e.rect.y &&
                            py <= e.rect.y + e.rect.h;
        // The strict comparison is what keeps the first listed entry among equal z.
        if (inside && (!best || e.z > best->z)) best = &e;
    }
    if (!best) return std::nullopt;
    return best->id;
}

MovedBox movedBox(const NormBox& start, double dx, double dy, double snap) {
    MovedBox out{start};
    NormBox& b = out.box;
    b.cx = start.cx + dx;
    b.cy = start.cy + dy;
    // Also catches NaN; the box then moves freely and no guide is set. `snap` is a canvas fraction
    // here, like `dx` and `dy`, not pixels.
    if (!(snap > 0)) return out;
    const auto snapAxis = [snap](double& c, double size, bool& guide) {
        // The near edge is tried before the far one. With size 0.4 and snap 0.02, a centre at 0.21
        // puts the edge at 0.01, so the centre becomes 0.2.
        if (std::abs(c - size / 2) <= snap)
            c = size / 2;
        else if (std::abs(c + size / 2 - 1) <= snap)
            c = 1 - size / 2;
        // Tests the centre after any edge snap, so a full-size box whose edges snapped to the
        // canvas also lights the guide.
        if (std::abs(c - 0.5) <= snap) {
            c = 0.5;
            guide = true;
        }
    };
    snapAxis(b.cx, b.w, out.guideX);
    snapAxis(b.cy, b.h, out.guideY);
    return out;
}

NormBox resizedBox(const NormBox& start, Corner corner, double dx, double dy,
                   ResizeOptions options) {
    const double min = options.min;
    double left = start.cx - start.w / 2;
    double right = start.cx + start.w / 2;
    double top = start.cy - start.h / 2;
    double bottom = start.cy + start.h / 2;
    const bool fromLeft = isLeft(corner);
    const bool fromTop = isTop(corner);
    // Only the edges at the dragged corner move, which pins the opposite corner. With left 0.2,
    // right 0.8 and min 0.05, a left drag of 0.9 stops at 0.75 instead of crossing over.
    if (fromLeft)
        left = std::min(left + dx, right - min);
    else
        right = std::max(right + dx, left + min);
    if (fromTop)
        top = std::min(top + dy, bottom - min);
    else
        bottom = std::max(bottom + dy, top + min);
    double w = right - left;
    double h = bottom - top;
    if (options.aspect && positiveSide(*options.aspect)) {
        const double aspect = *options.aspect;
        // The side that is too short for the ratio grows: at aspect 1, 0.6 by 0.4 becomes 0.6 by
        // 0.6. Both sides already measure at least `min` and only grow here, so the max with `min`
        // matters only for rounding. The growth goes away from the fixed corner.
        if (w >= h * aspect) {
            h = std::max(min, w / aspect);
            if (fromTop)
                top = bottom - h;
            else
                bottom = top + h;
        } else {
            w = std::max(min, h * aspect);
            if (fromLeft)
                left = right - w;
            else
                right = left + w;
        }
    }
    NormBox out = start;
    out.cx = (left + right) / 2;
    out.cy = (top + bottom) / 2;
    out.w = right - left;
    out.h = bottom - top;
    return out;
}

NormBox railedBox(const NormBox& pic, Corner corner, Shrink shrink, double canvasW, double canvasH,
                  const std::optional<AssetDims>& asset, std::string_view fit) {
    if (!asset) return pic;
    // The ceiling is measured on the transform box, so the picture is grown back first. The same
    // factor then applies to the picture, because each of its sides is a fixed fraction of the
    // box.
    const NormBox box = growBox(pic, shrink);
    const double factor = boxShrinkFactor({std::abs(box.w) * canvasW, std::abs(box.h) * canvasH},
                                          {asset->w, asset->h}, fit);
    if (!(factor < 1)) return pic;
    // For a top-left drag with cx 0.5, w 0.4 and factor 0.5, the right edge stays at 0.7 and cx
    // becomes 0.7 - 0.1 = 0.6.
    NormBox out = pic;
    out.w = pic.w * factor;
    out.h = pic.h * factor;
    // The corner opposite the dragged one stays where it was.
    if (isLeft(corner))
        out.cx = pic.cx + pic.w / 2 - out.w / 2;
    else
        out.cx = pic.cx - pic.w / 2 + out.w / 2;
    if (isTop(corner))
        out.cy = pic.cy + pic.h / 2 - out.h / 2;
    else
        out.cy = pic.cy - pic.h / 2 + out.h / 2;
    return out;
}

CropEdges croppedFractions(const CropEdges& start, CropEdge edge, double d) {
    // Treats out-of-range start values as no crop, as `clipCrop` does, so the drag starts from the
    // crop that is in effect.
    const auto current = [](double v) { return v > 0 && v < 1 ? v : 0.0; };
    CropEdges out{current(start.left), current(start.right), current(start.top),
                  current(start.bottom)};
    double* moving = nullptr;
    double opposite = 0;
    double delta = d;
    // Each case must set `moving`, which is dereferenced after the switch.
    switch (edge) {
        case CropEdge::Left:
            moving = &out.left;
            opposite = out.right;
            break;
        case CropEdge::Right:
            moving = &out.right;
            opposite = out.left;
            delta = -d;
            break;
        case CropEdge::Top:
            moving = &out.top;
            opposite = out.bottom;
            break;
        case CropEdge::Bottom:
            moving = &out.bottom;
            opposite = out.top;
            delta = -d;
            break;
    }
    // With the right edge at 0.3 the left one stops at 0.69, so 0.6 moved by 0.2 gives 0.69. The
    // outer max keeps the limit from going negative when the opposite crop is above 0.99, which
    // std::clamp does not allow.
    const double ceiling = std::max(0.0, std::min(CROP_MAX, 1 - opposite - CROP_GAP));
    *moving = std::clamp(*moving + delta, 0.0, ceiling);
    return out;
}

double rotationFor(double startDeg, double grabDeg, StagePoint centre, StagePoint pointer) {
    // The result is not wrapped: start 0, grab 170 and pointer -170 give -340, the same
    // orientation as 20. Snapping agrees for both, since 360 is a multiple of 15.
    const double raw = startDeg + (angleFromCentre(centre, pointer) - grabDeg);
    return snapDegrees(raw, ROTATE_SNAP_DEG, ROTATE_SNAP_TOLERANCE_DEG);
}

std::vector<StageClip> stageClipsAt(const Timeline& timeline, double frame) {
    std::vector<StageClip> out;
    for (const TrackPtr& track : visibleTracks(timeline)) {
        const std::string& kind = track->kind();
        if (kind == "audio" || kind == "text") continue;
        const Json* zv = track->find("z");
        const double z = zv && zv->is_number() ? zv->get<double>() : 0;
        for (const ClipPtr& clip : track->clips()) {
            if (!clip || !clip->isObject() || !clipPlays(*clip)) continue;
            const std::string_view k = clipKind(*clip);
            if (k != "image" && k != "video") continue;
            const auto tin = clip->timelineIn();
            const auto tout = clip->timelineOut();
            // The window is half open: where one clip ends at 30 and the next starts at 30, frame
            // 30 yields only the second. A clip lacking either time is skipped.
            if (!tin || !tout || !(*tin <= frame && frame < *tout)) continue;
            out.push_back({clip, z});
        }
    }
    return out;
}

Json stampValue(const Json& current, double relFrame, double value) {
    if (isAnimated(current)) return upsertKeyframe(current, relFrame, value);
    return jsonNumber(value);
}

Json transformProperties(const Clip& clip, const NormBox& box, double relFrame, bool scale) {
    const Json* given = clip.find("transform");
    Json transform = given && given->is_object() ? *given : Json::object();
    // `contains` is checked first because operator[] on a mutable object would insert a null
    // member. A position that is not an object is replaced by a fresh one.
    Json position = transform.contains("position") && transform["position"].is_object()
                        ? transform["position"]
                        : Json::object();
    position["x"] = stampValue(memberOrNull(position, "x"), relFrame, box.cx);
    position["y"] = stampValue(memberOrNull(position, "y"), relFrame, box.cy);
    transform["position"] = std::move(position);
    if (scale) {
        // Each axis falls back to the shared `scale`, so a keyframed `scale` is carried into both
        // axis lists and its animation survives. `scale` itself stays in the transform.
        const auto base = [&](const char* axis) -> const Json& {
            const Json& own = memberOrNull(transform, axis);
            return hasVal(own) ? own : memberOrNull(transform, "scale");
        };
        // Both values are finished before either is stored, so no reference from `base` into
        // `transform` is still in use when a member is inserted.
        Json sx = stampValue(base("scale_x"), relFrame, box.w);
        Json sy = stampValue(base("scale_y"), relFrame, box.h);
        transform["scale_x"] = std::move(sx);
        transform["scale_y"] = std::move(sy);
    }
    return Json{{"transform", std::move(transform)}};
}

}  // namespace reelmint
