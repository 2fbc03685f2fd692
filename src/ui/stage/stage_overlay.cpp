/*
 * Draws the outline and handles of the selected clip over the preview and turns drags on them into
 * property writes. Store updates arrive as view_; render derives shown_ from it, places the grips
 * and asks for a repaint. A press on a grip copies shown_ into a Gesture, moves recompute the
 * ghost from that copy, and the release writes the result through a coroutine. The store holds its
 * timeline updates from beginGesture on, so every way out of a gesture has to reach endGesture:
 * click, commit, cancel or destruction. Presses elsewhere select a clip by hit test.
 */
#include "ui/stage/stage_overlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <cmath>
#include <exception>
#include <functional>
#include <numbers>
#include <utility>

#include "lib/async.h"
#include "lib/numbers.h"
#include "preview/asset_dims.h"
#include "store/editor/editor_commands.h"
#include "store/editor/editor_store.h"
#include "ui/stage/canvas_geometry.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

constexpr double CROP_GRIP_PX = 6;
constexpr double GUIDE_OPACITY = 0.7;

double degreesOf(double radians) {
    return radians * 180 / std::numbers::pi;
}

double radiansOf(double degrees) {
    return degrees * std::numbers::pi / 180;
}

// The canvas rate; 30 when it is not a positive number.
double stageRate(const Timeline& timeline) {
    const Json& canvas = timeline.canvas();
    const Json* fps = canvas.is_object() ? givenMember(canvas, "fps") : nullptr;
    const double rate = fps && fps->is_number() ? fps->get<double>() : 0;
    return std::isfinite(rate) && rate > 0 ? rate : 30;
}

std::optional<AssetDims> sizeOf(const Clip& clip) {
    const Json* ref = clip.find("media_ref");
    if (!ref || !ref->is_string()) return std::nullopt;
    return assetDims(ref->get_ref<const std::string&>());
}

std::string fitOf(const Clip& clip) {
    const Json* fit = clip.find("fit");
    return std::string(resolveFit(fit ? *fit : Json()));
}

QRectF toQRectF(const Rect& r) {
    return {r.x, r.y, r.w, r.h};
}

QPointF toQPointF(StagePoint p) {
    return {p.x, p.y};
}

// Writes the gesture's properties and, however that ends, drops the ghost and lets the
// store apply the timeline updates it held.
QCoro::Task<void> commitStageGesture(std::shared_ptr<EditorStore> store, std::string clipId,
                                     Json properties, std::function<void()> cleared) {
    try {
        auto write = store->commands().setClipProperties(std::move(clipId), std::move(properties));
        co_await std::move(write);
    } catch (const std::exception&) {
        // A refused write leaves the clip as it was; the outline goes back to it.
    }
    // Dropping the ghost before the held updates are let through means the renders they cause draw
    // the clip's own box. Nothing suspends between the two calls.
    cleared();
    store->endGesture();
}

}  // namespace

// A small hit area of the overlay (the box, a corner handle, the knob, a crop handle): it
// carries the accessible name, cursor and tooltip, and hands its pointer to the overlay.
// Qt's implicit grab sends the moves and the release to the pressed grip even outside the
// stage.
class StageOverlay::Grip : public QWidget {
public:
    enum class Kind { Box, Scale, Rotate, Crop };

    Grip(StageOverlay* overlay, Kind kind, int index)
        : QWidget(overlay), kind(kind), index(index), overlay_(overlay) {
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    // The grips are child widgets and die in the base destructor, when the overlay's own members
    // are gone; a cleared pointer keeps their late events from reaching it.
    void detach() { overlay_ = nullptr; }

    const Kind kind;
    const int index;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !overlay_) return event->ignore();
        event->accept();
        // The position is passed in overlay coordinates because the grip itself moves during the
        // drag, which would distort a distance measured in its own.
        overlay_->gripPressed(this, mapTo(overlay_, event->position()));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        event->accept();
        if (overlay_) overlay_->gripMoved(mapTo(overlay_, event->position()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() == Qt::LeftButton && overlay_)
            overlay_->gripReleased(mapTo(overlay_, event->position()));
    }
    bool event(QEvent* event) override {
        // The grab went elsewhere (a popup, an explicit grab): no release will come.
        if (event->type() == QEvent::UngrabMouse) lost();
        return QWidget::event(event);
    }
    void hideEvent(QHideEvent* event) override {
        // A grip is hidden when the selection leaves the frame or the mode changes, and its drag
        // cannot go on then.
        lost();
        QWidget::hideEvent(event);
    }

private:
    void lost();

    StageOverlay* overlay_;
};

// One drag from press to release. It keeps a copy of the selection at the press, and each pointer
// position is evaluated against that copy, so rounding does not add up over many moves and a
// redraw in between does not shift the result.
struct StageOverlay::Gesture {
    // The store that was active at the press; beginGesture and endGesture must reach the same one
    // even if another becomes active meanwhile.
    std::shared_ptr<EditorStore> store;
    Grip* grip = nullptr;
    QPointF start;
    Shown at;  // the selection as it was at the press
    StagePoint centre;
    double grabDeg = 0;
    CropEdges crop;

    // The box (move, scale) or the crop's picture, and the angle, for the pointer at `p`.
    struct Result {
        std::optional<NormBox> pic;
        std::optional<double> angle;
        std::optional<CropEdges> crop;
        bool guideX = false;
        bool guideY = false;
    };
    // Computes the outcome without changing anything, so that moves and the release share one
    // calculation. A result sets only the members its kind of grip needs; an absent box or angle
    // makes render fall back to the clip's own.
    Result follow(QPointF p) const {
        Result out;
        const StagePoint d = viewDeltaToNorm(p.x() - start.x(), p.y() - start.y(), at.canvas);
        const NormBox& pic = at.live.pic;
        switch (grip->kind) {
            case Grip::Kind::Box: {
                // The snap distance is fixed in pixels and converted to a fraction of the canvas
                // width: on a canvas 500 px wide, 1 px is 0.002. A canvas without width gets a
                // snap of 0 instead of a division by zero.
                const double snap = at.canvas.w > 0 ? SNAP_PX / at.canvas.w : 0;
                const MovedBox moved = movedBox(pic, d.x, d.y, snap);
                out.pic = moved.box;
                out.guideX = moved.guideX;
                out.guideY = moved.guideY;
                break;
            }
            case Grip::Kind::Scale: {
                const auto corner = static_cast<Corner>(grip->index);
                ResizeOptions options;
                // A box of zero height has no ratio to keep, so the option stays unset.
                if (pic.h != 0) options.aspect = pic.w / pic.h;
                const NormBox resized = resizedBox(pic, corner, d.x, d.y, options);
                out.pic = railedBox(resized, corner, at.live.shrink, at.canvasW, at.canvasH,
                                    at.asset, at.fit);
                break;
            }
            case Grip::Kind::Rotate:
                out.angle =
                    rotationFor(degreesOf(at.live.box.rotate), grabDeg, centre, {p.x(), p.y()});
                break;
            case Grip::Kind::Crop: {
                const auto edge = static_cast<CropEdge>(grip->index);
                const bool across = edge == CropEdge::Left || edge == CropEdge::Right;
                out.crop = croppedFractions(crop, edge, across ? d.x : d.y);
                const NormBox& box = at.live.box;
                // The preview starts again from the whole box and not from pic, which is the box
                // already shrunk.
                out.pic = shrinkBox(
                    box, pictureShrink(box, at.canvasW, at.canvasH, at.asset, at.fit, *out.crop));
                break;
            }
        }
        return out;
    }
};

void StageOverlay::Grip::lost() {
    // Only the grip that started the drag may cancel it; after a release gesture_ is already empty
    // and this does nothing. Defined here because it needs the complete Gesture.
    if (overlay_ && overlay_->gesture_ && overlay_->gesture_->grip == this)
        overlay_->cancelGesture();
}

StageOverlay::StageOverlay(QWidget* pictureBox) : QWidget(pictureBox) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("stage"));

    box_ = new Grip(this, Grip::Kind::Box, 0);
    box_->setAccessibleName(QStringLiteral("selected clip"));
    box_->setCursor(Qt::SizeAllCursor);
    // The index doubles as the Corner and CropEdge value and as the array position; follow casts
    // it back, so the enums must keep the values 0 to 3.
    for (int i = 0; i < 4; ++i) {
        const auto corner = static_cast<Corner>(i);
        Grip* grip = new Grip(this, Grip::Kind::Scale, i);
        grip->setAccessibleName(QStringLiteral("scale ") + cornerName(corner));
        grip->setCursor(corner == Corner::TopLeft || corner == Corner::BottomRight
                            ? Qt::SizeFDiagCursor
                            : Qt::SizeBDiagCursor);
        corners_[i] = grip;

        const auto edge = static_cast<CropEdge>(i);
        Grip* crop = new Grip(this, Grip::Kind::Crop, i);
        crop->setAccessibleName(QStringLiteral("crop ") + cropEdgeName(edge));
        crop->setCursor(edge == CropEdge::Left || edge == CropEdge::Right ? Qt::SizeHorCursor
                                                                          : Qt::SizeVerCursor);
        crops_[i] = crop;
    }
    knob_ = new Grip(this, Grip::Kind::Rotate, 0);
    knob_->setAccessibleName(QStringLiteral("rotate"));
    knob_->setToolTip(QStringLiteral("Drag to rotate — snaps every 15°"));
    knob_->setCursor(Qt::PointingHandCursor);

    pictureBox->installEventFilter(this);
    resize(pictureBox->size());

    editor_ = useEditor<View>(
        [](const EditorState& s) {
            View v;
            v.timeline = s.timeline;
            // Rounded to a whole frame: 1.01 s at 30 frames a second is 30.3 and becomes 30.
            if (s.timeline) v.frame = jsRound(s.playhead * stageRate(*s.timeline));
            v.selection = s.selection;
            return v;
        },
        [this](const View& v) {
            view_ = v;
            render();
        });
    dims_ = subscribeAssetDims([this] { render(); });
}

StageOverlay::~StageOverlay() {
    // The subscriptions go first so that no render runs on a half-destroyed overlay. An open drag
    // is then closed without a write, or the store would go on holding its updates.
    editor_.reset();
    dims_.reset();
    box_->detach();
    knob_->detach();
    for (Grip* grip : corners_) grip->detach();
    for (Grip* grip : crops_) grip->detach();
    if (gesture_) {
        const auto gesture = std::move(gesture_);
        gesture->store->endGesture();
    }
}

void StageOverlay::setCropMode(bool on) {
    if (cropMode_ == on) return;
    cancelGesture();
    cropMode_ = on;
    render();
}

QRectF StageOverlay::shownShape() const {
    // The upright rectangle, clamped to the canvas and without the rotation; empty when nothing is
    // shown.
    return shown_ ? toQRectF(shown_->shape) : QRectF();
}

bool StageOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        resize(parentWidget()->size());
    return QWidget::eventFilter(watched, event);
}

void StageOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    render();
}

void StageOverlay::hideEvent(QHideEvent* event) {
    cancelGesture();
    QWidget::hideEvent(event);
}

void StageOverlay::render() {
    // shown_ is rebuilt each time and stays empty when the selected clip is not on stage at this
    // frame, which hides the grips.
    shown_.reset();
    if (view_.timeline && view_.selection) {
        const Timeline& timeline = *view_.timeline;
        const QSizeF canvasSize = stageCanvasSize(view_.timeline);
        const QRectF canvas =
            canvasRectInView(width(), height(), canvasSize.width(), canvasSize.height());
        for (const StageClip& entry : stageClipsAt(timeline, view_.frame)) {
            if (entry.clip->id() != *view_.selection) continue;
            Shown s;
            s.clip = entry.clip;
            s.clipId = entry.clip->id();
            // Frames since the clip's start: timeline frame 45 with a clip that begins at 30 gives
            // 15. A missing start counts as 0.
            s.relFrame = view_.frame - entry.clip->timelineIn().value_or(0);
            s.asset = sizeOf(*entry.clip);
            s.fit = fitOf(*entry.clip);
            s.canvasW = canvasSize.width();
            s.canvasH = canvasSize.height();
            s.canvas = {canvas.x(), canvas.y(), canvas.width(), canvas.height()};
            s.live = pictureBoxOf(*entry.clip, s.relFrame, s.canvasW, s.canvasH, s.asset);
            // A ghost overrides the stored box during a drag and until its write ends. viewRect
            // stays unclamped for the rotation centre, while shape, which the outline and handles
            // use, is clamped to the canvas.
            s.viewRect = normBoxToView(ghost_ ? *ghost_ : s.live.pic, s.canvas);
            s.shape = clampedRect(s.viewRect, s.canvas);
            s.angleDeg = ghostAngle_ ? *ghostAngle_ : degreesOf(s.live.pic.rotate);
            shown_ = std::move(s);
            break;
        }
    }
    layoutGrips();
    update();
}

void StageOverlay::layoutGrips() {
    const bool shown = shown_.has_value();
    box_->setVisible(shown);
    // Hiding a grip can cancel a drag and call render again from in here, through hideEvent.
    for (Grip* grip : corners_) grip->setVisible(shown && !cropMode_);
    knob_->setVisible(shown && !cropMode_);
    for (Grip* grip : crops_) grip->setVisible(shown && cropMode_);
    if (!shown) return;

    const Shown& s = *shown_;
    const QRectF shape = toQRectF(s.shape);
    box_->setGeometry(shape.toAlignedRect());
    box_->setProperty("clipId", QString::fromStdString(s.clipId));
    box_->setProperty("angle", QString::fromStdString(toFixed(s.angleDeg, 2)));
    // In crop mode a press on the box selects, as on the bare canvas.
    box_->setAttribute(Qt::WA_TransparentForMouseEvents, cropMode_);

    const double rad = radiansOf(s.angleDeg);
    const auto handleAt = [&](StagePoint p) {
        const StagePoint at = handleOrigin(p, s.canvas, HANDLE_PX);
        return QRectF(at.x, at.y, HANDLE_PX, HANDLE_PX).toAlignedRect();
    };
    if (!cropMode_) {
        const auto points = handlePositions(s.shape, s.canvas, rad);
        for (int i = 0; i < 4; ++i) corners_[i]->setGeometry(handleAt(points[i]));
        knob_->setGeometry(handleAt(rotationHandlePoint(s.shape, rad, ROTATE_ARM_PX)));
        // The handles overlap the box and have to lie above it to get their presses.
        for (Grip* grip : corners_) grip->raise();
        knob_->raise();
    } else {
        const double half = CROP_GRIP_PX / 2;
        // Each strip covers the middle half of its edge. For a shape at (100, 100), 200 wide and
        // 400 high, the left strip spans x 97 to 103 and y 200 to 400.
        const QRectF left(shape.left() - half, shape.top() + shape.height() / 4, CROP_GRIP_PX,
                          shape.height() / 2);
        const QRectF top(shape.left() + shape.width() / 4, shape.top() - half, shape.width() / 2,
                         CROP_GRIP_PX);
        crops_[int(CropEdge::Left)]->setGeometry(left.toAlignedRect());
        crops_[int(CropEdge::Right)]->setGeometry(
            left.translated(shape.width(), 0).toAlignedRect());
        crops_[int(CropEdge::Top)]->setGeometry(top.toAlignedRect());
        crops_[int(CropEdge::Bottom)]->setGeometry(
            top.translated(0, shape.height()).toAlignedRect());
        for (Grip* grip : crops_) grip->raise();
    }
}

void StageOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The guides run through the canvas centre and are painted first, so the outline lies over
    // them.
    if (shown_ && (guideX_ || guideY_)) {
        const Rect& c = shown_->canvas;
        p.setPen(QPen(theme::AMBER.toQColor(GUIDE_OPACITY), 1));
        if (guideX_) p.drawLine(QPointF(c.x + c.w / 2, c.y), QPointF(c.x + c.w / 2, c.y + c.h));
        if (guideY_) p.drawLine(QPointF(c.x, c.y + c.h / 2), QPointF(c.x + c.w, c.y + c.h / 2));
    }
    if (!shown_) return;
    const Shown& s = *shown_;
    const QColor colour = (cropMode_ ? theme::AMBER : theme::ACCENT).toQColor();
    QPen outline(colour, 1);
    if (s.angleDeg != 0) {
        if (hasGhost()) outline.setDashPattern({4, 3});
        const auto c = handlePositions(s.shape, s.canvas, radiansOf(s.angleDeg));
        // The corners come in index order, row by row, so the last two are swapped to walk round
        // the shape; otherwise two sides would cross.
        const QPolygonF polygon{toQPointF(c[0]), toQPointF(c[1]), toQPointF(c[3]), toQPointF(c[2])};
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(polygon);
    } else {
        if (ghost_) outline.setDashPattern({4, 3});
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        p.drawRect(toQRectF(s.shape).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (cropMode_) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::AMBER.toQColor());
        // The grips paint nothing themselves; drawing from their geometry keeps the marks on the
        // areas that take the press.
        for (const Grip* grip : crops_) p.drawRoundedRect(QRectF(grip->geometry()), 2, 2);
        return;
    }
    p.setPen(QPen(colour, 1));
    p.setBrush(theme::WHITE.toQColor());
    for (const Grip* grip : corners_)
        p.drawRect(QRectF(grip->geometry()).adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(QPen(theme::WHITE.toQColor(), 1.5));
    p.setBrush(theme::ACCENT.toQColor());
    p.drawEllipse(QRectF(knob_->geometry()).adjusted(0.75, 0.75, -0.75, -0.75));
}

void StageOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || gesture_ || !view_.timeline) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    const QSizeF canvasSize = stageCanvasSize(view_.timeline);
    const QRectF c = canvasRectInView(width(), height(), canvasSize.width(), canvasSize.height());
    const Rect canvas{c.x(), c.y(), c.width(), c.height()};
    // Uses the same box calculation as render, with the stored boxes and no ghost, so a click hits
    // what is drawn at rest. Each entry carries its z for hitTest.
    std::vector<HitEntry> entries;
    for (const StageClip& entry : stageClipsAt(*view_.timeline, view_.frame)) {
        const double rel = view_.frame - entry.clip->timelineIn().value_or(0);
        const PictureBox boxes = pictureBoxOf(*entry.clip, rel, canvasSize.width(),
                                              canvasSize.height(), sizeOf(*entry.clip));
        entries.push_back({entry.clip->id(), normBoxToView(boxes.pic, canvas), entry.z});
    }
    const QPointF at = event->position();
    activeEditorStore()->select(hitTest(entries, at.x(), at.y()));
}

void StageOverlay::mouseReleaseEvent(QMouseEvent* event) {
    // The press selected; the release ends the click here rather than in the canvas.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void StageOverlay::gripPressed(Grip* grip, QPointF at) {
    // One gesture at a time; the previous one's write is still landing.
    if (gesture_ || committing_ || !shown_) return;
    auto gesture = std::make_unique<Gesture>();
    gesture->store = activeEditorStore();
    gesture->grip = grip;
    gesture->start = at;
    gesture->at = *shown_;
    // Taken from the unclamped rectangle: a clip hanging over the canvas edge still turns about
    // its true middle.
    gesture->centre = {shown_->viewRect.x + shown_->viewRect.w / 2,
                       shown_->viewRect.y + shown_->viewRect.h / 2};
    gesture->grabDeg = angleFromCentre(gesture->centre, {at.x(), at.y()});
    gesture->crop = clipCrop(*shown_->clip);
    gesture_ = std::move(gesture);
    ghost_.reset();
    ghostAngle_.reset();
    // From here on the store holds timeline updates back, so the clip does not change under the
    // pointer.
    gesture_->store->beginGesture();
}

void StageOverlay::gripMoved(QPointF at) {
    if (gesture_) follow(at);
}

void StageOverlay::follow(QPointF at) {
    const Gesture::Result r = gesture_->follow(at);
    // A rotation brings no box and a move no angle, and the assignment then clears the other
    // ghost.
    ghost_ = r.pic;
    ghostAngle_ = r.angle;
    guideX_ = r.guideX;
    guideY_ = r.guideY;
    render();
}

void StageOverlay::gripReleased(QPointF at) {
    if (!gesture_) return;
    // Taken out of gesture_ at once, so that a render or lost grab below finds no drag to cancel.
    const std::unique_ptr<Gesture> gesture = std::move(gesture_);
    guideX_ = guideY_ = false;
    const QPointF travel = at - gesture->start;
    // Both axes must stay within the tolerance. Only start and end count, so a drag brought back
    // to its start is also a click.
    if (std::abs(travel.x()) <= CLICK_TOLERANCE_PX && std::abs(travel.y()) <= CLICK_TOLERANCE_PX) {
        // A click: nothing written, no undo entry.
        ghost_.reset();
        ghostAngle_.reset();
        gesture->store->endGesture();
        render();
        return;
    }
    const Gesture::Result r = gesture->follow(at);
    const Shown& s = gesture->at;
    Json properties;
    switch (gesture->grip->kind) {
        case Grip::Kind::Box:
        case Grip::Kind::Scale:
            // The drag worked on the visible picture; growBox adds back what live.shrink took off,
            // since the properties are made from the whole box.
            properties = transformProperties(*s.clip, growBox(*r.pic, s.live.shrink), s.relFrame,
                                             gesture->grip->kind == Grip::Kind::Scale);
            break;
        case Grip::Kind::Rotate: {
            const Json* current = s.clip->find("rotate");
            properties =
                Json{{"rotate", stampValue(current ? *current : Json(), s.relFrame, *r.angle)}};
            break;
        }
        case Grip::Kind::Crop:
            properties = Json{{"crop",
                               {{"left", jsonNumber(r.crop->left)},
                                {"right", jsonNumber(r.crop->right)},
                                {"top", jsonNumber(r.crop->top)},
                                {"bottom", jsonNumber(r.crop->bottom)}}}};
            break;
    }
    // The ghost stays while the write is under way, or the outline would jump back to the old
    // place until it lands.
    ghost_ = r.pic;
    ghostAngle_ = r.angle;
    // Marks this write as the one in progress, which blocks new drags and lets commitEnded ignore
    // any other.
    const std::uint64_t token = nextToken_++;
    committing_ = token;
    render();
    // The coroutine may outlive the overlay: the weak pointer then skips the clean-up, while the
    // shared store still gets its endGesture.
    QPointer<StageOverlay> self(this);
    auto cleared = [self, token] {
        if (self) self->commitEnded(token);
    };
    fireAndForget(
        commitStageGesture(gesture->store, s.clipId, std::move(properties), std::move(cleared)));
}

void StageOverlay::commitEnded(std::uint64_t token) {
    if (committing_ != token) return;
    committing_.reset();
    ghost_.reset();
    ghostAngle_.reset();
    render();
}

void StageOverlay::cancelGesture() {
    if (!gesture_) return;
    // Emptied first because the render below may hide the grip and come back here through lost.
    const std::unique_ptr<Gesture> gesture = std::move(gesture_);
    ghost_.reset();
    ghostAngle_.reset();
    guideX_ = guideY_ = false;
    gesture->store->endGesture();
    render();
}

}  // namespace reelmint
