/*
 * Bounds how far a clip's scale animation may enlarge its picture past the source resolution. The
 * clip-level clamp samples the box at frame 0 and at each scale key, keeps the peak, derives one
 * shrink factor from it and multiplies the stored scales in place. The document-level clamp feeds
 * it the canvas, the fit and the source size found by clip id, then appends a note when the zoom
 * was reduced. Missing or non-positive sizes end the work before the clip is written.
 */
#include "timeline/edit/magnification.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "lib/numbers.h"
#include "timeline/model/animation.h"

namespace reelmint {
namespace {

// The order matters: index 0 is the uniform scale, while 1 and 2 are the axis values that replace
// it.
constexpr std::array<std::string_view, 3> SCALE_PATHS = {"transform.scale", "transform.scale_x",
                                                         "transform.scale_y"};

// The finite test also rejects infinity, which would pass a plain `> 0`.
bool usable(Dims dims) {
    return std::isfinite(dims.w) && std::isfinite(dims.h) && dims.w > 0 && dims.h > 0;
}

// The clip's box on the canvas at clip frame `t`: an axis without a value reads `scale`,
// an unset `scale` reads 1, as the compositor reads them.
Dims boxAt(const Json& clip, Dims canvas, double t) {
    const Json& scale = readAnim(clip, SCALE_PATHS[0]);
    const Json& scaleX = readAnim(clip, SCALE_PATHS[1]);
    const Json& scaleY = readAnim(clip, SCALE_PATHS[2]);
    const double s = hasVal(scale) ? sampleAnim(scale, t, 1) : 1;
    // An axis value replaces `scale` and is not multiplied by it: scale 2 with scale_x 3 on a
    // 1080x1920 canvas gives a box of 3240x3840.
    const double sx = hasVal(scaleX) ? sampleAnim(scaleX, t, 1) : s;
    const double sy = hasVal(scaleY) ? sampleAnim(scaleY, t, 1) : s;
    return {sx * canvas.w, sy * canvas.h};
}

struct Peak {
    Dims box;
    double magnification = 0;
};

// Eases are monotonic between keys and values hold outside them, so the peak sits at 0 or
// on a key. Ties keep the instant found first.
Peak peakBox(const Json& clip, Dims canvas, Dims src, std::string_view fit) {
    Peak peak{boxAt(clip, canvas, 0), 0};
    peak.magnification = fitScale(peak.box, src, fit);
    for (std::string_view path : SCALE_PATHS) {
        const Curve curve = Curve::read(readAnim(clip, path), 1);
        for (const CurveKey& key : curve.keys()) {
            // The box is sampled from all three paths at this key's time, so a key on one axis is
            // measured together with whatever the other curves hold at that instant.
            const Dims box = boxAt(clip, canvas, key.t);
            const double magnification = fitScale(box, src, fit);
            if (magnification > peak.magnification) peak = {box, magnification};
        }
    }
    return peak;
}

// A number gives a number; a curve gives a copy in which just the numeric `v` of each key changes,
// so times and other key fields stay. With k 0.75, a key of value 8 becomes 6.
Json scaledBy(const Json& value, double k) {
    if (value.is_number()) return jsonNumber(value.get<double>() * k);
    Json scaled = value;
    for (Json& key : scaled) {
        if (!key.is_object()) continue;
        const auto v = key.find("v");
        if (v != key.end() && v->is_number()) *v = jsonNumber(v->get<double>() * k);
    }
    return scaled;
}

// Merges the fields returned by writeAnim into the clip; fields absent from the patch keep their
// values.
void writeScale(Json& clip, std::string_view path, Json value) {
    Json patch = writeAnim(clip, path, std::move(value));
    for (auto& [key, stored] : patch.items()) clip[key] = std::move(stored);
}

// A canvas side as the document holds it: truncated; 0 when it is not a positive number.
double canvasSide(const Json& canvas, std::string_view key) {
    if (!canvas.is_object()) return 0;
    const auto it = canvas.find(key);
    if (it == canvas.end() || !it->is_number()) return 0;
    // Truncation comes before the sign test, so a side of 0.5 becomes 0 and counts as no canvas.
    const double side = std::trunc(it->get<double>());
    return std::isfinite(side) && side > 0 ? side : 0;
}

}  // namespace

std::string_view resolveFit(const Json& fit) {
    return fit.is_string() && fit.get<std::string>() == "cover" ? "cover" : "contain";
}

double fitScale(Dims box, Dims img, std::string_view fit) {
    // Written as a negated "all positive" so that NaN also ends here; a box scaled down to zero
    // therefore reads as 1. For a 2160x3840 box and a 1920x1080 image the ratios are 1.125 and
    // about 3.56: cover takes the second, contain the first.
    if (!(box.w > 0 && box.h > 0 && img.w > 0 && img.h > 0)) return 1;
    const double rw = box.w / img.w;
    const double rh = box.h / img.h;
    return fit == "cover" ? std::max(rw, rh) : std::min(rw, rh);
}

double clipMagnification(const Json& clip, Dims canvas, Dims src, std::string_view fit) {
    return peakBox(clip, canvas, src, fit).magnification;
}

double boxShrinkFactor(Dims box, Dims src, std::string_view fit, double max) {
    if (!usable(src)) return 1;
    const double magnification = fitScale(box, src, fit);
    // Magnification grows linearly with the box, so this ratio brings it to `max`: 8 against 6
    // gives 0.75.
    return magnification > max ? max / magnification : 1;
}

Dims visibleSourcePx(Dims canvas, double mag) {
    const double m = mag > 0 ? mag : 1;
    return {jsRound(canvas.w / m), jsRound(canvas.h / m)};
}

std::optional<MagnificationClamp> clampClipMagnification(Json& clip, Dims canvas,
                                                         std::optional<Dims> src,
                                                         std::string_view fit, double max) {
    if (!src || !usable(*src) || !usable(canvas) || !clip.is_object()) return std::nullopt;
    const Peak peak = peakBox(clip, canvas, *src, fit);
    if (!(peak.magnification > 0)) return std::nullopt;
    const double k = boxShrinkFactor(peak.box, *src, fit, max);
    // Within the ceiling the clip is left unwritten, but a result still comes back, unlike the
    // nullopt for sizes that can't be measured.
    if (k >= 1) return MagnificationClamp{peak.magnification, peak.magnification, false};

    const Json& scale = readAnim(clip, SCALE_PATHS[0]);
    const bool hasX = hasVal(readAnim(clip, SCALE_PATHS[1]));
    const bool hasY = hasVal(readAnim(clip, SCALE_PATHS[2]));
    if (hasVal(scale)) {
        // An axis without a value follows an implicit scale of 1, which must shrink too or the box
        // would change aspect. With only scale_x 4 and k 0.5, scale 0.5 is added and scale_x
        // becomes 2. When both axes have their own values nothing reads the implicit 1, so none is
        // added.
        writeScale(clip, SCALE_PATHS[0], scaledBy(scale, k));
    } else if (!hasX || !hasY) {
        writeScale(clip, SCALE_PATHS[0], jsonNumber(k));
    }
    for (std::string_view path : {SCALE_PATHS[1], SCALE_PATHS[2]}) {
        // Read again on each pass, because the write before it may have replaced the JSON an
        // earlier reference pointed into.
        const Json& axis = readAnim(clip, path);
        if (hasVal(axis)) writeScale(clip, path, scaledBy(axis, k));
    }
    return MagnificationClamp{peak.magnification, clipMagnification(clip, canvas, *src, fit), true};
}

std::optional<MagnificationClamp> clampMagnification(
    const Timeline& timeline, Json& clip, const std::string& clipId,
    const std::map<std::string, std::optional<Dims>>& dims, std::vector<std::string>& notes) {
    return clampMagnification(timeline.canvas(), clip, clipId, dims, notes);
}

std::optional<MagnificationClamp> clampMagnification(
    const Json& canvasJson, Json& clip, const std::string& clipId,
    const std::map<std::string, std::optional<Dims>>& dims, std::vector<std::string>& notes) {
    const Dims canvas{canvasSide(canvasJson, "width"), canvasSide(canvasJson, "height")};
    if (!usable(canvas)) return std::nullopt;
    const auto found = dims.find(clipId);
    if (found == dims.end() || !found->second) return std::nullopt;
    const Dims src = *found->second;
    // The `contains` test keeps `[]` from inserting a null `fit` into the clip. The conditional
    // yields a copy, which the reference keeps alive.
    const Json& fit = clip.is_object() && clip.contains("fit") ? clip["fit"] : Json();
    auto clamp = clampClipMagnification(clip, canvas, src, resolveFit(fit));
    if (clamp && clamp->clamped) {
        // Uses the requested peak, so the note tells what the unreduced zoom would have shown: 8x
        // on 1080x1920 leaves 135x240.
        const Dims visible = visibleSourcePx(canvas, clamp->requested);
        notes.push_back(fmt::format(
            "clip {}: zoom reduced — {}x magnification of a {}x{} source shows only {}x{} "
            "source pixels across the canvas (max {}x, applied {}x). To fill a vertical frame "
            "from a wider source, put the zoomed+blurred copy BEHIND and leave the real shot "
            "near scale 1.",
            clipId, toFixed(clamp->requested, 1), formatNumber(src.w), formatNumber(src.h),
            formatNumber(visible.w), formatNumber(visible.h), formatNumber(MAX_MAGNIFICATION),
            toFixed(clamp->applied, 1)));
    }
    return clamp;
}

}  // namespace reelmint
