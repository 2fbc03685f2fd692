// The timeline panel: a header with the counts and the track, tool and zoom buttons; the
// ruler over one row per track with its strip of track buttons; the row-height sliders; and
// the zoom bar. It draws the active project's editor store and writes only through the
// store's actions, so every edit is one undo entry shared with the assistant.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/subscription.h"
#include "timeline/view/view_math.h"
#include "ui/timeline/drag_machine.h"
#include "ui/timeline/lane_painter.h"
#include "ui/timeline/timeline_layout.h"

class QLabel;
class QStackedWidget;
class QMouseEvent;
class QTimer;
class QToolButton;
class QWheelEvent;

namespace reelmint {

class LanesView;
class LanesViewport;
class Ruler;
class TrackStrip;
class VZoom;
class ZoomBar;
enum class TrackToggle;

// The track a drop at a point of the lanes lands on.
struct TrackTarget {
    std::string trackId;
    std::string kind;
    bool operator==(const TrackTarget&) const = default;
};

class TimelineEditor final : public QWidget {
    Q_OBJECT
public:
    explicit TimelineEditor(QWidget* parent = nullptr);
    ~TimelineEditor() override;

    // What a clip shows inside its box (waveforms, thumbnails); not owned. Without one a
    // clip shows its plain body.
    void setClipFacePainter(ClipFacePainter* faces);

    const TimelineLayout& layout() const { return layout_; }
    // The lanes' viewport: the drop zone, and the parent of the painted items.
    LanesViewport* lanes() const;
    LanesView* lanesView() const { return view_; }
    Ruler* ruler() const;
    ZoomBar* zoomBar() const { return zoomBar_; }
    // The track of the row at a point of the lanes' viewport.
    std::optional<TrackTarget> trackAt(QPoint lanesPoint) const;

    double scrollX() const;
    void setScrollX(double x);

    // The current tool: "pointer", "razor", "slip", "slide" or "roll".
    const std::string& tool() const { return tool_; }
    void setTool(const std::string& tool);
    bool snapping() const { return snapping_; }
    void setSnapping(bool on);

    // A pointer gesture is under way (a drag, a roll, a marquee, a restack, a resize).
    bool gestureInProgress() const { return gesture_ != nullptr; }
    // Ends the gesture under way without committing anything: its ghost and marquee go and
    // the store leaves gesture mode.
    void cancelGesture();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Gesture;
    bool lanePress(QMouseEvent* event);
    bool laneMove(QMouseEvent* event);
    bool laneRelease(QMouseEvent* event);
    void laneWheel(QWheelEvent* event);
    void rulerMouse(QMouseEvent& event);
    void startDrag(DragRecord record, const QPointF& viewPos, Qt::KeyboardModifiers modifiers,
                   double screenY, std::string clickClipId);
    void dragTo(const QPointF& viewPos, Qt::KeyboardModifiers modifiers, double screenY);
    void showGhost(std::optional<Preview> ghost);
    void finishDrag(Qt::KeyboardModifiers modifiers);
    void panStep();
    void probeTrim(std::uint64_t serial, std::string clipId);
    void showMarquee(std::optional<QRectF> box);
    void showTransitionPreview(std::optional<TransitionPreview> preview);
    DragPointer pointerAt(const QPointF& viewPos, double screenY) const;

    void bindStore();
    void onTimeline(const TimelinePtr& timeline);
    void onSelection(const SharedIds& ids);
    void onGap();
    void syncStrips();
    void syncCounts();
    void syncZoomBar();
    void toggleTrack(const std::string& trackId, TrackToggle which);
    void deleteTrack(const std::string& trackId);
    void zoomBy(double factor);
    void fit();
    bool laneEvent(QEvent* event);
    void setHover(std::optional<LaneHover> hover);
    std::vector<QRectF> clipRects(const std::string& clipId) const;

    TimelineLayout layout_;
    QStackedWidget* pages_ = nullptr;
    QLabel* counts_ = nullptr;
    LanesView* view_ = nullptr;
    VZoom* videoZoom_ = nullptr;
    VZoom* audioZoom_ = nullptr;
    ZoomBar* zoomBar_ = nullptr;
    std::vector<QToolButton*> tools_;
    QToolButton* snapButton_ = nullptr;
    std::vector<TrackStrip*> strips_;
    std::vector<std::string> stripShape_;  // id and kind of each row the strips were made for
    MediaNames names_;
    std::unordered_map<std::string, std::string> status_;
    std::optional<GapPoint> gapPoint_;
    // A press on a keyframe mark: a click there moves the playhead, and it never drags.
    std::optional<double> markPress_;
    std::string tool_ = "pointer";
    bool snapping_ = true;
    std::unique_ptr<Gesture> gesture_;
    // The ruler's range drag: where it began.
    std::optional<double> rangeStart_;
    std::uint64_t dragSerial_ = 0;
    SnapCache snaps_;
    QTimer* pan_ = nullptr;
    // The panel's keys, listening while it is shown.
    QObject* keys_ = nullptr;
    double panVelocity_ = 0;
    std::vector<Subscription> subscriptions_;
};

}  // namespace reelmint
