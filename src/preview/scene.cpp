/*
 * Turns a timeline and a time in seconds into the ordered picture, solid and text layers of one
 * preview frame. The cache resolves a timeline once into a snapshot of entries with a per-track
 * time index, and keeps it until another timeline pointer arrives. For each frame the time is
 * rounded to a frame, the entries due are found through the index, and each one's curves, fades
 * and transitions are evaluated into layers. Box, grade and effect data are read on an entry's
 * first draw and then kept in it. Entries point into the plan of their own snapshot, so the two
 * live and are replaced together. The geometry and grading helpers hold no state and follow the
 * export's rounding and 8-bit truncation.
 */
#include "preview/scene.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "lib/numbers.h"
#include "lib/text.h"
#include "preview/chroma_key.h"
#include "preview/eq_tables.h"
#include "timeline/edit/effect_registry.h"
#include "timeline/edit/magnification.h"
#include "timeline/edit/media_kind.h"
#include "timeline/model/animation.h"
#include "timeline/model/time_units.h"
#include "timeline/model/transitions.h"
#include "timeline/model/visibility.h"
#include "timeline/render/color_filters.h"
#include "timeline/render/effect_filters.h"

namespace reelmint {
namespace {

// Lives for the whole program, so a failed lookup can return a reference to it instead of a
// temporary.
const Json NO_VALUE;

// A null or non-object parent gives null rather than an error, so lookups can be chained without
// checks between them. The result refers into `object`, which has to outlive it.
const Json& member(const Json& object, std::string_view key) {
    if (!object.is_object()) return NO_VALUE;
    const auto it = object.find(key);
    return it == object.end() ? NO_VALUE : *it;
}

// NaN and infinity count as absent, like a string or a missing member, so callers fall back to a
// default instead of spreading them through the geometry.
std::optional<double> finiteNumber(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double x = value.get<double>();
    return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

double numberOr(const Json& value, double fallback) {
    return finiteNumber(value).value_or(fallback);
}

double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}

// A number as the export writes it into a filter option and ffmpeg reads it back.
double written(double x, int digits) {
    // With 4 digits 0.123456 becomes 0.1235. If the text does not parse, the unrounded value is
    // used.
    return parseNumber(toFixed(x, digits)).value_or(x);
}

// A canvas side truncated to whole pixels; 1 when not a number.
int canvasSide(const Json& canvas, std::string_view key) {
    const auto side = finiteNumber(member(canvas, key));
    if (!side) return 1;
    // The clamp comes before the cast because converting a double outside the range of int is
    // undefined. 1919.9 gives 1919.
    return static_cast<int>(std::trunc(std::clamp(*side, -1e9, 1e9)));
}

// A grade knob: a number, else its neutral value from the effect registry.
double knob(const Json& color, std::string_view key) {
    // A key that the registry does not know, or that has no numeric default, reads as 0.
    if (const auto value = finiteNumber(member(color, key))) return *value;
    const EffectParam* param = findColorKnob(key);
    return param ? param->numberDefault.value_or(0) : 0;
}

// An effect parameter: a number, else the registry's default.
double effectParam(const Json& params, std::string_view type, std::string_view key) {
    // Null `params` are fine and give the registry defaults. The definition is looked up among
    // video effects only.
    if (const auto value = finiteNumber(member(params, key))) return *value;
    const EffectDef* def = findEffect(type, EFFECT_KIND_VIDEO);
    const EffectParam* param = def ? def->param(key) : nullptr;
    return param ? param->numberDefault.value_or(0) : 0;
}

using Table = std::array<std::uint8_t, 256>;

// The neutral table: composing it with another leaves that one unchanged, so it stands in wherever
// a curve is not set.
Table identityTable() {
    Table table{};
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return table;
}

std::uint8_t clipByte(double v) {
    // Truncated, as the export's curve filter stores its table entries.
    const long long i = static_cast<long long>(v);
    // Clamping after the truncation keeps overshoot of the spline in range: 254.9 gives 254, 260
    // gives 255 and -3 gives 0.
    return static_cast<std::uint8_t>(std::clamp<long long>(i, 0, 255));
}

// The 8-bit table of a natural cubic spline through `given` (cleaned, non-empty), built as
// the export's curve filter builds it: coordinates as written to 4 decimals, the ends held
// flat beyond the first and last points, entries truncated.
Table splineTable(const std::vector<CurvePoint>& given) {
    // The x values must rise and still differ once rounded to 4 decimals, since their differences
    // are divisors below. They must also lie in 0..1, since x * 255 becomes a table index.
    std::vector<CurvePoint> points;
    points.reserve(given.size());
    for (const CurvePoint& p : given) points.push_back({written(p.x, 4), written(p.y, 4)});
    // One point has no segment to interpolate, so the whole table takes its y: 0.5 gives 127.5,
    // stored as 127.
    if (points.size() == 1) {
        Table flat{};
        flat.fill(clipByte(points.front().y * 255));
        return flat;
    }

    constexpr int SCALE = 255;
    const std::size_t n = points.size();
    std::vector<double> h(n - 1);
    // Segment widths. `r` starts as the right-hand side of the system and is solved in place,
    // ending as the second derivative at each point.
    for (std::size_t i = 0; i + 1 < n; ++i) h[i] = points[i + 1].x - points[i].x;
    std::vector<double> r(n, 0.0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        // Six times the change of slope at an inner point. Points on a straight line give 0
        // throughout, and the spline then stays straight.
        r[i] = 6 * ((points[i + 1].y - points[i].y) / h[i] -
                    (points[i].y - points[i - 1].y) / h[i - 1]);
    }
    // Tridiagonal system with free ends (second derivative 0 at both).
    std::vector<std::array<double, 3>> m(n, {0, 0, 0});
    // The first and last rows read 1 * r = 0, which pins the second derivative to 0 at both ends.
    // With two points these are the only rows, and the curve is a straight line.
    m[0][1] = m[n - 1][1] = 1;
    for (std::size_t i = 1; i + 1 < n; ++i) m[i] = {h[i - 1], 2 * (h[i - 1] + h[i]), h[i]};
    // Forward elimination. Row 0 is already normalised, so it starts at row 1; the factor k goes
    // straight into the upper coefficient and `r`, and the diagonal itself is not rewritten.
    for (std::size_t i = 1; i < n; ++i) {
        const double den = m[i][1] - m[i][0] * m[i - 1][2];
        const double k = den != 0 ? 1 / den : 1;
        m[i][2] *= k;
        r[i] = (r[i] - m[i][0] * r[i - 1]) * k;
    }
    // Back substitution from the second-last row down to row 0. The test runs before the
    // decrement, so the unsigned index does not wrap inside the body.
    for (std::size_t i = n - 1; i-- > 0;) r[i] -= m[i][2] * r[i + 1];

    Table table{};
    // A first point at x = 0.1 lands on entry 25 (25.5 truncated), so entries 0 to 24 are filled
    // with its y.
    const int first = static_cast<int>(points.front().x * SCALE);
    for (int x = 0; x < first; ++x)
        table[static_cast<std::size_t>(x)] = clipByte(points.front().y * SCALE);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double a = points[i].y;
        // b is the slope at the left point; with c and d it forms the cubic a + b*t + c*t^2 +
        // d*t^3, where t is the distance from that point.
        const double b =
            (points[i + 1].y - a) / h[i] - h[i] * r[i] / 2 - h[i] * (r[i + 1] - r[i]) / 6;
        const double c = r[i] / 2;
        const double d = (r[i + 1] - r[i]) / (6 * h[i]);
        const int start = static_cast<int>(points[i].x * SCALE);
        const int end = static_cast<int>(points[i + 1].x * SCALE);
        // The end is inclusive, so an inner point's entry is written by its left segment and then
        // again by its right one at xx = 0, which gives exactly the point's y. Distance is counted
        // from the truncated start entry: a point at 0.25 has xx = 0 at entry 63.
        for (int x = start; x <= end; ++x) {
            const double xx = static_cast<double>(x - start) / SCALE;
            table[static_cast<std::size_t>(x)] =
                clipByte((a + b * xx + c * xx * xx + d * xx * xx * xx) * SCALE);
        }
    }
    // Starts at the last point's own entry, overwriting what the final segment put there, so the
    // table ends on exactly that y.
    const int last = static_cast<int>(points.back().x * SCALE);
    for (int x = last; x < 256; ++x)
        table[static_cast<std::size_t>(x)] = clipByte(points.back().y * SCALE);
    return table;
}

// A clip's transform curves, read once per snapshot.
struct BoxCurves {
    // True while no position or scale is set. The clip then fills the canvas, though it may still
    // be rotated.
    bool whole = true;
    // An absent curve is kept apart from one that samples 0, because the defaults are 0.5 for a
    // centre and 1 for a scale.
    std::optional<Curve> x, y, scale, scaleX, scaleY;
    Curve rotate;

    static BoxCurves read(const Clip& clip) {
        BoxCurves out;
        // Read before the transform check because rotation sits beside `transform` in the clip and
        // applies without it.
        out.rotate = Curve::read(member(clip.json(), "rotate"), 0);
        const Json& transform = member(clip.json(), "transform");
        if (!transform.is_object()) return out;
        const Json& position = member(transform, "position");
        const auto curve = [](const Json& value) {
            return hasVal(value) ? std::optional<Curve>(Curve::read(value, 0)) : std::nullopt;
        };
        out.x = curve(member(position, "x"));
        out.y = curve(member(position, "y"));
        out.scale = curve(member(transform, "scale"));
        out.scaleX = curve(member(transform, "scale_x"));
        out.scaleY = curve(member(transform, "scale_y"));
        out.whole = !out.x && !out.y && !out.scale && !out.scaleX && !out.scaleY;
        return out;
    }

    // `frame` counts from the clip's start. Centre and size are fractions of the canvas and the
    // rotation is in radians. A per-axis scale replaces the common one for its axis: scale 0.5
    // with scale_x 0.8 gives w = 0.8 and h = 0.5.
    NormBox at(double frame) const {
        NormBox box;
        box.rotate = rotate.sample(frame) * std::numbers::pi / 180;
        if (whole) return box;
        box.cx = x ? x->sample(frame) : 0.5;
        box.cy = y ? y->sample(frame) : 0.5;
        const double s = scale ? scale->sample(frame) : 1;
        box.w = scaleX ? scaleX->sample(frame) : s;
        box.h = scaleY ? scaleY->sample(frame) : s;
        return box;
    }
};

}  // namespace

// One drawable clip of a snapshot: its plan entry, its window and what the frames never
// change.
struct SceneEntry {
    ClipPtr clip;
    // Points into the snapshot's plan; null for a picture that no plan clip matched, but set for
    // text entries.
    const PlanClip* plan = nullptr;
    bool text = false;
    std::string_view kind;  // "image" or "video" for a picture
    double z = 0;
    // In and out points in timeline frames, without the lead-in or the hold.
    double tin = 0;
    double tout = 0;
    // Half the transition's length in frames. Drawing starts this much before `tin`, so the
    // transition is centred on the cut.
    double leadF = 0;
    double lo = 0;  // drawn while lo <= frame < hi
    double hi = 0;
    // The clip's start in seconds, the origin for the opacity and rotation curves. `offFrames` is
    // the same start in whole frames, the origin for the box curves.
    double inSec = 0;
    double offFrames = 0;
    std::optional<Transition> transition;
    BoxCurves box;
    Curve opacity;
    // The layer's rotation comes from this curve, read from the plan, and not from the rotation
    // held in `box`.
    Curve rotate;
    double speed = 1;
    // In source frames; divided by the timeline's fps together with the played frames to get a
    // source time.
    double sourceIn = 0;
    double fadeIn = 0;
    double fadeOut = 0;
    std::string source;
    // Curves and look are read on the clip's first draw, not for every clip of every
    // snapshot.
    bool lookReady = false;
    Grade grade;
    Fx fx;
    // Shared, so each frame's layer can refer to the baked values without copying them; null when
    // no curve applies.
    std::shared_ptr<const CurveRamp> curve;
    std::shared_ptr<const GradeTables> tables;
};

// A drawing track's entries (indices into the snapshot's list) in order of `lo`, with the
// running largest `hi`, so a frame visits only the clips around it.
struct SceneTrackIndex {
    std::vector<std::size_t> byLo;
    // Parallel to `byLo`: element k is the largest `hi` among the first k + 1 entries. It never
    // falls, which lets a backward search stop early.
    std::vector<double> maxHi;
};

// Holding the timeline keeps its address from being reused by a later one, which would make the
// identity check match wrongly. `plan.clips` must not change once `entries` exist, because they
// hold pointers into it.
struct SceneCache::Snapshot {
    TimelinePtr timeline;
    TimelinePtr secondsView;
    SecondsRenderPlan plan;
    int width = 1;
    int height = 1;
    double fps = 30;
    std::vector<SceneEntry> entries;  // in drawing order
    std::vector<SceneTrackIndex> tracks;
};

// Defined after Snapshot is complete, as the owning pointer needs the full type to destroy it.
SceneCache::SceneCache() = default;
SceneCache::~SceneCache() = default;

namespace {

// Gathers just what is needed to index the clip in time and play it; curves, grade and effects
// wait for readLook.
SceneEntry makeEntry(const ClipPtr& clip, std::string_view kind, const PlanClip* plan,
                     double trackZ, double fps) {
    SceneEntry e;
    e.clip = clip;
    e.plan = plan;
    e.kind = kind;
    e.text = kind == "text";
    const Json& json = clip->json();
    e.z = trackZ;
    e.tin = clip->timelineIn().value_or(0);
    e.tout = clip->timelineOut().value_or(0);
    e.inSec = plan ? plan->visibility.inSec : e.tin / fps;
    // Rounded so that box keyframes are sampled at whole frame offsets even if the conversion to
    // seconds left a small error.
    e.offFrames = jsRound(e.inSec * fps);
    double holdF = 0;
    if (!e.text && plan) {
        if (plan->transition) {
            Transition t;
            t.kind = std::string(plan->transition->kind);
            t.duration = jsRound(plan->transition->durSec * fps);
            t.expr = plan->transition->expr;
            // Not rounded: a 0.5 s transition at 30 fps is 15 frames with a lead of 7.5, so a clip
            // at frame 90 has lo = 82.5 and first draws on frame 83.
            e.leadF = t.duration / 2;
            e.transition = std::move(t);
        }
        // Keeps the picture up after `tout`. Text gets neither a lead-in nor a hold.
        holdF = plan->visibility.holdSec * fps;
    }
    e.lo = e.tin - e.leadF;
    e.hi = e.tout + holdF;
    const double speed = numberOr(member(json, "speed"), 1);
    // A speed of 0 is treated as 1; otherwise the source time would never advance.
    e.speed = speed == 0 ? 1 : speed;
    e.sourceIn = numberOr(member(json, "source_in"), 0);
    const Json& fade = member(json, "fade");
    e.fadeIn = numberOr(member(fade, "in"), 0);
    e.fadeOut = numberOr(member(fade, "out"), 0);
    if (const Json& ref = member(json, "media_ref"); ref.is_string())
        e.source = ref.get<std::string>();
    return e;
}

// Fills the fields that stay the same from frame to frame. The plan's optional parts are handed on
// as null when missing, so the readers below return their neutral results.
void readLook(SceneEntry& e) {
    e.lookReady = true;
    e.opacity = Curve::read(e.plan && e.plan->media.opacity ? *e.plan->media.opacity : NO_VALUE, 1);
    // Text takes its place and style from the resolved plan, so opacity is the only curve it needs
    // here.
    if (e.text) return;
    e.box = BoxCurves::read(*e.clip);
    if (!e.plan) return;
    if (e.plan->media.rotate) e.rotate = Curve::read(*e.plan->media.rotate, 0);
    const Json& color = e.plan->media.color ? *e.plan->media.color : NO_VALUE;
    e.grade = gradeOf(color);
    if (auto ramp = bakeCurves(color)) e.curve = std::make_shared<const CurveRamp>(*ramp);
    e.tables = gradeTables(color);
    e.fx = effectsOf(e.plan->media.effects ? *e.plan->media.effects : NO_VALUE,
                     e.plan->media.glow ? *e.plan->media.glow : NO_VALUE);
}

// Covers the whole canvas with a grey: level 0 is black and 1 is white.
Layer solidLayer(const Scene& scene, double z, double opacity, double level) {
    Layer layer;
    layer.z = z;
    layer.opacity = opacity;
    layer.dst = {0, 0, static_cast<double>(scene.width), static_cast<double>(scene.height)};
    layer.clipBox = layer.dst;
    layer.solid = std::array<double, 3>{level, level, level};
    return layer;
}

// The export composites with integer filters: its box sides are even, a contained picture is
// sized as its scale rounds and padded by even pixels, and the overlay of a 4:2:0 picture
// puts the box on even pixels (a blend composites in RGB, where it does not). The preview
// draws a picture of known size where the export does. A keyframed size is scaled per
// frame there and left to the plain geometry here.
void placeAsExported(FitRects& rects, Rect& clipBox, const BoxCurves& curves, const NormBox& nb,
                     double width, double height, const AssetDims& img, std::string_view fit,
                     const CropEdges& crop, bool snapped) {
    // The per-axis curve stands before the common one, the same precedence as in BoxCurves::at. A
    // keyframed position alone does not stop the alignment, since `nb` already holds its value for
    // this frame.
    const auto keyed = [](const std::optional<Curve>& c) { return c && c->hasKeys(); };
    if (keyed(curves.scaleX ? curves.scaleX : curves.scale) ||
        keyed(curves.scaleY ? curves.scaleY : curves.scale))
        return;
    // Nearest even number, but at least 2: 101.2 gives 102. floorEven goes down, also below zero:
    // 7 gives 6 and -3 gives -4.
    const auto evenSide = [](double v) { return std::max(2.0, jsRound(v / 2) * 2); };
    const auto floorEven = [](double v) { return std::floor(v / 2) * 2; };
    // A clip without placement takes the canvas exactly as it is, with no rounding to even sides.
    Rect box{0, 0, width, height};
    if (!curves.whole) {
        box.w = evenSide(nb.w * width);
        box.h = evenSide(nb.h * height);
        box.x = jsRound(nb.cx * width - box.w / 2);
        box.y = jsRound(nb.cy * height - box.h / 2);
        if (snapped) {
            box.x = floorEven(box.x);
            box.y = floorEven(box.y);
        }
    }
    // Set before the fit is considered, so a covering picture and its clip box share the aligned
    // box. rects.src is left alone because it already holds the crop and the flips.
    clipBox = box;
    rects.dst = box;
    if (fit == "cover" || img.w <= 0 || img.h <= 0) return;
    const auto edge = [](double v) { return v > 0 && v < 1 ? v : 0.0; };
    // The cropped source in whole pixels, at least 1 so the ratios below never divide by zero.
    const double iw = std::max(1.0, std::trunc(img.w * (1 - edge(crop.left) - edge(crop.right))));
    const double ih = std::max(1.0, std::trunc(img.h * (1 - edge(crop.top) - edge(crop.bottom))));
    // Each side is derived from the full length of the other and then limited to the box. A
    // 1000x700 picture in a 1280x720 box gets w = round(1028.57) = 1029 and h = min(896, 720) =
    // 720.
    const double w = std::min(jsRound(box.h * iw / ih), box.w);
    const double h = std::min(jsRound(box.w * ih / iw), box.h);
    // The margin is truncated and then lowered to an even number: (1280 - 1029) / 2 = 125.5
    // becomes 125, then 124.
    rects.dst = {box.x + floorEven(std::trunc((box.w - w) / 2)),
                 box.y + floorEven(std::trunc((box.h - h) / 2)), w, h};
}

// Appends the clip's layer for one frame, after a solid layer when a dip is running. The entry is
// not const because its first draw fills in the look.
void pushMedia(Scene& scene, SceneEntry& e, double tFrame, double fps,
               const std::map<std::string, AssetDims, std::less<>>& assetDims) {
    if (!e.lookReady) readLook(e);
    const double width = scene.width;
    const double height = scene.height;
    const NormBox nb = e.box.at(tFrame - e.offFrames);
    Rect box;
    // At least one pixel per side, which keeps the fitting maths away from an empty box.
    box.w = std::max(1.0, nb.w * width);
    box.h = std::max(1.0, nb.h * height);
    box.x = jsRound(nb.cx * width - box.w / 2);
    box.y = jsRound(nb.cy * height - box.h / 2);
    // Until the real size is known, the source is assumed to have the box's own size. Without a
    // crop it then fills the box whatever the fit.
    AssetDims size{box.w, box.h};
    const auto known = assetDims.find(e.source);
    if (known != assetDims.end()) size = known->second;

    // Negative during a transition's lead-in, before the clip proper has started.
    const double relSec = tFrame / fps - e.inSec;
    Layer layer;
    layer.source = e.source;
    layer.kind = e.kind;
    layer.z = e.z;
    layer.clipBox = box;
    std::string_view fit = FIT_KINDS[0];
    CropEdges crop;
    FlipAxes flip;
    if (e.plan) {
        fit = e.plan->media.fit;
        crop = e.plan->media.crop;
        flip = e.plan->media.flip;
        layer.blend = e.plan->media.blend;
    }
    // Always computed, because it supplies the source rectangle. The alignment that follows may
    // replace the destination and the clip box, and needs a real source size to do so.
    FitRects rects = clipRects(box, size, fit, crop, flip.h, flip.v);
    if (known != assetDims.end())
        placeAsExported(rects, layer.clipBox, e.box, nb, width, height, size, fit, crop,
                        layer.blend == "normal");
    layer.dst = rects.dst;
    layer.src = rects.src;
    // The curve is limited to 0..1 before the fade multiplies it. The fade is counted in frames
    // from `tin` to `tout`, not from the start of the lead-in.
    layer.opacity = clamp01(e.opacity.sample(relSec)) *
                    fadeMul(tFrame - e.tin, e.tout - e.tin, e.fadeIn, e.fadeOut);
    layer.rotate = e.rotate.sample(relSec) * std::numbers::pi / 180;
    layer.grade = e.grade;
    layer.fx = e.fx;
    layer.curve = e.curve;
    layer.tables = e.tables;
    if (e.kind == "video") {
        // The first frame stays during the centred lead-in, the last during the hold.
        const double rel = tFrame < e.tin    ? 0
                           : tFrame < e.tout ? tFrame - e.tin
                                             : std::max(0.0, e.tout - e.tin - 1);
        // With sourceIn 30, speed 2 and 10 frames played at 30 fps this is (30 + 20) / 30 = 1.67
        // s.
        layer.sourceTime = (e.sourceIn + rel * e.speed) / fps;
    }
    // The position is counted from the start of the lead-in, so it is 0 at `lo` and half the
    // duration at `tin`.
    if (const auto p = transitionProgress(e.transition, tFrame - e.tin + e.leadF)) {
        const std::string& kind = e.transition->kind;
        // Wipes and the whip are handed on with their progress. The other kinds are resolved here
        // into opacity alone.
        if (kind == "wipe-l" || kind == "wipe-r" || kind == "whip") {
            layer.transition = LayerTransition{kind == "wipe-l"   ? "wipe-l"
                                               : kind == "wipe-r" ? "wipe-r"
                                                                  : "whip",
                                               *p};
        } else if (kind == "dip-to-black" || kind == "dip-to-white") {
            // Pushed ahead of the clip's own layer, so the solid lies beneath it. The first half
            // raises the solid and the second brings in the clip: progress 0.25 gives solid 0.5
            // and clip 0, progress 0.75 gives solid 1 and clip 0.5.
            scene.layers.push_back(
                solidLayer(scene, e.z, clamp01(2 * *p), kind == "dip-to-black" ? 0.0 : 1.0));
            layer.opacity *= clamp01(2 * *p - 1);
        } else {
            layer.opacity *= *p;
        }
    }
    scene.layers.push_back(std::move(layer));
}

// Joins the first `count` words with single spaces and no trailing one; `count` may not exceed the
// number of words.
std::string joinWords(const std::vector<KaraokeWord>& words, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += words[i].word;
    }
    return out;
}

// Relies on the entry having a plan with resolved text, which snapshotFor ensures before it
// creates a text entry. A phrase gap or an empty text adds no layer.
void pushText(Scene& scene, SceneEntry& e, double tFrame, double fps) {
    if (!e.lookReady) readLook(e);
    const ResolvedText& plan = *e.plan->text;
    const double now = tFrame / fps;
    const double relSec = now - e.inSec;
    // The window for fades and entrance. It begins as the whole clip and is narrowed to the
    // current phrase below, so these effects play once per phrase.
    double start = e.plan->visibility.inSec;
    double end = e.plan->visibility.outSec;

    TextLayer layer;
    layer.color = plan.color;
    double size = plan.sizePx;
    layer.bgBox = plan.box;
    if (plan.chunks) {
        const PhraseChunk* active = nullptr;
        for (const PhraseChunk& chunk : *plan.chunks) {
            // The end is exclusive, so of two phrases that meet, only the later one shows at the
            // boundary. Where phrases overlap the first in the list wins.
            if (chunk.relInSec <= relSec && relSec < chunk.relOutSec) {
                active = &chunk;
                break;
            }
        }
        if (!active) return;
        // The end is computed first because both offsets are relative to the clip's start, which
        // the next line changes. A clip at 10 s with a phrase from 1.5 to 2.5 gives 11.5 to 12.5.
        end = start + active->relOutSec;
        start += active->relInSec;
        layer.text = active->text;
        if (active->emphasis && plan.emphasis) {
            const EmphasisSpec& emphasis = *plan.emphasis;
            // The fallback colour serves the two box styles. The plain colour style leaves the
            // text as it is when no colour is given.
            const std::string boxColor = emphasis.color.empty() ? "#ffd400" : emphasis.color;
            switch (emphasis.kind) {
                case EmphasisKind::Pop:
                    size = jsRound(size * emphasis.scalePct / 100);
                    break;
                case EmphasisKind::Color:
                    if (!emphasis.color.empty()) layer.color = emphasis.color;
                    break;
                case EmphasisKind::Highlight:
                    layer.bgBox = TextBox{boxColor, 1, jsRound(size * 0.12)};
                    break;
                case EmphasisKind::BoxInvert:
                    layer.bgBox = TextBox{boxColor, 1, jsRound(size * 0.12)};
                    layer.color = "#000000";
                    break;
            }
        }
    } else if (plan.karaoke) {
        const std::vector<KaraokeWord>& words = *plan.karaoke;
        // In hundredths of a second, the unit of the word durations. Times before the start count
        // as 0, where the first word is already sung.
        const double elapsedCs = std::max(0.0, relSec * 100);
        double wordStart = 0;
        std::size_t sung = 0;
        // A word counts as sung from the moment it begins. With durations 30 and 40, at 0.35 s the
        // second word has begun at 30, so two words are sung.
        for (const KaraokeWord& word : words) {
            if (elapsedCs < wordStart) break;
            ++sung;
            wordStart += word.durCs;
        }
        // The full line is laid out at every moment, so words do not move as the singing advances.
        layer.text = joinWords(words, words.size());
        if (plan.emphasis && !plan.emphasis->color.empty()) layer.color = plan.emphasis->color;
        // Progress is a length in UTF-16 units of the sung words, without the space after them:
        // two words of "Hello big world" give 9. plan.color is passed along because layer.color
        // may just have been replaced by the emphasis colour.
        layer.karaoke = Karaoke{utf16Length(joinWords(words, sung)),
                                plan.karaokeReveal ? "transparent" : plan.color};
    } else {
        layer.text = plan.text;
    }
    if (layer.text.empty()) return;

    const double into = now - start;
    const double dur = std::max(1e-6, end - start);
    double factor = 1;
    // The smaller of the two fades applies, not their product. In a 1 s phrase with a 400 ms
    // fade-in and an 800 ms fade-out, 0.3 s in, the factors are 0.75 and 0.875, so 0.75 is used.
    if (plan.fadeInMs > 0) factor = std::min(factor, into / (plan.fadeInMs / 1000));
    if (plan.fadeOutMs > 0) factor = std::min(factor, (dur - into) / (plan.fadeOutMs / 1000));
    layer.opacity = clamp01(e.opacity.sample(relSec) * factor);

    double shiftX = 0;
    double shiftY = 0;
    if (plan.entranceMotion && plan.entranceMotion->ms > 0 &&
        into < plan.entranceMotion->ms / 1000) {
        // Runs from 0 to 1 over the entrance. At 1 each kind below has no effect, so the text
        // settles exactly into its final place and size.
        const double q = clamp01(into / (plan.entranceMotion->ms / 1000));
        switch (plan.entranceMotion->kind) {
            case EntranceKind::Pop:
                // Grows from 60 % of the size, after any emphasis has scaled it: 50 px at q = 0.5
                // gives 40.
                size = jsRound(size * (0.6 + 0.4 * q));
                break;
            case EntranceKind::SlideLeft:
                // Starts a quarter of the box width to the right: for 400 px at q = 0.25 the shift
                // is 75.
                shiftX = jsRound(plan.wPx * 0.25 * (1 - q));
                break;
            case EntranceKind::SlideUp:
                // Uses the plan's size and not the emphasised one, so every phrase of the clip
                // rises by the same distance.
                shiftY = jsRound(plan.sizePx * 1.2 * (1 - q));
                break;
        }
    }
    // The plan gives the centre. Half the width and height are rounded so that an odd size does
    // not move the corner by half a pixel.
    layer.box = {plan.cxPx - jsRound(plan.wPx / 2) + shiftX,
                 plan.cyPx - jsRound(plan.hPx / 2) + shiftY, plan.wPx, plan.hPx};
    layer.z = e.z;
    layer.fontPx = size;
    layer.align = plan.align;
    layer.font = std::string(plan.font);
    layer.bold = plan.bold;
    layer.italic = plan.italic;
    layer.underline = plan.underline;
    layer.strike = plan.strike;
    layer.weight = plan.weight;
    layer.letterSpacingPx = plan.spacingPx;
    layer.outline = plan.outline;
    layer.shadow = plan.shadow;
    scene.textLayers.push_back(std::move(layer));
}

}  // namespace

// Timelines are compared by pointer, so an edit has to arrive as a new object; a change made in
// place would go unnoticed. The returned reference holds until a call with a different timeline.
SceneCache::Snapshot& SceneCache::snapshotFor(const TimelinePtr& timeline) {
    if (snapshot_ && snapshot_->timeline == timeline) return *snapshot_;
    auto next = std::make_unique<Snapshot>();
    next->timeline = timeline;
    // A one-clip edit converts one clip to seconds, not the whole document.
    next->secondsView = snapshot_
                            ? toSecondsView(timeline, snapshot_->timeline, snapshot_->secondsView)
                            : toSecondsView(timeline);
    next->plan = resolveRenderPlan(next->secondsView);
    ++planResolutions_;
    const Timeline& doc = *timeline;
    next->width = canvasSide(doc.canvas(), "width");
    next->height = canvasSide(doc.canvas(), "height");
    next->fps = canvasFps(doc);
    const double fps = next->fps;

    // The plan lists the playing clips track by track in drawing order; walking it in step
    // with the tracks pairs each clip with its own entry, even where ids repeat.
    const std::vector<TrackPtr> frameTracks = visibleTracks(doc);
    const std::vector<TrackPtr> secondTracks = visibleTracks(*next->secondsView);
    const std::vector<PlanClip>& planClips = next->plan.clips;
    std::size_t cursor = 0;
    for (std::size_t t = 0; t < frameTracks.size(); ++t) {
        const Track& track = *frameTracks[t];
        const Track* seconds = t < secondTracks.size() ? secondTracks[t].get() : nullptr;
        const double z = track.find("z") ? numberOr(*track.find("z"), 0) : 0;
        SceneTrackIndex index;
        const std::vector<ClipPtr>& clips = track.clips();
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const Clip& clip = *clips[i];
            const PlanClip* plan = nullptr;
            // Both views are walked by the same track and clip positions, and a plan clip is taken
            // only when it refers to this very clip object. The cursor moves before the checks
            // below can skip the clip; otherwise one skipped clip would leave all later ones
            // unmatched.
            if (seconds && i < seconds->clips().size() && cursor < planClips.size() &&
                planClips[cursor].clipRef == seconds->clips()[i]) {
                plan = &planClips[cursor++];
            }
            if (!clip.isObject() || !clipPlays(clip)) continue;
            const std::string_view kind = clipKind(clip);
            const bool text = kind == "text";
            if (!text && kind != "image" && kind != "video") continue;
            // Keeps out text that has not been resolved, so drawing can use the plan's text
            // without checking.
            if (text && !(plan && plan->text)) continue;
            index.byLo.push_back(next->entries.size());
            next->entries.push_back(makeEntry(clips[i], kind, plan, z, fps));
        }
        // Only the index is sorted by start time; `entries` stays in drawing order, which
        // buildScene relies on.
        std::stable_sort(index.byLo.begin(), index.byLo.end(), [&](std::size_t a, std::size_t b) {
            return next->entries[a].lo < next->entries[b].lo;
        });
        double running = -INFINITY;
        // For windows (0,100), (10,20) and (30,40) the running values are 100, 100, 100: the long
        // first clip stays reachable from later positions.
        for (std::size_t k : index.byLo) {
            running = std::max(running, next->entries[k].hi);
            index.maxHi.push_back(running);
        }
        if (!index.byLo.empty()) next->tracks.push_back(std::move(index));
    }
    // The old snapshot is needed until here, because its seconds view is reused above, and it
    // survives if resolving throws. Moving the owner leaves the new snapshot at its address, so
    // the entries' plan pointers stay valid.
    snapshot_ = std::move(next);
    return *snapshot_;
}

// Without a timeline the scene is empty with its default size. A non-finite time gives the canvas
// size but no layers.
Scene buildScene(SceneCache& cache, const TimelinePtr& timeline, double tSeconds,
                 const std::map<std::string, AssetDims, std::less<>>& assetDims) {
    Scene scene;
    scene.time = tSeconds;
    if (!timeline) return scene;
    SceneCache::Snapshot& snap = cache.snapshotFor(timeline);
    scene.width = snap.width;
    scene.height = snap.height;
    if (!std::isfinite(tSeconds)) return scene;
    const double fps = snap.fps;
    // Frame windows use the canvas rate while the plan's times were resolved at its own, so
    // differing rates would place clips and their curves at different moments.
    if (snap.plan.canvas.fps != fps) {
        throw std::runtime_error(fmt::format("renderPlan fps {} !== canvas fps {} (stale plan)",
                                             formatNumber(snap.plan.canvas.fps),
                                             formatNumber(fps)));
    }
    const double tFrame = jsRound(tSeconds * fps);

    std::vector<std::size_t> due;
    for (const SceneTrackIndex& track : snap.tracks) {
        // Finds the first clip starting after this frame; those before it have started and may
        // still be running.
        auto end =
            std::upper_bound(track.byLo.begin(), track.byLo.end(), tFrame,
                             [&](double t, std::size_t k) { return t < snap.entries[k].lo; });
        // Walks back from the latest start. The index is signed so that it can reach -1 and end
        // the loop, also when nothing has started.
        for (auto k = static_cast<std::ptrdiff_t>(end - track.byLo.begin()) - 1; k >= 0; --k) {
            const auto at = static_cast<std::size_t>(k);
            // No clip at or before this position lasts beyond the frame, so the rest of the track
            // can be skipped.
            if (track.maxHi[at] <= tFrame) break;
            if (tFrame < snap.entries[track.byLo[at]].hi) due.push_back(track.byLo[at]);
        }
    }
    // The search yields clips latest first. Entry indices follow the drawing order, so sorting
    // them restores it.
    std::sort(due.begin(), due.end());
    for (std::size_t k : due) {
        SceneEntry& e = snap.entries[k];
        if (e.text) {
            pushText(scene, e, tFrame, fps);
        } else {
            pushMedia(scene, e, tFrame, fps, assetDims);
        }
    }
    return scene;
}

// Reads the curves afresh at each call. `atFrame` counts from the clip's start, not from the
// timeline's.
NormBox normBox(const Clip& clip, double atFrame) {
    return BoxCurves::read(clip).at(atFrame);
}

// Source rectangles are fractions of the picture. Cover keeps the whole box and trims the source;
// other fits keep the whole source and centre it within the box. A 1920x1080 picture covering
// 1080x1080 at scale 1 takes x = 0.21875 and width 0.5625.
FitRects fitRects(const Rect& box, const AssetDims& img, std::string_view fit) {
    const double scale = fitScale({box.w, box.h}, {img.w, img.h}, fit);
    if (fit == "cover") {
        const double visW = box.w / scale;
        const double visH = box.h / scale;
        return {
            box,
            {(img.w - visW) / 2 / img.w, (img.h - visH) / 2 / img.h, visW / img.w, visH / img.h}};
    }
    const double w = img.w * scale;
    const double h = img.h * scale;
    return {{box.x + (box.w - w) / 2, box.y + (box.h - h) / 2, w, h}, {0, 0, 1, 1}};
}

// Fits the cropped part as if it were the whole picture, then maps the result back to fractions of
// the full one.
FitRects clipRects(const Rect& box, const AssetDims& img, std::string_view fit,
                   const CropEdges& crop, bool flipH, bool flipV) {
    // An edge outside the open range 0..1 is ignored rather than clamped, so a crop of 1 or more
    // cuts nothing.
    const auto edge = [](double v) { return v > 0 && v < 1 ? v : 0.0; };
    const double left = edge(crop.left);
    const double right = edge(crop.right);
    const double top = edge(crop.top);
    const double bottom = edge(crop.bottom);
    // Keeps at least 1 % of each side, so edges such as 0.6 and 0.6 cannot turn the size negative.
    const double cropW = std::max(0.01, 1 - left - right);
    const double cropH = std::max(0.01, 1 - top - bottom);
    FitRects out = fitRects(box, {img.w * cropW, img.h * cropH}, fit);
    // With left = 0.2 and right = 0, a start of 0.25 within the crop becomes 0.2 + 0.25 * 0.8 =
    // 0.4 of the full picture.
    out.src = {left + out.src.x * cropW, top + out.src.y * cropH, out.src.w * cropW,
               out.src.h * cropH};
    // A flip starts at the far edge and runs backwards: x = 0.2, w = 0.6 becomes x = 0.8, w =
    // -0.6.
    if (flipH) {
        out.src.x += out.src.w;
        out.src.w = -out.src.w;
    }
    if (flipV) {
        out.src.y += out.src.h;
        out.src.h = -out.src.h;
    }
    return out;
}

std::array<double, 3> kelvinGains(double kelvin) {
    // Single precision, as the export's filter computes them; the kelvin value as written.
    const float k = static_cast<float>(written(kelvin, 1)) / 100.0f;
    float r = 1;
    float g = 0;
    float b = 0;
    // Below 6600 K red stays full while green and blue fall off; above it red and green drop and
    // blue is full. 6500 K gives about 1, 0.997 and 0.981.
    if (k <= 66.0f) {
        g = 0.39008157876901960784f * std::log(k) - 0.63184144378862745098f;
    } else {
        const float t = std::max(k - 60.0f, 0.0f);
        r = 1.29293618606274509804f * std::pow(t, -0.1332047592f);
        g = 1.12989086089529411765f * std::pow(t, -0.0755148492f);
    }
    // The lower branch also keeps the logarithm valid, since it needs k above 10.
    if (k >= 66.0f) {
        b = 1;
    } else if (k <= 19.0f) {
        b = 0;
    } else {
        b = 0.54320678911019607843f * std::log(k - 10.0f) - 1.19625408914f;
    }
    const auto clip = [](float v) { return static_cast<double>(std::clamp(v, 0.0f, 1.0f)); };
    return {clip(r), clip(g), clip(b)};
}

Grade gradeOf(const Json& color) {
    Grade grade;
    if (!color.is_object()) return grade;
    grade.eq = {knob(color, "brightness"), knob(color, "contrast"), knob(color, "saturation"),
                knob(color, "gamma")};
    grade.exposure = knob(color, "exposure");
    // Temperature has no neutral number here: the gains are set only when a value is given.
    if (const auto kelvin = finiteNumber(member(color, "temperature")))
        grade.wb = kelvinGains(*kelvin);
    grade.tint = knob(color, "tint");
    const double blacks = knob(color, "blacks");
    const double whites = knob(color, "whites");
    // Neutral is 0, 1, 0, 1. The sign decides which pair a knob moves: blacks -0.2 sets the first
    // value to 0.1, while blacks 0.2 sets the third to 0.1; whites act likewise on the second and
    // fourth.
    grade.levels = {blacks < 0 ? -0.5 * blacks : 0, whites > 0 ? 1 - 0.5 * whites : 1,
                    blacks > 0 ? 0.5 * blacks : 0, whites < 0 ? 1 + 0.5 * whites : 1};
    grade.hs = {knob(color, "highlights"), knob(color, "shadows")};
    return grade;
}

// Returns nothing when neither a usable curve nor highlights or shadows are set, so an ungraded
// clip carries no ramp. A curve left without points after cleaning counts as unset.
std::optional<CurveRamp> bakeCurves(const Json& color) {
    if (!color.is_object()) return std::nullopt;
    std::array<std::optional<Table>, 4> tables;  // master, red, green, blue
    bool any = false;
    const std::array<std::string_view, 4> keys{"masterCurve", "redCurve", "greenCurve",
                                               "blueCurve"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Json& list = member(color, keys[i]);
        if (list.is_null()) continue;
        const std::vector<CurvePoint> points = cleanCurve(list);
        if (points.empty()) continue;
        tables[i] = splineTable(points);
        any = true;
    }
    // Highlights and shadows run first, as their own 4-point master curve.
    const double highlights = knob(color, "highlights");
    const double shadows = knob(color, "shadows");
    std::optional<Table> lift;
    if (highlights != 0 || shadows != 0) {
        // The inner points move by at most 0.15 per unit: shadows 1 lifts 0.25 to 0.40, highlights
        // -1 lowers 0.75 to 0.60. The end points stay put.
        lift = splineTable({{0, 0},
                            {0.25, clamp01(0.25 + shadows * 0.15)},
                            {0.75, clamp01(0.75 + highlights * 0.15)},
                            {1, 1}});
        any = true;
    }
    if (!any) return std::nullopt;
    const Table identity = identityTable();
    const Table& first = lift ? *lift : identity;
    CurveRamp ramp{};
    for (std::size_t i = 0; i < 256; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            const Table& channel = tables[c + 1] ? *tables[c + 1] : identity;
            // The channel curve is looked up with the output of the highlight and shadow curve, so
            // that one acts first. The master curve goes unmixed into the fourth slot.
            ramp[i * 4 + c] = channel[first[i]];
        }
        ramp[i * 4 + 3] = tables[0] ? (*tables[0])[i] : identity[i];
    }
    return ramp;
}

// Packs up to three grading steps into one table, a row of 256 four-channel entries for each, with
// flags telling which rows are in use. Returns null when no step is needed.
std::shared_ptr<const GradeTables> gradeTables(const Json& color) {
    if (!color.is_object()) return nullptr;
    auto tables = std::make_shared<GradeTables>();
    const auto put = [&](int row, std::size_t channel, const Table& table) {
        for (std::size_t i = 0; i < 256; ++i)
            tables->rgba[(static_cast<std::size_t>(row) * 256 + i) * 4 + channel] = table[i];
    };
    const Table identity = identityTable();
    // Every row starts neutral, so channels that no step writes pass their values through.
    for (int row = 0; row < GradeTables::ROWS; ++row)
        for (std::size_t c = 0; c < 4; ++c) put(row, c, identity);

    // The same conditions as the export's filters.
    const double brightness = knob(color, "brightness");
    const double contrast = knob(color, "contrast");
    const double saturation = knob(color, "saturation");
    const double gamma = knob(color, "gamma");
    if (brightness != 0 || contrast != 1 || saturation != 1 || gamma != 1) {
        const EqTables eq = eqTables(brightness, contrast, saturation, gamma);
        put(0, 0, eq.luma);
        put(0, 1, eq.chroma);
        tables->eq = true;
    }

    const std::optional<std::array<ByteTable, 3>> wheels = wheelTables(color);
    const double shadowsLum = knob(color, "shadowsLum");
    const double highsGain = knob(color, "highsGain");
    if (wheels || shadowsLum != 0 || highsGain != 1) {
        // Shifts points near the dark and bright ends: shadowsLum 0.5 lifts 0.2 to 0.35 and
        // highsGain 1.1 lifts 0.8 to 0.88. Both ends stay fixed.
        const Table lum = shadowsLum != 0 || highsGain != 1
                              ? splineTable({{0, 0},
                                             {0.2, clamp01(0.2 + shadowsLum * 0.3)},
                                             {0.8, clamp01(0.8 * highsGain)},
                                             {1, 1}})
                              : identity;
        for (std::size_t c = 0; c < 3; ++c) {
            Table mapped{};
            // The wheels act first and the luminance curve maps their output; swapping the two
            // would change the result.
            for (std::size_t i = 0; i < 256; ++i) mapped[i] = lum[wheels ? (*wheels)[c][i] : i];
            put(1, c, mapped);
        }
        tables->wheels = true;
    }

    if (const double midsGamma = knob(color, "midsGamma"); midsGamma != 1) {
        // Only gamma differs from neutral in this call, so its luma table is a pure gamma curve.
        // It is written to the first channel alone.
        put(2, 0, eqTables(0, 1, 1, midsGamma).luma);
        tables->midsGamma = true;
    }
    if (!tables->eq && !tables->wheels && !tables->midsGamma) return nullptr;
    return tables;
}

Fx effectsOf(const Json& effects, const Json& glow) {
    Fx fx;
    // Read before the array check, so a glow still applies when the clip has no effect list.
    if (const auto bloom = clipGlow(glow, effects)) {
        fx.b[0] = bloom->amount / 100;
        fx.b[1] = bloom->opacity;
    }
    if (!effects.is_array()) return fx;
    // Each type writes to fixed slots, so of two enabled effects of the same type the later one
    // wins. Unknown types are passed over.
    for (const Json& entry : effects) {
        // Only an explicit false turns an effect off; a missing flag leaves it on.
        if (!entry.is_object() || member(entry, "enabled") == false) continue;
        const Json& typeValue = member(entry, "type");
        if (!typeValue.is_string()) continue;
        const std::string& type = typeValue.get_ref<const std::string&>();
        const Json& params = member(entry, "params");
        const auto value = [&](std::string_view key) { return effectParam(params, type, key); };
        if (type == "blur") {
            fx.a[0] = value("radius");
        } else if (type == "sharpen") {
            fx.a[1] = value("sharpness");
        } else if (type == "grain") {
            fx.a[2] = value("grain") / 100;
        } else if (type == "vignette") {
            fx.a[3] = value("vignette");
        } else if (type == "clarity") {
            fx.b[2] = value("clarity");
            fx.b[3] = value("dehaze");
        } else if (type == "motion") {
            fx.c[0] = value("frames") * 1.5;
        } else if (type == "denoise") {
            // Capped at 4: strength 10 gives 2.5, and 16 or more gives 4.
            fx.c[1] = std::min(4.0, value("strength") * 0.25);
        } else if (type == "chroma") {
            const ChromaKey key = chromaKeyOf(params);
            fx.key = keyChromaOfCodes(key.yuv[1], key.yuv[2]);
            fx.c[2] = key.similarity;
            fx.c[3] = key.blend;
        }
    }
    return fx;
}

// Lets text follow the image path, with `key` in place of a media source. Only place, depth and
// opacity carry over, so the picture behind the key must already contain the text's styling.
Layer textLayerToImageLayer(const TextLayer& textLayer, std::string key) {
    Layer layer;
    layer.source = std::move(key);
    layer.kind = "image";
    layer.z = textLayer.z;
    layer.opacity = textLayer.opacity;
    layer.dst = textLayer.box;
    layer.clipBox = textLayer.box;
    return layer;
}

}  // namespace reelmint
