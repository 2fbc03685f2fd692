/*
 * Computes each step of a drag from the values recorded at the press, never from the previous
 * ghost, so rounding does not build up and a move can be replayed alone. SnapCache supplies the
 * targets that processMove snaps to, and chooseCommit turns the last ghost into one action. The
 * record is only read here: chooseCommit looks at its moved flag, so the caller has to carry the
 * step's moved over into it.
 */
#include "ui/timeline/drag_machine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/numbers.h"
#include "timeline/model/clamping.h"
#include "timeline/view/view_math.h"

namespace reelmint {

namespace {

// A trim or a fade changes along x only; a move and a key drag use both axes.
constexpr double ARM_PX = 0.5;

// Reads one edge of the clip's fade in frames. A missing clip, fade or key, a value of the wrong
// type and a non-finite number all count as no fade.
double fadeEdge(const Clip* clip, const char* key) {
    if (!clip) return 0;
    const Json* fade = clip->find("fade");
    if (!fade || !fade->is_object()) return 0;
    const auto it = fade->find(key);
    if (it == fade->end() || !it->is_number()) return 0;
    const double v = it->get<double>();
    return std::isfinite(v) ? v : 0;
}

}  // namespace

// Speed grows linearly with the depth into the edge zone and is capped beyond the edge. With left
// at 0, x = 10 gives (10 - 40) / 40 = -0.75, so -10.5 px per frame. The left zone is tested first
// and wins where a narrow view makes the two overlap.
double autoPanVelocity(double x, double left, double right) {
    double over = 0;
    if (x < left + EDGE_PX)
        over = (x - (left + EDGE_PX)) / EDGE_PX;
    else if (x > right - EDGE_PX)
        over = (x - (right - EDGE_PX)) / EDGE_PX;
    return std::clamp(over, -1.0, 1.0) * EDGE_SPEED;
}

DragStep processMove(const DragRecord& r, const DragPointer& p, Qt::KeyboardModifiers modifiers,
                     const DragView& view) {
    DragStep step;
    const double frame = xToFrame(p.x, view.fps, view.zoom);
    if (r.mode == DragMode::Scrub) {
        // A scrub returns before the snapping and the moved test, so it never arms a commit; it
        // only stops at zero.
        step.playheadSeconds = std::max(0.0, frame) / view.fps;
        return step;
    }
    const double dx = std::fabs(p.x - r.startX);
    const double dy = std::fabs(p.screenY - r.startY);
    const bool bothAxes = r.mode == DragMode::Move || r.mode == DragMode::VolumeKey;
    // Measured from the press, so it turns false again when the pointer comes back.
    step.moved = dx > ARM_PX || (bothAxes && dy > ARM_PX);

    const bool live = view.snapping && !(modifiers & Qt::ShiftModifier) && view.targets;
    const auto snap = [&](double f) {
        return live ? snapFrame(f, *view.targets, view.fps, view.zoom, SNAP_PX) : f;
    };

    // Starts from the clip's original span, so each mode sets only what it changes.
    Preview g;
    g.clipId = r.clipId;
    g.in = r.origIn;
    g.out = r.origOut;
    switch (r.mode) {
        case DragMode::Move: {
            // Uses the distance from the press, so the clip keeps its offset under the pointer.
            const double dframes = frame - xToFrame(r.startX, view.fps, view.zoom);
            const double in = live ? snapMoveIn(r.origIn + dframes, r.len, *view.targets, view.fps,
                                                view.zoom, SNAP_PX)
                                   : std::max(0.0, r.origIn + dframes);
            g.in = in;
            g.out = in + r.len;
            // A row of another kind, or no row at all, leaves the clip on its own track.
            g.trackId = p.rowTrackId && p.rowKind == r.kind ? *p.rowTrackId : r.trackId;
            break;
        }
        case DragMode::FadeIn:
            g.fadeIn = clampFadeFrames(jsRound(snap(frame) - r.origIn), r.origOut - r.origIn);
            break;
        case DragMode::FadeOut:
            g.fadeOut = clampFadeFrames(jsRound(r.origOut - snap(frame)), r.origOut - r.origIn);
            break;
        case DragMode::VolumeKey: {
            // A key's time counts from the clip's start and stays within its length.
            g.volT = std::clamp(snap(frame) - r.origIn, 0.0, r.origOut - r.origIn);
            g.volV = bandGain(r.bandH > 0 ? (p.screenY - r.bandTop) / r.bandH : 0);
            g.volFrom = r.keyT;
            break;
        }
        case DragMode::TrimL: {
            // The start cannot be pulled before source frame 0.
            const double rail = r.sIn ? std::max(0.0, r.origIn - std::floor(*r.sIn / r.speed)) : 0;
            // With origIn 100, sIn 60 and speed 2, the rail is 100 - 30 = 70. The outer min keeps
            // MIN_LEN frames before the end.
            const double in = std::min(r.origOut - MIN_LEN, std::max(rail, snap(frame)));
            g.in = in;
            // Timeline frames become source frames through the speed: pulling the start to 70
            // gives 60 - 30 * 2 = 0.
            if (r.sIn) g.sIn = std::max(0.0, *r.sIn + jsRound((in - r.origIn) * r.speed));
            break;
        }
        case DragMode::TrimR: {
            // No span means no cap, whether it is unbounded or not yet known. The cap is applied
            // last, so it wins over MIN_LEN.
            const double cap = r.maxSpan ? r.origIn + *r.maxSpan : INFINITY;
            const double out = std::min(cap, std::max(r.origIn + MIN_LEN, snap(frame)));
            g.out = out;
            if (r.sOut) g.sOut = *r.sOut + jsRound((out - r.origOut) * r.speed);
            break;
        }
        case DragMode::Scrub:
            break;
    }
    step.ghost = std::move(g);
    return step;
}

std::shared_ptr<const std::vector<double>> SnapCache::get(
    const TimelinePtr& timeline, const std::vector<std::string>& excludeIds, double playheadFrame) {
    // The snapshot is compared by pointer, not by content. A null result is never a hit.
    if (targets_ && timeline == timeline_ && excludeIds == exclude_ && playheadFrame == playhead_)
        return targets_;
    timeline_ = timeline;
    exclude_ = excludeIds;
    playhead_ = playheadFrame;
    if (!timeline) {
        targets_.reset();
        return targets_;
    }
    SnapTargetOptions options;
    options.excludeIds = excludeIds;
    options.playheadFrame = playheadFrame;
    // Rebuilding makes a new vector, so a drag holding the earlier one keeps it unchanged.
    targets_ = std::make_shared<const std::vector<double>>(snapTargets(*timeline, options));
    return targets_;
}

DragCommit chooseCommit(const DragRecord& r, const std::optional<Preview>& ghost,
                        const Clip* clip) {
    DragCommit c;
    if (!ghost || !r.moved || r.mode == DragMode::Scrub) return c;
    const Preview& g = *ghost;
    c.clipId = r.clipId;
    switch (r.mode) {
        case DragMode::Move: {
            const bool crossTrack = g.trackId && *g.trackId != r.trackId;
            // Taken from the ghost, so snapping and clamping are already in it.
            c.delta = g.in - r.origIn;
            if (r.variant == "slip") {
                c.kind = DragCommit::Kind::Slip;
            } else if (r.variant == "slide") {
                c.kind = DragCommit::Kind::Slide;
            } else if (r.movingIds.size() > 1 && !crossTrack && !r.duplicate) {
                // The group moves only within its track and without duplication; otherwise the
                // grabbed clip alone is committed.
                c.kind = DragCommit::Kind::MoveSelectionBy;
                c.ids = r.movingIds;
            } else {
                c.kind = DragCommit::Kind::MoveClip;
                c.toIn = g.in;
                if (crossTrack) c.toTrack = g.trackId;
                c.duplicate = r.duplicate;
                c.ignoreLinks = r.ignoreLinks;
            }
            break;
        }
        case DragMode::FadeIn:
        case DragMode::FadeOut:
            c.kind = DragCommit::Kind::SetFade;
            // The ghost holds just the dragged edge, so the other is read from the clip.
            c.fadeIn = g.fadeIn ? *g.fadeIn : fadeEdge(clip, "in");
            c.fadeOut = g.fadeOut ? *g.fadeOut : fadeEdge(clip, "out");
            break;
        case DragMode::VolumeKey:
            c.kind = DragCommit::Kind::SetKeyframe;
            c.keyAt = g.volT.value_or(r.keyT);
            c.keyValue = g.volV.value_or(1);
            c.keyFrom = r.keyT;
            break;
        case DragMode::TrimL:
            // A ripple trim carries only the new edge, while a plain one also carries the source
            // frame.
            if (r.ripple) {
                c.kind = DragCommit::Kind::RippleTrimHead;
            } else {
                c.kind = DragCommit::Kind::TrimClip;
                if (r.sIn) c.sourceIn = std::max(0.0, g.sIn.value_or(*r.sIn));
            }
            c.toIn = g.in;
            break;
        case DragMode::TrimR:
            if (r.ripple) {
                c.kind = DragCommit::Kind::RippleTrimTail;
            } else {
                c.kind = DragCommit::Kind::TrimClip;
                if (r.sOut) c.sourceOut = g.sOut.value_or(*r.sOut);
            }
            c.toOut = g.out;
            break;
        case DragMode::Scrub:
            break;
    }
    return c;
}

}  // namespace reelmint
