/*
 * Turns the timeline document, zoom, track scales, selection and drag previews into pixel
 * rectangles, and finds what lies under a point. setTimeline builds one start-ordered index per
 * track and the stacked rows; each row refers to its index by track position, so the two must be
 * rebuilt together. Clip geometry is not stored: visibleClips and clipGeometry work it out on each
 * call from the current zoom, selection and previews. hitTest asks visibleClips for a narrow strip
 * and walks the result backwards, so it agrees with the order in which clips are listed for
 * drawing.
 */
#include "ui/timeline/timeline_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <utility>

#include "lib/numbers.h"
#include "timeline/model/animation.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/time_units.h"
#include "timeline/model/transitions.h"

namespace reelmint {

namespace {

// Frames a box may reach beyond its own span: the 2 px minimum width and half of the
// narrowest transition box.
constexpr double REACH_PX = MIN_TRANSITION_W;

// A value that is missing, not a number or not finite becomes the fallback, so a bad document
// value cannot spread NaN through the geometry.
double numberAt(const Json& object, std::string_view key, double fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return fallback;
    const double v = it->get<double>();
    return std::isfinite(v) ? v : fallback;
}

// NaN must not get out of here: rebuildRows sorts by this value, and a comparison with NaN would
// break the ordering std::stable_sort requires.
double trackZ(const Track& track) {
    const Json* z = track.find("z");
    if (!z || !z->is_number()) return 0;
    const double v = z->get<double>();
    return std::isfinite(v) ? v : 0;
}

QRectF centred(QPointF c, double size) {
    return {c.x() - size / 2, c.y() - size / 2, size, size};
}

}  // namespace

// At least one frame, because fades and volume keys are divided by it; a clip with in and out both
// at 10 has a span of 1.
double ClipGeometry::span() const {
    return std::max(1.0, out - in);
}

// Centres the knob on px, measured from the clip edge it belongs to, and keeps it off both trim
// handles. The lower bound is applied last, so in a clip too narrow for both limits the knob sits
// at TRIM_W.
double knobInset(double px, double width) {
    return std::max(TRIM_W, std::min(width - FADE_KNOB - TRIM_W, px - FADE_KNOB / 2));
}

// An index is reused when the same track pointer comes back, and only other tracks are sorted
// again. A changed track must therefore arrive as a new object; one altered in place would keep
// its old order and ends.
void TimelineLayout::setTimeline(TimelinePtr timeline) {
    timeline_ = std::move(timeline);
    reindexed_ = 0;
    if (!timeline_) {
        rows_.clear();
        indices_.clear();
        total_ = 0;
        return;
    }
    fps_ = canvasFps(*timeline_);
    const auto& tracks = timeline_->tracks();
    // Filled in document order, so entry i describes track i; LayoutRow::trackIndex depends on
    // that.
    std::vector<TrackIndex> next;
    next.reserve(tracks.size());
    for (const TrackPtr& track : tracks) {
        const auto same = std::find_if(indices_.begin(), indices_.end(),
                                       [&](const TrackIndex& i) { return i.track == track; });
        if (same != indices_.end()) {
            next.push_back(std::move(*same));
            same->track = nullptr;  // a track listed twice is indexed twice
        } else {
            next.push_back(indexTrack(track));
            ++reindexed_;
        }
    }
    indices_ = std::move(next);
    total_ = 0;
    for (const TrackIndex& index : indices_) total_ = std::max(total_, index.lastOut);
    rebuildRows();
}

void TimelineLayout::setTrackScale(double video, double audio) {
    // Scales affect only row tops and heights, so the clip indices and the row order are left as
    // they are.
    if (video == videoScale_ && audio == audioScale_) return;
    videoScale_ = video;
    audioScale_ = audio;
    placeRows();
}

void TimelineLayout::setZoom(double pxPerSecond) {
    zoom_ = pxPerSecond;
}

void TimelineLayout::setSelection(const SharedIds& ids) {
    // selected_ holds the same ids in a form made for lookup and is refilled only when the ids
    // differ. Null ids leave nothing selected.
    if (ids == selection_) return;
    selection_ = ids;
    selected_.clear();
    if (ids) selected_.insert(ids->begin(), ids->end());
}

// The clip and home track are kept only along with a ghost, and a ghost without a clip is dropped.
// So whenever ghost_ is set, ghostClip_ is not null, which geometry relies on when it dereferences
// it.
void TimelineLayout::setGhost(std::optional<Preview> ghost, ClipPtr clip, std::string homeTrackId) {
    ghost_ = std::move(ghost);
    ghostClip_ = ghost_ ? std::move(clip) : nullptr;
    ghostHome_ = ghost_ ? std::move(homeTrackId) : std::string();
    if (ghost_ && !ghostClip_) ghost_.reset();
}

void TimelineLayout::setTransitionPreview(std::optional<TransitionPreview> preview) {
    transitionPreview_ = std::move(preview);
}

double TimelineLayout::contentWidth() const {
    return std::max(frameX(total_) + CONTENT_TAIL, MIN_CONTENT_W);
}

double TimelineLayout::contentHeight() const {
    // Rows are stacked from 0 without gaps, so the bottom of the last one is the full height.
    return rows_.empty() ? 0 : rows_.back().bottom();
}

bool TimelineLayout::isSelected(std::string_view clipId) const {
    return !clipId.empty() && selected_.contains(std::string(clipId));
}

double TimelineLayout::frameX(double frame) const {
    return frameToX(frame, fps_, zoom_);
}

double TimelineLayout::frameAt(double x) const {
    return xToFrame(x, fps_, zoom_);
}

std::optional<std::size_t> TimelineLayout::rowAt(double y) const {
    // A row owns its top edge but not its bottom. The search finds the first row that starts below
    // y, and the one before it holds y: with tops 0, 60 and 120, y = 60 finds row 2 and returns 1.
    // Since the first top is 0 and y is not negative, the subtraction cannot go below zero.
    if (rows_.empty() || y < 0 || y >= rows_.back().bottom()) return std::nullopt;
    const auto it = std::upper_bound(rows_.begin(), rows_.end(), y,
                                     [](double v, const LayoutRow& r) { return v < r.top; });
    return static_cast<std::size_t>(std::distance(rows_.begin(), it)) - 1;
}

std::optional<std::size_t> TimelineLayout::rowOfTrack(std::string_view trackId) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == trackId) return i;
    return std::nullopt;
}

// byIn lists clip positions by start time and rank is its inverse; ins and maxOut run parallel to
// byIn. Starts 50, 0, 20 give byIn 1, 2, 0 and rank 2, 0, 1. Clips with equal starts keep their
// document order.
TimelineLayout::TrackIndex TimelineLayout::indexTrack(const TrackPtr& track) {
    TrackIndex index;
    index.track = track;
    const auto& clips = track->clips();
    index.byIn.resize(clips.size());
    std::iota(index.byIn.begin(), index.byIn.end(), 0U);
    std::stable_sort(index.byIn.begin(), index.byIn.end(), [&](std::uint32_t a, std::uint32_t b) {
        return clipStart(*clips[a]) < clipStart(*clips[b]);
    });
    index.rank.resize(clips.size());
    for (std::uint32_t k = 0; k < index.byIn.size(); ++k) index.rank[index.byIn[k]] = k;
    index.ins.reserve(clips.size());
    index.maxOut.reserve(clips.size());
    double running = -INFINITY;
    double previousLen = 0;
    for (const std::uint32_t i : index.byIn) {
        const Clip& clip = *clips[i];
        const double in = clipStart(clip);
        const double out = clipEnd(clip);
        index.ins.push_back(in);
        // The largest end so far, not this clip's own: ends 30, 100, 60 are stored as 30, 100,
        // 100. That keeps the array sorted for the bisection in addRowClips, even when a long clip
        // outlasts later ones.
        running = std::max(running, out);
        index.maxOut.push_back(running);
        if (const auto end = clip.timelineOut()) index.lastOut = std::max(index.lastOut, *end);
        // A resize preview is capped at this, so it bounds how far a transition reaches.
        if (parseTransitionIn(clip)) {
            // A transition is centred on the cut, so half its length lies before the clip. With a
            // clip of 40 frames after one of 24 the cap is 24 and the reach 12.
            const double cap = std::max(1.0, std::min(out - in, previousLen));
            index.reachBefore = std::max(index.reachBefore, cap / 2);
        }
        previousLen = out - in;
    }
    return index;
}

void TimelineLayout::rebuildRows() {
    const auto& tracks = timeline_->tracks();
    // Labels come back in document order, so they are looked up by track position and not by row.
    const std::vector<std::string> labels = trackLabels(tracks);
    std::vector<std::size_t> visual;
    std::vector<std::size_t> audio;
    // Every kind other than audio goes in the upper group. Audio tracks follow below in document
    // order and are not sorted by z.
    for (std::size_t i = 0; i < tracks.size(); ++i)
        (tracks[i]->kind() == "audio" ? audio : visual).push_back(i);
    // The highest z composites on top, so it is drawn topmost; ties keep array order.
    std::stable_sort(visual.begin(), visual.end(), [&](std::size_t a, std::size_t b) {
        return trackZ(*tracks[a]) > trackZ(*tracks[b]);
    });
    rows_.clear();
    rows_.reserve(tracks.size());
    for (const auto* group : {&visual, &audio})
        for (const std::size_t i : *group) {
            LayoutRow row;
            row.trackIndex = i;
            row.track = tracks[i];
            row.id = tracks[i]->id();
            row.kind = tracks[i]->kind();
            row.label = labels[i];
            rows_.push_back(std::move(row));
        }
    placeRows();
}

void TimelineLayout::placeRows() {
    double top = 0;
    for (LayoutRow& row : rows_) {
        const double factor = row.isAudio() ? audioScale_ : videoScale_;
        row.top = top;
        // Only the lane is scaled; the label strip keeps its height. Rounding the lane to a whole
        // number keeps fractions of a scale from adding up down the rows.
        row.height = LABEL_H + jsRound(LANE_H * factor);
        top += row.height;
    }
}

double TimelineLayout::previousLength(const LayoutRow& row, std::size_t indexInTrack) const {
    const TrackIndex& index = indices_[row.trackIndex];
    // Position 0 has no predecessor, and subtracting 1 from it would wrap around. The size check
    // covers a ghost clip that was not found on its home track, whose index is then the clip
    // count.
    if (indexInTrack >= index.rank.size() || index.rank[indexInTrack] == 0) return 0;
    const Clip& previous = *row.track->clips()[index.byIn[index.rank[indexInTrack] - 1]];
    return clipEnd(previous) - clipStart(previous);
}

ClipGeometry TimelineLayout::geometry(const LayoutRow& row, std::size_t rowIndex,
                                      const ClipPtr& clip, std::size_t indexInTrack,
                                      bool ghosted) const {
    // For a ghosted clip, row is where it is shown while indexInTrack still counts on its home
    // track. ghost_ must be set when ghosted is true, as it is dereferenced without a check.
    ClipGeometry g;
    g.clip = clip;
    g.row = rowIndex;
    g.indexInTrack = indexInTrack;
    g.ghosted = ghosted;
    g.selected = isSelected(clip->id());
    const Preview* ghost = ghosted ? &*ghost_ : nullptr;
    g.in = ghost ? ghost->in : clipStart(*clip);
    g.out = ghost ? ghost->out : clipEnd(*clip);

    const double x0 = frameX(g.in);
    // The minimum keeps very short clips visible and clickable, so at low zoom a box can end to
    // the right of its true out frame.
    const double w = std::max(MIN_CLIP_W, frameX(g.out) - x0);
    g.box =
        QRectF(x0, row.laneTop() + CLIP_INSET, w, std::max(0.0, row.laneHeight() - 2 * CLIP_INSET));
    const double span = g.span();

    const Json* fade = clip->find("fade");
    // A value in the drag preview wins over the document's, and with neither the fade is 0.
    g.fadeIn = ghost && ghost->fadeIn ? *ghost->fadeIn : fade ? numberAt(*fade, "in", 0) : 0;
    g.fadeOut = ghost && ghost->fadeOut ? *ghost->fadeOut : fade ? numberAt(*fade, "out", 0) : 0;
    g.knobs = w >= KNOBS_MIN_W;
    if (g.knobs) {
        // Fade frames become a share of the box width: 15 of 60 frames in a 200 px box is 50 px.
        // The out knob is the mirror image, measured from the right edge.
        const double inPx = g.fadeIn / span * w;
        const double outPx = g.fadeOut / span * w;
        const double top = g.box.top() + CLIP_INSET;
        g.fadeInKnob = QRectF(x0 + knobInset(inPx, w), top, FADE_KNOB, FADE_KNOB);
        g.fadeOutKnob =
            QRectF(g.box.right() - knobInset(outPx, w) - FADE_KNOB, top, FADE_KNOB, FADE_KNOB);
    }
    g.trimStart = QRectF(x0, g.box.top(), TRIM_W, g.box.height());
    g.trimEnd = QRectF(g.box.right() - TRIM_W, g.box.top(), TRIM_W, g.box.height());

    // Maps fractions of the box to pixels: 0, 0 is the top left corner and 1, 1 the bottom right.
    const auto toBox = [&](double fx, double fy) {
        return QPointF(x0 + fx * w, g.box.top() + fy * g.box.height());
    };
    if (row.isAudio()) {
        const Curve curve = Curve::read(readAnim(clip->json(), "volume"), 1);
        if (curve.hasKeys()) {
            std::vector<VolumeKeyGeometry> keys;
            keys.reserve(curve.keys().size());
            for (const CurveKey& k : curve.keys()) {
                VolumeKeyGeometry key{k.t, k.v, {}, false};
                // The dragged key is recognised by its time before the drag, which must match
                // exactly. Its previewed time and value then replace the stored ones, and the flag
                // marks it as the moving key.
                if (ghost && ghost->volFrom && ghost->volT && ghost->volV &&
                    k.t == *ghost->volFrom) {
                    key = {*ghost->volT, *ghost->volV, {}, true};
                }
                keys.push_back(key);
            }
            // A dragged key can pass its neighbours, so the keys are sorted again; otherwise the
            // line would double back on itself.
            std::stable_sort(keys.begin(), keys.end(),
                             [](const auto& a, const auto& b) { return a.t < b.t; });
            // The level is held flat from the left edge to the first key and from the last key to
            // the right edge, so the line has two points more than there are keys.
            g.volumeLine.push_back(toBox(0, bandFrac(keys.front().v)));
            for (VolumeKeyGeometry& key : keys) {
                const QPointF at = toBox(key.t / span, bandFrac(key.v));
                key.handle = centred(at, KEY_HANDLE);
                g.volumeLine.push_back(at);
            }
            g.volumeLine.push_back(toBox(1, bandFrac(keys.back().v)));
            g.volumeKeys = std::move(keys);
        } else {
            const double level = bandFrac(curve.sample(0));
            g.volumeLine = {toBox(0, level), toBox(1, level)};
        }
    }

    // Marks are made for selected clips only, so hitTest cannot return a keyframe on an unselected
    // one. Their times count from the clip's start, hence the offset from x0.
    if (g.selected) {
        static constexpr std::array<std::string_view, 3> MARKED{"rotate", "opacity", "volume"};
        std::array<const Json*, 3> values{};
        for (std::size_t i = 0; i < MARKED.size(); ++i)
            values[i] = &readAnim(clip->json(), MARKED[i]);
        for (const double t : keyframeTimes(values)) {
            const double x = x0 + frameX(t);
            g.marks.push_back({t, QRectF(x - KEY_HANDLE / 2, g.box.bottom() - KEY_HANDLE,
                                         KEY_HANDLE, KEY_HANDLE)});
        }
    }

    if (const auto transition = parseTransitionIn(*clip)) {
        TransitionGeometry t;
        t.kind = transition->kind;
        // A preview changes the duration of its own clip only; the limit below still comes from
        // the lengths in the document.
        t.duration = transitionPreview_ && transitionPreview_->clipId == clip->id()
                         ? transitionPreview_->duration
                         : transition->duration;
        // The neighbour is the one on the track the clip sits on in the document.
        const auto home = ghosted ? rowOfTrack(ghostHome_) : std::optional<std::size_t>(rowIndex);
        const double previous = home ? previousLength(rows_[*home], indexInTrack) : 0;
        t.maxDuration = std::max(1.0, std::min(clipEnd(*clip) - clipStart(*clip), previous));
        t.cut = g.in;
        const double cutX = frameX(t.cut);
        // The box extends equally to both sides of the cut: 20 frames at a cut on 100 cover 90 to
        // 110, or more when the minimum width applies.
        const double half = std::max(MIN_TRANSITION_W / 2, frameX(t.duration / 2));
        t.box = QRectF(cutX - half, row.laneTop() + TRANSITION_INSET, 2 * half,
                       std::max(0.0, row.laneHeight() - 2 * TRANSITION_INSET));
        // Each edge handle straddles its side of the box, so half of it can be grabbed from
        // outside.
        t.startEdge = QRectF(t.box.left() - TRANSITION_EDGE_W / 2, t.box.top(), TRANSITION_EDGE_W,
                             t.box.height());
        t.endEdge = QRectF(t.box.right() - TRANSITION_EDGE_W / 2, t.box.top(), TRANSITION_EDGE_W,
                           t.box.height());
        g.transition = std::move(t);
    }
    return g;
}

void TimelineLayout::addRowClips(std::size_t rowIndex, double f0, double f1, const QRectF& rect,
                                 std::vector<ClipGeometry>& out) const {
    const LayoutRow& row = rows_[rowIndex];
    const TrackIndex& index = indices_[row.trackIndex];
    const auto& clips = row.track->clips();
    const double reach = index.reachBefore;
    // maxOut grows along the start order, so the first clip that can reach f0 is found by
    // bisection, and the walk stops at the first start beyond f1.
    auto it = std::upper_bound(index.maxOut.begin(), index.maxOut.end(), f0);
    std::size_t i = static_cast<std::size_t>(std::distance(index.maxOut.begin(), it));
    // Marks where this row begins in the shared output, so the partition below reorders this row
    // and leaves earlier rows alone.
    const std::size_t first = out.size();
    const bool ghostHere = ghost_ && row.id == ghostHome_;
    // A clip that starts after f1 may still have a transition box reaching back into view. With f1
    // at 200 and a reach of 12, a clip starting at 210 is still examined.
    for (; i < index.byIn.size() && index.ins[i] <= f1 + reach; ++i) {
        const std::uint32_t at = index.byIn[i];
        const ClipPtr& clip = clips[at];
        // The dragged clip is left out at its old place, because it is added once at its previewed
        // place below.
        if (ghostHere && clip->id() == ghost_->clipId) continue;
        // maxOut only promises that some clip up to this point ends late enough, so each clip's
        // own end is checked before its geometry is built.
        if (clipEnd(*clip) < f0) continue;
        ClipGeometry g = geometry(row, rowIndex, clip, at, false);
        QRectF reachRect = g.box;
        if (g.transition) reachRect = reachRect.united(g.transition->box);
        // The frame range was a rough filter; this is the test in pixels. The margin is there
        // because the handle of a key at either end of a clip sticks out of the box.
        if (!reachRect.adjusted(-KEY_HANDLE, 0, KEY_HANDLE, 0).intersects(rect)) continue;
        out.push_back(std::move(g));
    }
    // Unselected first, so a selection is drawn above its neighbours.
    std::stable_partition(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                          [](const ClipGeometry& g) { return !g.selected; });
    // Added after the partition, so the ghost comes last in its row, above selected clips too.
    // Without a target track in the preview it stays on its home row.
    if (ghost_) {
        const std::string& target = ghost_->trackId ? *ghost_->trackId : ghostHome_;
        if (row.id == target) {
            std::size_t at = 0;
            if (const auto home = rowOfTrack(ghostHome_)) {
                const auto& homeClips = rows_[*home].track->clips();
                const auto found = std::find(homeClips.begin(), homeClips.end(), ghostClip_);
                at = static_cast<std::size_t>(std::distance(homeClips.begin(), found));
            }
            ClipGeometry g = geometry(row, rowIndex, ghostClip_, at, true);
            QRectF reachRect = g.box;
            if (g.transition) reachRect = reachRect.united(g.transition->box);
            if (reachRect.adjusted(-KEY_HANDLE, 0, KEY_HANDLE, 0).intersects(rect))
                out.push_back(std::move(g));
        }
    }
}

std::vector<ClipGeometry> TimelineLayout::visibleClips(const QRectF& rect) const {
    std::vector<ClipGeometry> out;
    if (rows_.empty() || zoom_ <= 0) return out;
    // Frames per pixel: at 30 fps and 120 px per second, one pixel is 0.25 frames. A zoom of zero
    // or less has already returned, so the division is sound.
    const double perPx = fps_ / zoom_;
    const double f0 = (rect.left() - REACH_PX - KEY_HANDLE) * perPx;
    const double f1 = (rect.right() + REACH_PX + KEY_HANDLE) * perPx;
    // A rectangle that starts above the content is taken from the first row; one that starts below
    // the last row yields nothing.
    const auto first = rowAt(std::max(0.0, rect.top()));
    if (!first) return out;
    for (std::size_t r = *first; r < rows_.size() && rows_[r].top <= rect.bottom(); ++r)
        addRowClips(r, f0, f1, rect, out);
    return out;
}

std::optional<ClipGeometry> TimelineLayout::clipGeometry(std::string_view clipId) const {
    if (clipId.empty()) return std::nullopt;
    // The ghost is looked up first, so a dragged clip reports its previewed place. If the target
    // track has no row, the search below falls back to its place in the document.
    if (ghost_ && ghost_->clipId == clipId) {
        const std::string& target = ghost_->trackId ? *ghost_->trackId : ghostHome_;
        if (const auto row = rowOfTrack(target)) {
            std::size_t at = 0;
            if (const auto home = rowOfTrack(ghostHome_)) {
                const auto& homeClips = rows_[*home].track->clips();
                at = static_cast<std::size_t>(std::distance(
                    homeClips.begin(), std::find(homeClips.begin(), homeClips.end(), ghostClip_)));
            }
            return geometry(rows_[*row], *row, ghostClip_, at, true);
        }
    }
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const auto& clips = rows_[r].track->clips();
        for (std::size_t i = 0; i < clips.size(); ++i)
            if (clips[i]->id() == clipId) return geometry(rows_[r], r, clips[i], i, false);
    }
    return std::nullopt;
}

Hit TimelineLayout::hitTest(QPointF p) const {
    Hit hit;
    const auto row = rowAt(p.y());
    if (!row) return hit;
    hit.row = row;
    const LayoutRow& r = rows_[*row];
    if (p.y() < r.laneTop()) {
        hit.part = HitPart::LabelStrip;
        return hit;
    }
    hit.part = HitPart::Lane;
    // The strip is wider than the point by a handle on each side, so clips whose handles stick out
    // towards the pointer are among the candidates.
    const QRectF probe(p.x() - KEY_HANDLE, r.laneTop(), 2 * KEY_HANDLE, r.laneHeight());
    std::vector<ClipGeometry> clips = visibleClips(probe);
    // visibleClips also walks a row whose top only touches the strip's bottom edge, so clips of
    // other rows are ruled out here.
    std::erase_if(clips, [&](const ClipGeometry& g) { return g.row != *row; });
    // Transitions are drawn above every clip.
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
        // Only the two edges of a transition can be hit; a press on its middle goes on to the clip
        // tests below.
        if (!it->transition) continue;
        const HitPart part = it->transition->startEdge.contains(p) ? HitPart::TransitionStart
                             : it->transition->endEdge.contains(p) ? HitPart::TransitionEnd
                                                                   : HitPart::None;
        if (part != HitPart::None) {
            hit.part = part;
            hit.clip = std::move(*it);
            return hit;
        }
    }
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
        const ClipGeometry& g = *it;
        const auto take = [&](HitPart part, std::size_t item = 0) {
            hit.part = part;
            hit.item = item;
            hit.clip = g;
            return hit;
        };
        // Small targets are tried before the larger areas they overlap: marks, knobs and volume
        // keys, then trims, then the body. They also come before the box test, since a key at time
        // 0 has half its handle outside the box.
        for (std::size_t k = 0; k < g.marks.size(); ++k)
            if (g.marks[k].rect.contains(p)) return take(HitPart::Keyframe, k);
        if (g.knobs) {
            if (g.fadeInKnob.contains(p)) return take(HitPart::FadeIn);
            if (g.fadeOutKnob.contains(p)) return take(HitPart::FadeOut);
        }
        // The item is a position in the time-sorted volumeKeys, which may differ from the order in
        // the document.
        for (std::size_t k = 0; k < g.volumeKeys.size(); ++k)
            if (g.volumeKeys[k].handle.contains(p)) return take(HitPart::VolumeKey, k);
        // A point outside this box may still lie on a clip listed earlier, so the walk goes on; if
        // none takes it, the result stays Lane without a clip.
        if (!g.box.contains(p)) continue;
        if (g.trimStart.contains(p)) return take(HitPart::TrimStart);
        if (g.trimEnd.contains(p)) return take(HitPart::TrimEnd);
        return take(HitPart::Body);
    }
    return hit;
}

std::vector<Span> TimelineLayout::clipSpans() const {
    std::vector<Span> spans;
    for (const LayoutRow& row : rows_) {
        for (const ClipPtr& clip : row.track->clips()) {
            // The dragged clip is recognised by pointer and reported with its previewed times.
            // Widths are the true ones here, without the minimum that geometry applies.
            const bool ghosted = ghost_ && clip == ghostClip_;
            const double in = ghosted ? ghost_->in : clipStart(*clip);
            const double out = ghosted ? ghost_->out : clipEnd(*clip);
            spans.push_back({clip->id(), frameX(in), frameX(out), row.laneTop(),
                             row.laneTop() + row.laneHeight()});
        }
    }
    return spans;
}

}  // namespace reelmint
