/*
 * Fits a canvas size into a view at one scale and reads that size from a timeline, with defaults
 * for unusable values.
 */
#include "ui/stage/canvas_geometry.h"

#include <algorithm>
#include <cmath>

namespace reelmint {

namespace {

bool positive(double v) {
    return std::isfinite(v) && v > 0;
}

double numberOr(const Json& canvas, const char* key, double fallback) {
    if (!canvas.is_object()) return fallback;
    const auto it = canvas.find(key);
    if (it == canvas.end() || !it->is_number()) return fallback;
    const double v = it->get<double>();
    return std::isfinite(v) ? v : fallback;
}

}  // namespace

QRectF canvasRectInView(double viewW, double viewH, double canvasW, double canvasH) {
    if (!positive(viewW) || !positive(viewH) || !positive(canvasW) || !positive(canvasH)) return {};
    // The tighter side sets the scale: a 1080 by 1920 canvas in a 1000 by 1000 view gets 1000 /
    // 1920, so it is 562.5 wide and starts at x 218.75.
    const double scale = std::min(viewW / canvasW, viewH / canvasH);
    const double w = canvasW * scale;
    const double h = canvasH * scale;
    return {(viewW - w) / 2, (viewH - h) / 2, w, h};
}

QSizeF stageCanvasSize(const TimelinePtr& timeline) {
    const Json& canvas = timeline ? timeline->canvas() : Json();
    return {numberOr(canvas, "width", DEFAULT_CANVAS.width),
            numberOr(canvas, "height", DEFAULT_CANVAS.height)};
}

}  // namespace reelmint
