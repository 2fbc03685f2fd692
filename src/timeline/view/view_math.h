// The arithmetic behind the timeline panel, kept free of widgets so the stage, the panel
// and the assistant pane share one reading of it: pixels, seconds and frames; edge
// snapping; the timeline's length; the volume band's axis; the zoom bar; marquee hits; the
// razor's cut; track restacking; and the labels of tracks and clips.
//
// Frames are whole numbers at the canvas rate, `zoom` is pixels per second and `scrollX`
// the horizontal scroll in pixels; frame 0 sits at x = 0 of the lanes' content.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/model/timeline.h"

namespace reelmint {

// One clip's rectangle in lane-content pixels.
struct Span {
    std::string id;
    double x0 = 0;
    double x1 = 0;
    double y0 = 0;
    double y1 = 0;
};

// A marquee rectangle, x0 <= x1 and y0 <= y1.
struct Box {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    bool operator==(const Box&) const = default;
};

// The horizontal view the zoom bar navigates.
struct ZoomView {
    double scrollLeft = 0;   // px
    double clientWidth = 0;  // visible width, px
    double zoom = 1;         // px per second
    double totalSec = 0;     // the timeline's length
};

// The top of the volume band as a linear gain. The band's axis must end somewhere to be
// drawn; the inspector can still set more.
inline constexpr double MAX_BAND_GAIN = 2;

double secToX(double sec, double zoom, double scrollX = 0);
double xToSec(double x, double zoom, double scrollX = 0);
double frameToX(double frame, double fps, double zoom, double scrollX = 0);
// The nearest whole frame.
double xToFrame(double x, double fps, double zoom, double scrollX = 0);

// The largest numeric timeline_out of any clip; 0 without clips.
double totalFrames(const Timeline& timeline);

struct SnapTargetOptions {
    // The whole travelling set (the grabbed clip, its link partners, a co-moving
    // selection): a companion left in would offer the clip its own starting edges.
    std::vector<std::string> excludeIds;
    std::optional<double> playheadFrame;
};

// Sorted and duplicate-free: 0, the rounded playhead when given and finite, and the numeric
// edges of every clip not excluded.
std::vector<double> snapTargets(const Timeline& timeline, const SnapTargetOptions& options = {});

// The target nearest to `candidate` in screen pixels when within `thresholdPx` (a target
// exactly at the threshold snaps; of two equally near, the larger wins), else the candidate.
// `targets` ascend, as snapTargets gives them.
double snapFrame(double candidate, const std::vector<double>& targets, double fps, double zoom,
                 double thresholdPx);

// The new timeline_in of a clip of length `len` moved to `rawIn`, snapped by its head or its
// tail: an edge counts as snapped when it lands on a target; when both do, the one nearer
// the raw position wins (a tie goes to the head). Never below 0: a tail snap that would put
// the clip before frame 0 is rejected, not clamped.
double snapMoveIn(double rawIn, double len, const std::vector<double>& targets, double fps,
                  double zoom, double thresholdPx);

// The band's fraction from its top for a gain (a non-finite gain counts as 1), and the gain
// a pointer at a fraction means (a non-finite fraction counts as the top). The line, its
// handles and the committed value all go through these two, so a handle never leaves it.
double bandFrac(double gain);
double bandGain(double frac);

// The zoom bar's thumb as fractions of the bar.
struct ZoomThumb {
    double left = 0;
    double width = 1;
};
ZoomThumb zoomThumb(const ZoomView& view);
// The scrollLeft that puts the thumb's left edge at fraction `f`.
double zoomPan(const ZoomView& view, double f);

enum class ZoomEdge { Left, Right };
struct ZoomChange {
    double zoom = 1;
    double scrollLeft = 0;
};
// One end of the thumb dragged to fraction `f` with the other end anchored in time; at
// least 50 ms stay visible and the zoom stays within the bounds given.
ZoomChange zoomResize(const ZoomView& view, ZoomEdge edge, double f, double minZoom,
                      double maxZoom);

// Two drag corners, in any order, as a box.
Box normalizeBox(double ax, double ay, double bx, double by);
// The ids of every span the box touches (edges included), in span order: overlap rather
// than containment, so a marquee reaches clips wider than the view.
std::vector<std::string> idsInBox(const std::vector<Span>& spans, const Box& box);
// A smaller box is a click that wobbled.
bool isMarqueeDrag(const Box& box, double threshold = 4);

// The frame a razor click at `frame` cuts the clip at, or nullopt when it rounds onto an
// edge or outside (a split there changes nothing yet would cost an undo entry).
std::optional<double> razorFrame(const Clip& clip, double frame);

struct TrackZ {
    std::string id;
    double z = 0;
    bool operator==(const TrackZ&) const = default;
};
// New z values after a track of `group` (one kind's tracks in display order, topmost
// first) is dragged to slot `toIndex`: the group's own z values are dealt out again from
// the highest, so the kind keeps its scale against the others. Only the tracks whose z
// changes, in the new display order; empty when the track is absent or stays in its slot.
std::vector<TrackZ> reorderZ(const std::vector<TrackZ>& group, std::string_view movedId,
                             double toIndex);

// Library id to file name, for readable clip labels.
using MediaNames = std::map<std::string, std::string, std::less<>>;

// The clip's id as text, else `fallback`.
std::string clipId(const Clip& clip, std::string_view fallback);
// A text clip's text; any other clip's media by its catalogue name when `names` knows it,
// else the last segment of its reference. Drawn as plain text: it comes from the project.
std::string clipLabel(const Clip& clip, const MediaNames* names = nullptr);

// One label per track in array order ("v1", "a1", "v2", "t1"), so a track keeps its label
// wherever its row is drawn.
std::vector<std::string> trackLabels(const std::vector<TrackPtr>& tracks);
// The same labels by track id; tracks without an id are left out.
std::map<std::string, std::string, std::less<>> trackLabelById(const std::vector<TrackPtr>& tracks);

struct ClipWithTrack {
    ClipPtr clip;
    std::string trackId;
};
std::optional<ClipWithTrack> findClipWithTrack(const std::vector<TrackPtr>& tracks,
                                               std::string_view clipId);

}  // namespace reelmint
