// The numbers behind direct manipulation on the stage: where a clip's picture sits over
// the canvas, where its handles go, and what a move, a corner drag, the rotate knob or a
// crop handle makes of the pointer's travel. Boxes are in the canvas-normalised units that
// `transform.position` and `transform.scale` store (centre and size, 0..1), so a drag maps
// to a property write with no hidden conversion; the transform box and the picture come
// from the compositor's own rules (`normBox`, `clipRects`), so handles sit where the
// picture is drawn. Pure: no widgets.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "preview/scene.h"
#include "timeline/model/timeline.h"
#include "timeline/plan/render_plan.h"

namespace reelmint {

// Move snapping distance in view pixels.
inline constexpr double SNAP_PX = 8;
// Side of a corner handle and of the rotate knob.
inline constexpr double HANDLE_PX = 10;
// Distance of the rotate knob beyond the box's top edge.
inline constexpr double ROTATE_ARM_PX = 22;
inline constexpr double ROTATE_SNAP_DEG = 15;
inline constexpr double ROTATE_SNAP_TOLERANCE_DEG = 4;
// A release this close to the press (on each axis) is a click.
inline constexpr double CLICK_TOLERANCE_PX = 1;
// Smallest box side a resize leaves, as a fraction of the canvas.
inline constexpr double MIN_BOX = 0.05;
// Largest crop of one edge; opposite edges keep at least CROP_GAP between them.
inline constexpr double CROP_MAX = 0.99;
inline constexpr double CROP_GAP = 0.01;

struct StagePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const StagePoint&, const StagePoint&) = default;
};

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };
enum class CropEdge { Left, Right, Top, Bottom };

// "tl", "tr", "bl", "br" and "left", "right", "top", "bottom".
const char* cornerName(Corner corner);
const char* cropEdgeName(CropEdge edge);

// The fractions of its transform box a picture fills on each axis.
struct Shrink {
    double x = 1;
    double y = 1;
    friend bool operator==(const Shrink&, const Shrink&) = default;
};

// The compositor's box of `clip` at the clip-relative frame `atFrame`.
NormBox normBoxOf(const Clip& clip, double atFrame);
Rect normBoxToView(const NormBox& box, const Rect& canvasRect);

// How much of `box` the picture fills once fitted and cropped (flips ignored); {1, 1}
// without a known asset size or with any size not positive. A move and an aspect-locked
// scale leave both factors as they are, so a gesture measures them once.
Shrink pictureShrink(const NormBox& box, double canvasW, double canvasH,
                     const std::optional<AssetDims>& asset, std::string_view fit,
                     const CropEdges& crop);
// Same centre and rotation, size multiplied by the factors.
NormBox shrinkBox(const NormBox& box, Shrink s);
// The inverse: the transform box that draws this picture (a factor of 0 leaves that side).
NormBox growBox(const NormBox& pic, Shrink s);

// The clip's crop as the render plan reads it: an edge counts only strictly inside (0, 1).
CropEdges clipCrop(const Clip& clip);

struct PictureBox {
    NormBox box;  // the transform box
    NormBox pic;  // the picture within it
    Shrink shrink;
};
PictureBox pictureBoxOf(const Clip& clip, double atFrame, double canvasW, double canvasH,
                        const std::optional<AssetDims>& asset);

// Each edge of `rect` clamped into `bounds`.
Rect clampedRect(const Rect& rect, const Rect& bounds);
// `p` turned about `centre` by `radians` clockwise (y down); exactly `p` for 0.
StagePoint rotatePoint(StagePoint p, StagePoint centre, double radians);
// The corners of `rect` turned about its centre, in Corner order.
std::array<StagePoint, 4> rotatedCorners(const Rect& rect, double radians);
// rotatedCorners, each clamped (x and y apart) into `bounds`.
std::array<StagePoint, 4> handlePositions(const Rect& rect, const Rect& bounds, double radians = 0);
// The point `offset` pixels above the middle of the top edge, turned with the box.
StagePoint rotationHandlePoint(const Rect& rect, double radians, double offset);
// Degrees clockwise from straight up, in (-180, 180].
double angleFromCentre(StagePoint centre, StagePoint p);
// The nearest multiple of `step` when within `tolerance` of it; else `deg`.
double snapDegrees(double deg, double step, double tolerance);
// The top left of a handle of `size` centred on `point`, pushed inside `bounds` (centred in
// them when they are no larger than the handle). Only handles move; outlines never do.
StagePoint handleOrigin(StagePoint point, const Rect& bounds, double size);
// A view delta as fractions of the canvas (0 along a side of zero length).
StagePoint viewDeltaToNorm(double dx, double dy, const Rect& canvasRect);

struct HitEntry {
    std::string id;
    Rect rect;
    double z = 0;
};
// The entry with the highest z whose rectangle holds the point (edges included); of equal
// z the first listed.
std::optional<std::string> hitTest(const std::vector<HitEntry>& entries, double px, double py);

struct MovedBox {
    NormBox box;
    bool guideX = false;  // the centre snapped to the vertical middle line
    bool guideY = false;
};
// Edges within `snap` of the canvas sides snap to them, then a centre within `snap` of the
// middle snaps there (and wins).
MovedBox movedBox(const NormBox& start, double dx, double dy, double snap = 0);

struct ResizeOptions {
    std::optional<double> aspect;  // width / height in canvas-normalised units
    double min = MIN_BOX;
};
// The dragged corner follows the pointer; sides stop `min` short of the opposite ones, and
// a positive finite aspect is kept by growing along the axis the pointer pulled further.
NormBox resizedBox(const NormBox& start, Corner corner, double dx, double dy,
                   ResizeOptions options = {});
// The corner drag railed at the magnification ceiling: the picture shrunk about the corner
// opposite the dragged one, so the written box is the one shown.
NormBox railedBox(const NormBox& pic, Corner corner, Shrink shrink, double canvasW, double canvasH,
                  const std::optional<AssetDims>& asset, std::string_view fit);
// `edge` moved by `d` (a fraction of the canvas, applied to the source); right and bottom
// grow inwards on a negative delta. Opposite edges never meet.
CropEdges croppedFractions(const CropEdges& start, CropEdge edge, double d);

// The rotation for the pointer: the start angle turned by the pointer's travel around the
// centre since the grab, snapped every 15 degrees within 4.
double rotationFor(double startDeg, double grabDeg, StagePoint centre, StagePoint pointer);

// A clip that can be grabbed on the stage at a frame, with its track's z.
struct StageClip {
    ClipPtr clip;
    double z = 0;
};
// Picture clips (image or video, on a track that is neither audio nor text) spanning
// `frame` on the tracks the compositor draws, leaving out disabled clips: nothing the user
// cannot see is grabbed.
std::vector<StageClip> stageClipsAt(const Timeline& timeline, double frame);

// `value` written at the clip-relative frame: a key upserted into a keyframe list, else the
// plain number, so a drag never flattens an animation.
Json stampValue(const Json& current, double relFrame, double value);

// The properties a finished move or scale writes: `transform` with the position (and for a
// scale `scale_x` and `scale_y`, stamped onto an existing `scale_x`, else onto `scale`)
// of `box`, the transform box; other transform fields are kept.
Json transformProperties(const Clip& clip, const NormBox& box, double relFrame, bool scale);

}  // namespace reelmint
