// Direct manipulation over the stage's picture: click to select, drag the box to move (with
// edge and centre snaps), corner handles to scale (aspect locked, railed at the
// magnification ceiling), the knob to rotate (snapping every 15 degrees) and, in crop mode,
// the crop handles. It lies exactly over the preview canvas's picture box and reads the
// active editor store.
//
// A drag shows a ghost outline from local state and writes nothing until the release, which
// makes one setClipProperties call: one undo entry per gesture, keyframes stamped at the
// playhead rather than an animation flattened. The store holds incoming timeline updates
// from the press until that write has ended (or the gesture was dropped), so the ghost is
// never pulled away mid-drag. Main thread only.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/subscription.h"
#include "preview/stage_geometry.h"
#include "timeline/model/timeline.h"

namespace reelmint {

class EditorStore;

class StageOverlay : public QWidget {
    Q_OBJECT
public:
    // Becomes a transparent child of `pictureBox`, kept at its size.
    explicit StageOverlay(QWidget* pictureBox);
    ~StageOverlay() override;

    void setCropMode(bool on);
    bool cropMode() const { return cropMode_; }

    // What the tests and the accessibility tree see.
    bool hasGhost() const { return ghost_.has_value() || ghostAngle_.has_value(); }
    bool gestureInProgress() const { return gesture_ != nullptr; }
    bool guideX() const { return guideX_; }
    bool guideY() const { return guideY_; }
    // The outline's rectangle (clamped into the canvas) in overlay pixels; empty without a
    // shown selection.
    QRectF shownShape() const;
    double shownAngle() const { return shown_ ? shown_->angleDeg : 0; }

    class Grip;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class Grip;
    struct View {
        TimelinePtr timeline;
        double frame = 0;
        std::optional<std::string> selection;
        bool operator==(const View&) const = default;
    };
    struct Shown {
        ClipPtr clip;
        std::string clipId;
        double relFrame = 0;
        std::optional<AssetDims> asset;
        std::string fit;
        PictureBox live;
        Rect canvas;
        double canvasW = 1;
        double canvasH = 1;
        Rect viewRect;  // the shown picture box in overlay pixels
        Rect shape;     // viewRect clamped into the canvas
        double angleDeg = 0;
    };
    struct Gesture;

    void render();
    void layoutGrips();
    void gripPressed(Grip* grip, QPointF at);
    void gripMoved(QPointF at);
    void gripReleased(QPointF at);
    // Drops the gesture in progress: no write, the ghost cleared, endGesture once.
    void cancelGesture();
    void follow(QPointF at);
    void commitEnded(std::uint64_t token);

    View view_;
    std::optional<Shown> shown_;
    bool cropMode_ = false;
    std::optional<NormBox> ghost_;
    std::optional<double> ghostAngle_;
    bool guideX_ = false;
    bool guideY_ = false;
    std::unique_ptr<Gesture> gesture_;
    // A release's write still running: its token, so only it clears the ghost.
    std::optional<std::uint64_t> committing_;
    std::uint64_t nextToken_ = 1;

    Grip* box_ = nullptr;
    std::array<Grip*, 4> corners_{};
    std::array<Grip*, 4> crops_{};
    Grip* knob_ = nullptr;

    Subscription editor_;
    Subscription dims_;
};

}  // namespace reelmint
