// The timeline panel's drags as plain values: what a press records, what each pointer move
// draws in place of the document (the ghost), and which one store action a release commits.
// No widget, no store: the panel feeds it positions and runs what it chooses, so tests and
// benchmarks drive it without pixels.
#pragma once

#include <QPointF>
#include <Qt>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "timeline/model/timeline.h"
#include "ui/timeline/timeline_layout.h"

namespace reelmint {

enum class DragMode { Move, TrimL, TrimR, FadeIn, FadeOut, VolumeKey, Scrub };

struct DragRecord {
    DragMode mode = DragMode::Move;
    std::uint64_t serial = 0;  // which drag a late probe answer belongs to
    double startX = 0;         // lane content x at the press
    double startY = 0;         // screen y at the press
    bool moved = false;        // nothing is committed without it
    // Every clip the gesture carries; snap targets leave them all out.
    std::vector<std::string> movingIds;

    std::string clipId;
    std::string trackId;  // the clip's own track
    std::string kind;     // its track's kind
    double origIn = 0;
    double origOut = 0;
    double len = 0;
    std::optional<std::string> variant;  // "slip" or "slide", set by those tools only
    bool duplicate = false;
    bool ignoreLinks = false;
    bool ripple = false;
    // The clip's source window; absent on a clip without one (a still).
    std::optional<double> sIn;
    std::optional<double> sOut;
    double speed = 1;
    // The longest span the footage allows: not yet known, then a number or unbounded.
    bool maxSpanKnown = false;
    std::optional<double> maxSpan;
    // Volume keys: the grabbed key's frame and the band's screen top and height.
    double keyT = 0;
    double bandTop = 0;
    double bandH = 0;
};

// Where the pointer is.
struct DragPointer {
    double x = 0;        // lane content x
    double screenY = 0;  // for the vertical axes (a key's level, the moved test)
    // The track of the row under the pointer, with its kind.
    std::optional<std::string> rowTrackId;
    std::optional<std::string> rowKind;
};

struct DragView {
    double fps = 30;
    double zoom = 40;
    bool snapping = true;
    // Built once per drag (see SnapCache); null means no snapping targets at all.
    std::shared_ptr<const std::vector<double>> targets;
};

struct DragStep {
    std::optional<Preview> ghost;
    std::optional<double> playheadSeconds;  // a scrub
    bool moved = false;                     // this move arms the drag
};

// One pointer move (the press is the first): the ghost, or the playhead of a scrub. Shift
// bypasses snapping for this move only.
DragStep processMove(const DragRecord& record, const DragPointer& pointer,
                     Qt::KeyboardModifiers modifiers, const DragView& view);

// The auto-pan velocity in px per frame for a pointer at screen x over a view spanning
// [left, right]: up to 14 px within 40 px of either edge, negative to the left.
double autoPanVelocity(double x, double left, double right);

// The snap targets of a drag, built once per (snapshot, moving set, playhead frame).
class SnapCache {
public:
    std::shared_ptr<const std::vector<double>> get(const TimelinePtr& timeline,
                                                   const std::vector<std::string>& excludeIds,
                                                   double playheadFrame);

private:
    TimelinePtr timeline_;
    std::vector<std::string> exclude_;
    double playhead_ = -1;
    std::shared_ptr<const std::vector<double>> targets_;
};

// The store action a finished drag commits.
struct DragCommit {
    enum class Kind {
        None,
        Slip,
        Slide,
        MoveSelectionBy,
        MoveClip,
        SetFade,
        SetKeyframe,
        RippleTrimHead,
        RippleTrimTail,
        TrimClip,
    };
    Kind kind = Kind::None;
    std::string clipId;
    double delta = 0;              // slip, slide, moveSelectionBy
    std::vector<std::string> ids;  // moveSelectionBy
    std::optional<double> toIn;    // moveClip, trims
    std::optional<double> toOut;   // trims
    std::optional<std::string> toTrack;
    bool duplicate = false;
    bool ignoreLinks = false;
    double fadeIn = 0;  // setFade: both edges, the other one as it stands
    double fadeOut = 0;
    double keyAt = 0;  // setKeyframe
    double keyValue = 0;
    double keyFrom = 0;
    std::optional<double> sourceIn;  // trimClip
    std::optional<double> sourceOut;
};

// What the release of `record` with the last `ghost` commits; None when nothing moved. The
// other fade edge comes from `clip` (0 when missing).
DragCommit chooseCommit(const DragRecord& record, const std::optional<Preview>& ghost,
                        const Clip* clip);

}  // namespace reelmint
