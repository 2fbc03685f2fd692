// The timeline panel's geometry, apart from any widget: the rows in display order with their
// tops and heights, the content width, and for a stretch of the view the clips it shows
// with every rectangle drawn or hit inside them (box, fade wedges and knobs, trim strips,
// volume keys, keyframe marks, transition edges). Painting, hit-testing and the gestures
// all read it, so what is drawn is what is hit.
//
// Coordinates are lane content pixels: x = 0 is frame 0, y = 0 the top of the first row.
// A new snapshot re-indexes only the tracks whose node changed; tracks are immutable, so a
// track pointer seen before has nothing new.
#pragma once

#include <QPointF>
#include <QRectF>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "timeline/model/timeline.h"
#include "timeline/read/editor_context.h"
#include "timeline/view/view_math.h"

namespace reelmint {

// Pixels unless stated.
inline constexpr double ROW_H = 52;       // label strip plus lane, at scale 1
inline constexpr double LANE_H = 38;      // lane at scale 1
inline constexpr double LABEL_H = 14;     // never scaled
inline constexpr double SNAP_PX = 12;     // snapping distance on screen
inline constexpr double TRIM_W = 8;       // each trim strip
inline constexpr double MIN_LEN = 1;      // frames: the shortest clip a trim leaves
inline constexpr double EDGE_PX = 40;     // auto-pan zone at each side of the view
inline constexpr double EDGE_SPEED = 14;  // auto-pan at the very edge, px per frame
inline constexpr double FADE_KNOB = 10;   // knob diameter
inline constexpr double RULER_H = 20;
inline constexpr double CONTENT_TAIL = 200;   // lanes run this far past the last clip
inline constexpr double MIN_CONTENT_W = 600;  // and are never narrower
inline constexpr double CLIP_INSET = 2;       // a box's gap to its lane's top and bottom
inline constexpr double KEY_HANDLE = 8;       // volume key diamonds and keyframe marks
inline constexpr double MIN_CLIP_W = 2;
inline constexpr double TRANSITION_INSET = 4;
inline constexpr double TRANSITION_EDGE_W = 4;
inline constexpr double MIN_TRANSITION_W = 6;
// Knobs need room for two knobs clear of both trim strips.
inline constexpr double KNOBS_MIN_W = 2 * (TRIM_W + FADE_KNOB);

// What a gesture draws in place of a clip's stored values while it runs.
struct Preview {
    std::string clipId;
    double in = 0;
    double out = 0;
    std::optional<std::string> trackId;
    std::optional<double> sIn;
    std::optional<double> sOut;
    std::optional<double> fadeIn;
    std::optional<double> fadeOut;
    std::optional<double> volT;
    std::optional<double> volV;
    std::optional<double> volFrom;
    bool operator==(const Preview&) const = default;
};

// A transition being resized: the duration shown instead of its own.
struct TransitionPreview {
    std::string clipId;
    double duration = 0;
    bool operator==(const TransitionPreview&) const = default;
};

struct LayoutRow {
    std::size_t trackIndex = 0;  // position in the document's track list
    TrackPtr track;
    std::string id;
    std::string kind;   // "video", "audio", "text" (as stored)
    std::string label;  // "v1", "a1", ... from the array position
    double top = 0;
    double height = ROW_H;

    double laneTop() const { return top + LABEL_H; }
    double laneHeight() const { return height - LABEL_H; }
    double bottom() const { return top + height; }
    bool isAudio() const { return kind == "audio"; }
};

struct VolumeKeyGeometry {
    double t = 0;  // clip-relative frame
    double v = 0;
    QRectF handle;
    bool dragged = false;  // drawn at the ghost's place
};

struct KeyframeMarkGeometry {
    double t = 0;  // clip-relative frame
    QRectF rect;
};

struct TransitionGeometry {
    std::string kind;
    double duration = 0;     // shown: the resize preview's, else its own
    double maxDuration = 1;  // the longest it may be resized to
    double cut = 0;          // frame of the cut
    QRectF box;
    QRectF startEdge;
    QRectF endEdge;
};

struct ClipGeometry {
    ClipPtr clip;
    std::size_t row = 0;  // index into rows()
    std::size_t indexInTrack = 0;
    bool selected = false;
    bool ghosted = false;  // drawn at the gesture's values
    double in = 0;
    double out = 0;
    QRectF box;
    double fadeIn = 0;  // frames
    double fadeOut = 0;
    bool knobs = false;  // wide enough to draw the fade knobs
    QRectF fadeInKnob;
    QRectF fadeOutKnob;
    QRectF trimStart;
    QRectF trimEnd;
    // Audio clips: the band's line (content pixels) and its key handles.
    std::vector<QPointF> volumeLine;
    std::vector<VolumeKeyGeometry> volumeKeys;
    // Selected clips only.
    std::vector<KeyframeMarkGeometry> marks;
    std::optional<TransitionGeometry> transition;

    const std::string& id() const { return clip->id(); }
    double span() const;  // max(1, out - in)
};

// The part of a clip (or of the panel) a point falls on.
enum class HitPart {
    None,
    LabelStrip,  // a row's label strip
    Lane,        // empty lane space
    Body,
    TrimStart,
    TrimEnd,
    FadeIn,
    FadeOut,
    VolumeKey,
    Keyframe,
    TransitionStart,
    TransitionEnd,
};

struct Hit {
    HitPart part = HitPart::None;
    std::optional<std::size_t> row;
    std::optional<ClipGeometry> clip;
    std::size_t item = 0;  // which volume key or keyframe mark
};

// inset(p) of a fade knob: the knob stays inside the box and clear of the trim strips.
double knobInset(double px, double width);

class TimelineLayout {
public:
    // A new snapshot; rows are rebuilt when the track list's shape changed, indices only for
    // tracks whose node changed. Null: no timeline.
    void setTimeline(TimelinePtr timeline);
    void setTrackScale(double video, double audio);
    void setZoom(double pxPerSecond);
    void setSelection(const SharedIds& ids);
    // The drag ghost of `clip`, which sits on `homeTrackId`; nullopt clears it.
    void setGhost(std::optional<Preview> ghost, ClipPtr clip = nullptr,
                  std::string homeTrackId = {});
    void setTransitionPreview(std::optional<TransitionPreview> preview);

    const TimelinePtr& timeline() const { return timeline_; }
    double fps() const { return fps_; }
    double zoom() const { return zoom_; }
    double totalFrames() const { return total_; }
    const std::vector<LayoutRow>& rows() const { return rows_; }
    double contentWidth() const;
    double contentHeight() const;
    bool isSelected(std::string_view clipId) const;
    const std::optional<Preview>& ghost() const { return ghost_; }
    const std::optional<TransitionPreview>& transitionPreview() const { return transitionPreview_; }

    double frameX(double frame) const;
    double frameAt(double x) const;  // the nearest whole frame

    // The row whose span holds y, or nullopt.
    std::optional<std::size_t> rowAt(double y) const;
    std::optional<std::size_t> rowOfTrack(std::string_view trackId) const;

    // Every clip whose drawing meets `rect`, row by row, each row's unselected clips before
    // its selected ones (the paint order). The ghost's clip is drawn on the ghost's row.
    std::vector<ClipGeometry> visibleClips(const QRectF& rect) const;
    // The clip geometry of one clip (where it is drawn now), or nullopt.
    std::optional<ClipGeometry> clipGeometry(std::string_view clipId) const;
    // What a press at `p` lands on; a transition edge above the clips, then the topmost clip.
    Hit hitTest(QPointF p) const;

    // Every clip span in display order: the marquee's input.
    std::vector<Span> clipSpans() const;

    // Tracks re-indexed by the latest setTimeline (the relayout's cost).
    std::size_t reindexedTracks() const { return reindexed_; }

private:
    struct TrackIndex {
        TrackPtr track;
        std::vector<std::uint32_t> byIn;  // clip positions ordered by start
        std::vector<std::uint32_t> rank;  // each clip's place in that order
        std::vector<double> ins;          // starts in that order
        std::vector<double> maxOut;       // running largest end in that order
        double lastOut = 0;               // largest numeric end
        double reachBefore = 0;           // frames a transition reaches before its cut
    };
    void rebuildRows();
    void placeRows();
    static TrackIndex indexTrack(const TrackPtr& track);
    ClipGeometry geometry(const LayoutRow& row, std::size_t rowIndex, const ClipPtr& clip,
                          std::size_t indexInTrack, bool ghosted) const;
    void addRowClips(std::size_t rowIndex, double f0, double f1, const QRectF& rect,
                     std::vector<ClipGeometry>& out) const;
    double previousLength(const LayoutRow& row, std::size_t indexInTrack) const;

    TimelinePtr timeline_;
    double fps_ = 30;
    double zoom_ = 40;
    double videoScale_ = 1;
    double audioScale_ = 1;
    double total_ = 0;
    std::vector<LayoutRow> rows_;
    std::vector<TrackIndex> indices_;  // by track array position
    std::size_t reindexed_ = 0;
    SharedIds selection_;
    std::unordered_set<std::string> selected_;
    std::optional<Preview> ghost_;
    ClipPtr ghostClip_;
    std::string ghostHome_;
    std::optional<TransitionPreview> transitionPreview_;
};

}  // namespace reelmint
