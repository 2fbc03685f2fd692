// The timeline panel's pointer gestures: drags with their ghost and auto-pan, the roll, the
// razor, clicks and the marquee, track restacking, the ruler's scrub and range, the wheel
// and transition resizing. A finished gesture commits one store action; a gesture cut short
// (the panel hidden or destroyed, the project switched, the window left, a release that went
// elsewhere) commits nothing, and the store leaves gesture mode exactly once either way.
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/async.h"
#include "lib/numbers.h"
#include "store/editor/editor_commands.h"
#include "store/editor/editor_store.h"
#include "timeline/edit/clip_lookup.h"
#include "timeline/edit/placement.h"
#include "timeline/model/animation.h"
#include "timeline/model/clip_fields.h"
#include "timeline/model/transitions.h"
#include "ui/timeline/gesture_state.h"
#include "ui/timeline/lanes_view.h"
#include "ui/timeline/ruler.h"
#include "ui/timeline/timeline_editor.h"
#include "ui/timeline/timeline_keys.h"

namespace reelmint {

namespace {

// Turns mouse and wheel input on the lanes and the ruler into previews and store actions. On the
// lanes, a press picks a gesture from the hit part, the tool and the modifiers and keeps it in
// gesture_. Moves update its preview, and the release takes it out of gesture_ and commits or
// drops it. Clip drags go through dragTo, which the press, moves, auto-pan ticks and a late
// source-length answer all call, so gesture_ must be set before it runs. Gestures that called
// beginGesture on the store hold that store and must end it; the marquee and the restack hold
// none.
constexpr double WHEEL_ZOOM = 1.15;

// Leaves gesture mode when it goes, however the commit it guards ended.
struct GestureEnd {
    // Held by value, so the store outlives a commit that is still suspended when the panel goes.
    EditorStorePtr store;
    ~GestureEnd() { store->endGesture(); }
};

// The guard is a local of the coroutine, so endGesture runs when the awaited commit returns and
// also when it throws. Store and task are taken by value because the caller returns at the first
// suspension, before the commit is finished.
QCoro::Task<void> commitThenEnd(EditorStorePtr store, QCoro::Task<void> commit) {
    const GestureEnd end{std::move(store)};
    co_await std::move(commit);
}

// Either modifier counts, which covers macOS too, where Qt reports the Command key as Control and
// the Control key as Meta.
bool commandKey(Qt::KeyboardModifiers m) {
    return m & (Qt::ControlModifier | Qt::MetaModifier);
}

// A missing key, a value that is not a number and a non-finite number all come back as nullopt, so
// callers need a single check before falling back.
std::optional<double> numberField(const Clip& clip, const char* key) {
    const Json* v = clip.find(key);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Maps the commit chosen by finishDrag to one editor command. The store and the commit are
// parameters by value, so they live in the coroutine frame and the commands reference stays valid
// across each co_await.
QCoro::Task<void> runCommit(EditorStorePtr store, DragCommit c) {
    EditorCommands& commands = store->commands();
    switch (c.kind) {
        case DragCommit::Kind::Slip: {
            auto t = commands.slipClip(c.clipId, c.delta);
            co_await std::move(t);
            break;
        }
        case DragCommit::Kind::Slide: {
            auto t = commands.slideClip(c.clipId, c.delta);
            co_await std::move(t);
            break;
        }
        case DragCommit::Kind::MoveSelectionBy: {
            auto t = commands.moveSelectionBy(c.ids, c.delta);
            co_await std::move(t);
            break;
        }
        case DragCommit::Kind::MoveClip: {
            MoveClipOptions opts;
            opts.toTimelineIn = c.toIn;
            opts.toTrack = c.toTrack;
            opts.duplicate = c.duplicate;
            opts.ignoreLinks = c.ignoreLinks;
            auto t = commands.moveClip(c.clipId, opts);
            co_await std::move(t);
            break;
        }
        case DragCommit::Kind::SetFade: {
            // Both ends of the fade are written together, so dragging one handle must carry the
            // other end's value in the commit as well.
            Json props{{"fade", {{"in", jsonNumber(c.fadeIn)}, {"out", jsonNumber(c.fadeOut)}}}};
            auto t = commands.setClipProperties(c.clipId, std::move(props));
            co_await std::move(t);
            break;
        }
        case DragCommit::Kind::SetKeyframe: {
            KeyframeOptions opts;
            opts.fromT = c.keyFrom;
            auto t = commands.setKeyframe(c.clipId, "volume", c.keyAt, c.keyValue, opts);
            co_await std::move(t);
            break;
        }
        case DragCommit::Kind::RippleTrimHead: {
            auto t = commands.rippleTrim(c.clipId, ClipEdge::Head, c.toIn.value_or(0));
            co_await std::move(t);
            break;
        }
        case DragCommit::Kind::RippleTrimTail: {
            auto t = commands.rippleTrim(c.clipId, ClipEdge::Tail, c.toOut.value_or(0));
            co_await std::move(t);
            break;
        }
        case DragCommit::Kind::TrimClip: {
            // The four edges are handed over as optionals, so an edge that the drag left unset
            // stays unset for the command.
            ClipEdges edges;
            edges.timelineIn = c.toIn;
            edges.timelineOut = c.toOut;
            edges.sourceIn = c.sourceIn;
            edges.sourceOut = c.sourceOut;
            auto t = commands.trimClip(c.clipId, edges);
            co_await std::move(t);
            break;
        }
        case DragCommit::Kind::None:
            break;
    }
}

}  // namespace

// Mixes two spaces on purpose: x is in content coordinates, so it follows the scroll position,
// while screenY is the global position as given. Above or below the rows, the row fields keep
// their empty defaults.
DragPointer TimelineEditor::pointerAt(const QPointF& viewPos, double screenY) const {
    DragPointer p;
    const QPointF content = view_->toContent(viewPos);
    p.x = content.x();
    p.screenY = screenY;
    if (const auto row = layout_.rowAt(content.y())) {
        p.rowTrackId = layout_.rows()[*row].id;
        p.rowKind = layout_.rows()[*row].kind;
    }
    return p;
}

void TimelineEditor::cancelGesture() {
    if (!gesture_) return;
    // Taking the gesture out first makes gestureInProgress() false during the cleanup, and a
    // second call returns at once, so the store cannot be ended twice.
    const std::unique_ptr<Gesture> g = std::move(gesture_);
    pan_->stop();
    panVelocity_ = 0;
    showGhost(std::nullopt);
    showMarquee(std::nullopt);
    showTransitionPreview(std::nullopt);
    // A marquee or a restack never began gesture mode and has no store to end.
    if (g->store) g->store->endGesture();
}

void TimelineEditor::showEvent(QShowEvent* event) {
    // Created on the first show and reused later; as a child of the panel it is deleted with it.
    // The filter sits on the application, so hideEvent has to remove it or the keys would act
    // while the panel is hidden.
    if (!keys_) keys_ = new TimelineKeys(this);
    qApp->installEventFilter(keys_);
    QWidget::showEvent(event);
}

void TimelineEditor::hideEvent(QHideEvent* event) {
    cancelGesture();
    if (keys_) qApp->removeEventFilter(keys_);
    QWidget::hideEvent(event);
}

void TimelineEditor::changeEvent(QEvent* event) {
    // windowActive is the state at the press. A gesture that began in an inactive window is
    // therefore not cancelled by activation changes; one that began in an active window ends as
    // soon as that window loses activation.
    if (event->type() == QEvent::ActivationChange && gesture_ && gesture_->windowActive &&
        !isActiveWindow())
        cancelGesture();
    QWidget::changeEvent(event);
}

void TimelineEditor::showGhost(std::optional<Preview> ghost) {
    std::vector<QRectF> dirty;
    // Collects the boxes of the clip that the layout's current ghost belongs to. It runs before
    // and after the ghost changes, so the place the ghost left is repainted along with the place
    // it moved to.
    const auto mark = [&] {
        if (const auto g = layout_.ghost())
            for (const QRectF& r : clipRects(g->clipId)) dirty.push_back(r);
    };
    mark();
    // A ghost needs the clip and source track of the running gesture. With no gesture, as during
    // cancelGesture, the layout's ghost is cleared whatever was passed in.
    if (gesture_ && ghost)
        layout_.setGhost(std::move(ghost), gesture_->clip, gesture_->record.trackId);
    else
        layout_.setGhost(std::nullopt);
    mark();
    view_->repaintRects(dirty);
}

void TimelineEditor::showMarquee(std::optional<QRectF> box) {
    auto& current = view_->paintState().marquee;
    std::vector<QRectF> dirty;
    // The old box must be marked dirty before it is overwritten, or its outline would stay on
    // screen when the marquee shrinks or goes.
    if (current) dirty.push_back(view_->toView(*current));
    current = box;
    if (current) dirty.push_back(view_->toView(*current));
    view_->repaintRects(dirty);
}

void TimelineEditor::showTransitionPreview(std::optional<TransitionPreview> preview) {
    // Reads the layout's preview at the time of the call, so the first call gives the boxes of the
    // old preview and the second those of the new one.
    const auto rects = [&] {
        const auto& p = layout_.transitionPreview();
        return p ? clipRects(p->clipId) : std::vector<QRectF>{};
    };
    std::vector<QRectF> dirty = rects();
    layout_.setTransitionPreview(std::move(preview));
    for (const QRectF& r : rects()) dirty.push_back(r);
    view_->repaintRects(dirty);
}

bool TimelineEditor::lanePress(QMouseEvent* e) {
    // Runs ahead of the button check, so a mark left by a press whose release never arrived is
    // dropped by a press of whichever button.
    markPress_.reset();
    if (e->button() != Qt::LeftButton || !layout_.timeline()) return false;
    // A second press while a gesture runs (another button's release went elsewhere).
    cancelGesture();
    const Qt::KeyboardModifiers mods = e->modifiers();
    const QPointF pos = e->position();
    const QPointF content = view_->toContent(pos);
    const double screenY = e->globalPosition().y();
    const Hit hit = layout_.hitTest(content);
    const EditorStorePtr store = activeEditorStore();
    const TimelinePtr timeline = layout_.timeline();

    if (hit.part == HitPart::Keyframe && hit.clip) {
        // The mark's time is relative to the clip, so this is a timeline frame: a clip at 100 with
        // a mark at 20 gives 120. laneRelease repeats the same sum and compares for equality.
        markPress_ = hit.clip->in + hit.clip->marks[hit.item].t;
        return true;
    }
    if ((hit.part == HitPart::TransitionStart || hit.part == HitPart::TransitionEnd) && hit.clip) {
        const auto transition = parseTransitionIn(*hit.clip->clip);
        // A handle whose transition cannot be parsed still consumes the press, so it does not fall
        // through to a clip drag.
        if (!transition) return true;
        auto g = std::make_unique<Gesture>();
        g->kind = Gesture::Kind::Transition;
        g->store = store;
        g->windowActive = isActiveWindow();
        g->clickClipId = hit.clip->id();
        // The whole transition is kept, so the release can change the duration and write the other
        // fields back as they were.
        g->transition = *transition;
        g->cut = hit.clip->transition->cut;
        g->startEdge = hit.part == HitPart::TransitionStart;
        g->maxDuration = hit.clip->transition->maxDuration;
        store->beginGesture();
        gesture_ = std::move(g);
        return true;
    }
    if (hit.part == HitPart::LabelStrip && hit.row) {
        const LayoutRow& row = layout_.rows()[*hit.row];
        auto g = std::make_unique<Gesture>();
        g->kind = Gesture::Kind::Restack;
        g->windowActive = isActiveWindow();
        g->trackId = row.id;
        g->trackKind = row.kind;
        // Gathers the rows of the same kind in layout order. The index in this group is the slot
        // used at release, and a track without a numeric z counts as 0.
        for (const LayoutRow& r : layout_.rows())
            if (r.kind == row.kind) {
                const Json* z = r.track->find("z");
                g->group.push_back({r.id, z && z->is_number() ? z->get<double>() : 0});
            }
        gesture_ = std::move(g);
        return true;
    }
    if (!hit.clip) {
        // Empty lane space: a marquee, except with the razor.
        if (tool_ == "razor") return true;
        auto g = std::make_unique<Gesture>();
        g->kind = Gesture::Kind::Marquee;
        g->windowActive = isActiveWindow();
        // Kept in content coordinates, so the starting corner stays on the same spot of the
        // timeline if the view scrolls during the drag.
        g->origin = content;
        gesture_ = std::move(g);
        return true;
    }

    const ClipGeometry& geo = *hit.clip;
    const ClipPtr& clip = geo.clip;
    const std::string id = clip->id();
    const auto found = findClipWithTrack(timeline->tracks(), id);
    const std::string trackId = found ? found->trackId : layout_.rows()[geo.row].id;
    const std::string trackKind = layout_.rows()[geo.row].kind;

    DragRecord r;
    r.clipId = id;
    r.trackId = trackId;
    r.kind = trackKind;
    r.origIn = clipStart(*clip);
    r.origOut = clipEnd(*clip);
    r.len = r.origOut - r.origIn;
    r.startX = content.x();
    r.startY = screenY;

    // Decides which clips travel together. With Alt it is just the pressed clip, as a copy that
    // ignores links. Otherwise it is the link group, plus the selection when the pressed clip is
    // part of a selection of several. Ids already in the list are skipped: group v1, a1 and
    // selection v1, t3 give v1, a1, t3.
    const auto moveDrag = [&](bool alt) {
        r.mode = DragMode::Move;
        if (alt) {
            r.duplicate = true;
            r.ignoreLinks = true;
            r.movingIds = {id};
            return;
        }
        if (tool_ == "slip" || tool_ == "slide") r.variant = tool_;
        r.movingIds = linkGroupIds(timeline->tracks(), id);
        const SharedIds& selected = getState().selectedIds;
        if (selected && selected->size() > 1 &&
            std::find(selected->begin(), selected->end(), id) != selected->end())
            for (const std::string& s : *selected)
                if (std::find(r.movingIds.begin(), r.movingIds.end(), s) == r.movingIds.end())
                    r.movingIds.push_back(s);
    };

    switch (hit.part) {
        case HitPart::TrimStart:
        case HitPart::TrimEnd:
            if (mods & Qt::AltModifier) {
                // Alt suppresses the handle: an Alt-drag near an edge copies, never trims.
                r.mode = DragMode::Move;
                r.duplicate = true;
                // movingIds stays empty here, and dragTo then leaves out just the dragged clip
                // from the snap targets.
                r.ignoreLinks = true;
            } else {
                r.mode = hit.part == HitPart::TrimStart ? DragMode::TrimL : DragMode::TrimR;
                r.ripple = mods & Qt::ShiftModifier;
                r.sIn = numberField(*clip, "source_in");
                r.sOut = numberField(*clip, "source_out");
                // Source limits are used as a pair. If one is missing both are dropped, and
                // startDrag then does not ask for the source length.
                if (!r.sIn || !r.sOut) r.sIn = r.sOut = std::nullopt;
                const double speed = numberField(*clip, "speed").value_or(1);
                // A missing speed and a speed of 0 both count as 1 before the value goes into the
                // source span calculation.
                r.speed = speed == 0 ? 1 : speed;
            }
            break;
        case HitPart::FadeIn:
            r.mode = DragMode::FadeIn;
            break;
        case HitPart::FadeOut:
            r.mode = DragMode::FadeOut;
            break;
        case HitPart::VolumeKey: {
            r.mode = DragMode::VolumeKey;
            r.keyT = geo.volumeKeys[hit.item].t;
            const QRectF band = view_->toView(geo.box);
            // The band's top is converted to global coordinates because the pointer's y, startY
            // and screenY, is global too.
            r.bandTop = view_->lanes()->mapToGlobal(band.topLeft()).y();
            r.bandH = band.height();
            break;
        }
        default: {
            // The clip's body.
            if (tool_ == "razor") {
                // The split is committed on the press, with no gesture opened. When razorFrame
                // gives no frame for the pointer's position nothing is cut, yet the press is still
                // consumed.
                if (const auto at =
                        razorFrame(*clip, xToFrame(content.x(), layout_.fps(), layout_.zoom())))
                    fireAndForget(store->commands().splitClip(id, *at));
                return true;
            }
            if (tool_ == "roll") {
                // Picks the clip edge closer on screen. With edges at x 100 and 200 and the
                // pointer at 180, the distances are 80 and 20, so the out edge wins; a tie also
                // goes to the out edge.
                const double nearer = std::fabs(content.x() - layout_.frameX(r.origIn)) <
                                              std::fabs(content.x() - layout_.frameX(r.origOut))
                                          ? r.origIn
                                          : r.origOut;
                std::string outgoing;
                if (found)
                    for (const TrackPtr& t : timeline->tracks())
                        if (t->id() == trackId)
                            for (const ClipPtr& c : t->clips())
                                if (c->timelineOut() && *c->timelineOut() == nearer)
                                    outgoing = c->id();
                // A roll needs a clip on this track that ends exactly at the chosen edge. When the
                // in edge is nearer and there is a gap before the clip, none is found and the
                // press does nothing.
                if (outgoing.empty()) return true;
                auto g = std::make_unique<Gesture>();
                g->kind = Gesture::Kind::Roll;
                g->store = store;
                g->windowActive = isActiveWindow();
                g->outgoing = outgoing;
                g->cut = nearer;
                // Taken in view coordinates; the release measures the roll as the distance from
                // here, so pressing a little off the cut adds no offset.
                g->pressX = pos.x();
                store->beginGesture();
                gesture_ = std::move(g);
                return true;
            }
            if (trackKind == "audio" && commandKey(mods)) {
                // A key added on the band; no drag, and the selection stays as it is.
                const QRectF box = geo.box;
                // Guards the division by the box height below.
                if (box.height() <= 0) return true;
                const double span = std::max(1.0, r.origOut - r.origIn);
                // The key's time is relative to the clip and held inside it: on a clip from 100 to
                // 160, a press at frame 130 gives 30. The span is at least 1 frame, so the clamp
                // range is valid for an empty clip.
                const double at = std::clamp(
                    xToFrame(content.x(), layout_.fps(), layout_.zoom()) - r.origIn, 0.0, span);
                const double level = bandGain((content.y() - box.top()) / box.height());
                fireAndForget(store->commands().setKeyframe(id, "volume", at, level));
                return true;
            }
            moveDrag(mods & Qt::AltModifier);
            break;
        }
    }
    startDrag(std::move(r), pos, mods, screenY, id);
    return true;
}

// Order matters: the store enters gesture mode, then gesture_ is set, and only then do probeTrim
// and dragTo run, since both read gesture_ without checking it.
void TimelineEditor::startDrag(DragRecord record, const QPointF& viewPos,
                               Qt::KeyboardModifiers modifiers, double screenY,
                               std::string clickClipId) {
    auto g = std::make_unique<Gesture>();
    g->kind = Gesture::Kind::Drag;
    g->store = activeEditorStore();
    g->windowActive = isActiveWindow();
    // A new number for each drag lets an answer requested by an earlier one be told apart from the
    // current drag.
    record.serial = ++dragSerial_;
    const auto found = findClipWithTrack(layout_.timeline()->tracks(), record.clipId);
    g->clip = found ? found->clip : nullptr;
    g->clickClipId = std::move(clickClipId);
    // The source length matters for trims of clips that have a source range; other drags skip the
    // lookup.
    const bool probe = (record.mode == DragMode::TrimL || record.mode == DragMode::TrimR) &&
                       record.sIn.has_value();
    const std::uint64_t serial = record.serial;
    const std::string clipId = record.clipId;
    g->record = std::move(record);
    g->store->beginGesture();
    gesture_ = std::move(g);
    if (probe) probeTrim(serial, clipId);
    // The press is the first move: it seeds the ghost.
    dragTo(viewPos, modifiers, screenY);
}

void TimelineEditor::probeTrim(std::uint64_t serial, std::string clipId) {
    const QPointer<TimelineEditor> self(this);
    const EditorStorePtr store = gesture_->store;
    // The lambda captures nothing and takes its state as parameters. Parameters are copied into
    // the coroutine frame, while captures would die with this function at the first suspension.
    // The QPointer turns null if the panel is destroyed in the meantime.
    const auto ask = [](QPointer<TimelineEditor> self, EditorStorePtr store, std::uint64_t serial,
                        std::string clipId) -> QCoro::Task<void> {
        auto probing = store->commands().clipSourceFrames(clipId);
        const std::optional<double> total = co_await std::move(probing);
        // Only the drag that asked takes the answer.
        if (!self || !self->gesture_ || self->gesture_->kind != Gesture::Kind::Drag ||
            self->gesture_->record.serial != serial)
            co_return;
        DragRecord& r = self->gesture_->record;
        // Until this is set the drag runs without a known source limit.
        r.maxSpanKnown = true;
        r.maxSpan = maxSpanFrames(total, r.sIn.value_or(0), r.speed);
        // Replays the last pointer position, so the ghost takes on the new limit even if the mouse
        // is not moving.
        self->dragTo(self->gesture_->lastPos, self->gesture_->lastModifiers,
                     self->gesture_->lastScreenY);
    };
    auto task = ask(self, store, serial, std::move(clipId));
    fireAndForget(std::move(task));
}

// Needs a live drag in gesture_. It recomputes the step from the drag record and the given
// position, so it can be repeated with the same input when the view or the limits change.
void TimelineEditor::dragTo(const QPointF& viewPos, Qt::KeyboardModifiers modifiers,
                            double screenY) {
    Gesture& g = *gesture_;
    // Remembered for panStep and probeTrim, which call back here without a mouse event of their
    // own.
    g.lastPos = viewPos;
    g.lastModifiers = modifiers;
    g.lastScreenY = screenY;
    DragRecord& r = g.record;

    // Auto-pan near the view's edges.
    if (r.mode != DragMode::Scrub) {
        const double x = view_->lanes()->mapToGlobal(viewPos).x();
        const double left = view_->lanes()->mapToGlobal(QPointF(0, 0)).x();
        // The pointer and the view's edges are compared in global coordinates. A velocity of 0
        // means the pointer is away from the edges, and the timer stops.
        panVelocity_ = autoPanVelocity(x, left, left + view_->lanes()->width());
        if (panVelocity_ != 0 && !pan_->isActive()) pan_->start();
        if (panVelocity_ == 0) pan_->stop();
    }

    DragView view;
    view.fps = layout_.fps();
    view.zoom = layout_.zoom();
    view.snapping = snapping_;
    // Moving clips are left out of the snap targets, or the drag would stick to its own starting
    // edges.
    const std::vector<std::string> exclude =
        r.movingIds.empty() ? std::vector<std::string>{r.clipId} : r.movingIds;
    // The playhead is stored in seconds and snapping works in frames: 2.5 s at 30 fps becomes
    // frame 75.
    view.targets =
        snaps_.get(layout_.timeline(), exclude, jsRound(getState().playhead * layout_.fps()));
    const DragStep step = processMove(r, pointerAt(viewPos, screenY), modifiers, view);
    // Once set it stays set, so a drag brought back to its start still counts as moved.
    r.moved = r.moved || step.moved;
    if (step.playheadSeconds) activeEditorStore()->setPlayhead(*step.playheadSeconds);
    // A step without a ghost leaves the last one in place, and an unchanged ghost causes no
    // repaint.
    if (step.ghost && step.ghost != g.ghost) {
        g.ghost = step.ghost;
        showGhost(g.ghost);
    }
}

// One tick of the auto-pan timer. It stops the timer itself when the drag has ended or the pointer
// has left the edge zone.
void TimelineEditor::panStep() {
    if (!gesture_ || gesture_->kind != Gesture::Kind::Drag || panVelocity_ == 0) {
        pan_->stop();
        return;
    }
    const double before = view_->scrollX();
    view_->setScrollX(before + panVelocity_);
    // A pointer held still fires no moves; the ghost must not freeze under a sliding view.
    if (view_->scrollX() != before)
        dragTo(gesture_->lastPos, gesture_->lastModifiers, gesture_->lastScreenY);
}

bool TimelineEditor::laneMove(QMouseEvent* e) {
    // A press on a keyframe mark swallows its moves, which keeps it a click.
    if (markPress_) return true;
    if (!gesture_) return false;
    // The release went elsewhere: nothing to commit.
    if (!(e->buttons() & Qt::LeftButton)) {
        cancelGesture();
        return true;
    }
    Gesture& g = *gesture_;
    const QPointF pos = e->position();
    switch (g.kind) {
        case Gesture::Kind::Drag:
            dragTo(pos, e->modifiers(), e->globalPosition().y());
            break;
        case Gesture::Kind::Marquee: {
            const QPointF at = view_->toContent(pos);
            const Box box = normalizeBox(g.origin.x(), g.origin.y(), at.x(), at.y());
            showMarquee(QRectF(QPointF(box.x0, box.y0), QPointF(box.x1, box.y1)));
            break;
        }
        case Gesture::Kind::Transition: {
            const double cutX = layout_.frameX(g.cut);
            const double x = view_->toContent(pos).x();
            // Distance from the cut towards the dragged side; past the cut it turns negative and
            // is taken as 0 below.
            const double half = g.startEdge ? cutX - x : x - cutX;
            // The transition is centred on the cut, so the distance is doubled: 7.4 frames out
            // gives 14.8, rounded to 15. The result stays between 1 frame and the maximum taken at
            // the press.
            const double duration = std::clamp(
                jsRound(2 * xToFrame(std::max(0.0, half), layout_.fps(), layout_.zoom())), 1.0,
                g.maxDuration);
            g.resized = true;
            showTransitionPreview(TransitionPreview{g.clickClipId, duration});
            break;
        }
        // These two show nothing while moving; the release works from its own position alone.
        case Gesture::Kind::Roll:
        case Gesture::Kind::Restack:
            break;
    }
    return true;
}

bool TimelineEditor::laneRelease(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return false;
    if (markPress_) {
        const double frame = *markPress_;
        markPress_.reset();
        // The playhead moves only if the release is over a mark at the same frame as the press;
        // frame 120 at 30 fps seeks to 4 s. Released elsewhere, the press is forgotten.
        const Hit hit = layout_.hitTest(view_->toContent(e->position()));
        if (hit.part == HitPart::Keyframe && hit.clip &&
            hit.clip->in + hit.clip->marks[hit.item].t == frame)
            activeEditorStore()->setPlayhead(frame / layout_.fps());
        return true;
    }
    if (!gesture_) return false;
    const QPointF pos = e->position();
    switch (gesture_->kind) {
        case Gesture::Kind::Drag:
            // Applies the release position and modifiers first, so the commit matches where the
            // button came up and not the last move.
            dragTo(pos, e->modifiers(), e->globalPosition().y());
            finishDrag(e->modifiers());
            break;
        case Gesture::Kind::Roll: {
            const std::unique_ptr<Gesture> g = std::move(gesture_);
            // The shift is rounded to whole frames: a cut at 120 dragged by 7.6 frames goes to
            // 128. A shift that rounds to 0 commits nothing and just ends gesture mode.
            const double to =
                g->cut + jsRound(xToFrame(pos.x() - g->pressX, layout_.fps(), layout_.zoom()));
            if (to != g->cut)
                fireAndForget(
                    commitThenEnd(g->store, g->store->commands().rollEdit(g->outgoing, to)));
            else
                g->store->endGesture();
            break;
        }
        case Gesture::Kind::Marquee: {
            const std::unique_ptr<Gesture> g = std::move(gesture_);
            showMarquee(std::nullopt);
            const QPointF at = view_->toContent(pos);
            const Box box = normalizeBox(g->origin.x(), g->origin.y(), at.x(), at.y());
            const EditorStorePtr store = activeEditorStore();
            // A box too small to be a drag is treated as a click: on a row it selects the gap at
            // that frame, and outside the rows it clears the selection.
            if (isMarqueeDrag(box)) {
                store->selectMany(idsInBox(layout_.clipSpans(), box));
            } else if (const auto row = layout_.rowAt(at.y())) {
                store->selectGap(layout_.rows()[*row].id,
                                 xToFrame(at.x(), layout_.fps(), layout_.zoom()));
            } else {
                store->select(std::nullopt);
            }
            break;
        }
        case Gesture::Kind::Restack: {
            const std::unique_ptr<Gesture> g = std::move(gesture_);
            const auto row = layout_.rowAt(view_->toContent(pos).y());
            // Tracks restack within their own kind, so a drop on a row of another kind or outside
            // the rows changes nothing.
            if (!row || layout_.rows()[*row].kind != g->trackKind) break;
            const std::string& target = layout_.rows()[*row].id;
            double slot = 0;
            for (std::size_t i = 0; i < g->group.size(); ++i)
                if (g->group[i].id == target) slot = static_cast<double>(i);
            // The slot is the target's index in the group: with v3, v2, v1, dropping v1 on v3 asks
            // for slot 0. The changed z values then go out in one setTracks call, which keeps the
            // restack a single action.
            const std::vector<TrackZ> changes = reorderZ(g->group, g->trackId, slot);
            if (changes.empty()) break;
            std::vector<TrackPatchFor> patches;
            for (const TrackZ& c : changes) {
                TrackPatch patch;
                patch.z = c.z;
                patches.push_back({c.id, patch});
            }
            fireAndForget(activeEditorStore()->commands().setTracks(std::move(patches)));
            break;
        }
        case Gesture::Kind::Transition: {
            const std::unique_ptr<Gesture> g = std::move(gesture_);
            // Copied before the next line clears the layout's preview, because the new duration is
            // read from it.
            const auto preview = layout_.transitionPreview();
            showTransitionPreview(std::nullopt);
            // A press and release on the handle without a move has no new duration, so it only
            // leaves gesture mode.
            if (g->resized && preview) {
                Transition next = g->transition;
                next.duration = preview->duration;
                fireAndForget(commitThenEnd(
                    g->store, g->store->commands().setTransition(g->clickClipId, next)));
            } else {
                g->store->endGesture();
            }
            break;
        }
    }
    return true;
}

void TimelineEditor::finishDrag(Qt::KeyboardModifiers modifiers) {
    // With gesture_ emptied, a pan tick or a source length that arrives later finds no drag and
    // does nothing.
    const std::unique_ptr<Gesture> g = std::move(gesture_);
    pan_->stop();
    panVelocity_ = 0;
    const std::optional<Preview> ghost = g->ghost;
    // The commit is worked out from the last ghost, so what was shown is what gets written. It may
    // be None, in which case gesture mode ends here and not in commitThenEnd.
    const DragCommit commit = chooseCommit(g->record, ghost, g->clip.get());
    layout_.setGhost(std::nullopt);
    view_->lanes()->update();
    if (commit.kind == DragCommit::Kind::None)
        g->store->endGesture();
    else
        fireAndForget(commitThenEnd(g->store, runCommit(g->store, commit)));
    // The click that follows any press and release on a clip.
    if (!g->clickClipId.empty())
        g->store->select(g->clickClipId, {.additive = bool(modifiers & Qt::ShiftModifier) ||
                                                      commandKey(modifiers)});
}

// Writes to the store during the drag, so the release has nothing to commit. Frames below 0 are
// held at 0, and the playhead is set in seconds: frame 90 at 30 fps is 3 s.
void TimelineEditor::rulerMouse(QMouseEvent& e) {
    const double x = e.position().x() + view_->scrollX();
    const double frame = xToFrame(x, layout_.fps(), layout_.zoom());
    const EditorStorePtr store = activeEditorStore();
    switch (e.type()) {
        case QEvent::MouseButtonPress:
            if (e.button() != Qt::LeftButton || !layout_.timeline()) return;
            if (e.modifiers() & Qt::ShiftModifier) {
                // The press just records the start; the range is written from the first move. From
                // then on rangeStart_ decides the mode, so letting go of Shift midway does not
                // turn the drag into a scrub.
                rangeStart_ = std::max(0.0, frame);
                return;
            }
            rangeStart_.reset();
            view_->ruler()->setGrabbing(true);
            store->setPlayhead(std::max(0.0, frame) / layout_.fps());
            return;
        case QEvent::MouseMove:
            if (!(e.buttons() & Qt::LeftButton)) return;
            if (rangeStart_)
                store->setSelectedRange(FrameRange{*rangeStart_, std::max(0.0, frame)});
            else
                store->setPlayhead(std::max(0.0, frame) / layout_.fps());
            return;
        case QEvent::MouseButtonRelease:
            rangeStart_.reset();
            view_->ruler()->setGrabbing(false);
            return;
        default:
            return;
    }
}

void TimelineEditor::laneWheel(QWheelEvent* e) {
    // Browser wheel deltas point the other way from Qt's: positive scrolls right and down.
    const QPoint raw = e->pixelDelta().isNull() ? e->angleDelta() : e->pixelDelta();
    const double dx = -raw.x();
    const double dy = -raw.y();
    if (commandKey(e->modifiers())) {
        // Zooming falls back to the horizontal delta when there is no vertical one. Wheel up gives
        // a negative delta and zooms in, so a zoom of 100 becomes 115, and one step back divides
        // by the same factor.
        const double delta = dy != 0 ? dy : dx;
        if (delta < 0)
            activeEditorStore()->setZoom(getState().zoom * WHEEL_ZOOM);
        else if (delta > 0)
            activeEditorStore()->setZoom(getState().zoom / WHEEL_ZOOM);
    } else if (e->modifiers() & Qt::ShiftModifier) {
        view_->setScrollY(view_->scrollY() + dy);
    } else {
        // Both axes feed the horizontal scroll, so an ordinary vertical wheel moves along time;
        // Shift is what scrolls the rows.
        view_->setScrollX(view_->scrollX() + dy + dx);
    }
    // Runs after zooming and after scrolling, since both can change what the zoom bar shows.
    syncZoomBar();
}

}  // namespace reelmint
