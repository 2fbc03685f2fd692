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
#include "ui/timeline/lane_painter.h"
#include "ui/timeline/timeline_layout.h"

class QLabel;
class QStackedWidget;
class QToolButton;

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

private:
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
    QToolButton* snapping_ = nullptr;
    std::vector<TrackStrip*> strips_;
    std::vector<std::string> stripShape_;  // id and kind of each row the strips were made for
    MediaNames names_;
    std::unordered_map<std::string, std::string> status_;
    std::optional<GapPoint> gapPoint_;
    // A press on a keyframe mark: a click there moves the playhead, and it never drags.
    std::optional<double> markPress_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace reelmint
