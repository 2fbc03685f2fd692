// Painting of the timeline's lanes as a function of a painter, the layout and the exposed
// rectangle, so it runs the same into a widget and into an offscreen image: row strips and
// lanes, the range, drop ghost, gap selection, clips with their fades, knobs, volume bands
// and keyframe marks, transitions, the marquee and the playhead.
//
// What a clip shows inside its box (a waveform, a thumbnail) comes from a ClipFacePainter;
// without one a clip shows its plain body.
#pragma once

#include <QPainter>
#include <QRectF>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "timeline/model/gaps.h"
#include "timeline/read/editor_context.h"
#include "ui/timeline/timeline_layout.h"

namespace reelmint {

// One clip's face: where it is drawn and what it shows.
struct ClipFace {
    const Clip* clip = nullptr;
    std::string_view trackKind;
    QRectF box;  // in the painter's coordinates
    double fps = 30;
    // The source window an audio clip's waveform covers, in source seconds.
    double sourceInSec = 0;
    double sourceOutSec = 0;
    // "generating" or "failed" for media not ready.
    std::string_view status;
};

class ClipFacePainter {
public:
    virtual ~ClipFacePainter() = default;
    // Paints inside face.box (the painter is clipped to it).
    virtual void paint(QPainter& painter, const ClipFace& face) = 0;
};

// Where a drop would land.
struct DropGhost {
    std::string trackId;
    double frame = 0;
    bool operator==(const DropGhost&) const = default;
};

// What the pointer hovers (for the lighter fills and the knobs that show on hover).
struct LaneHover {
    std::string clipId;
    HitPart part = HitPart::None;
    std::size_t item = 0;
    bool operator==(const LaneHover&) const = default;
};

struct LanePaintState {
    double scrollX = 0;
    double scrollY = 0;
    double viewWidth = 0;
    double viewHeight = 0;
    double playheadFrame = 0;
    std::optional<FrameRange> range;
    std::optional<TrackGap> gap;  // resolved now
    std::optional<LaneHover> hover;
    std::optional<std::string> dropTrackId;  // the lane ringed as the drop target
    std::optional<DropGhost> dropGhost;
    std::optional<QRectF> marquee;  // content coordinates
    const MediaNames* names = nullptr;
    const std::unordered_map<std::string, std::string>* status = nullptr;
    ClipFacePainter* faces = nullptr;
};

// The source window of an audio clip in seconds: source_in to source_out when that is
// greater, else source_in plus the clip's length.
std::pair<double, double> clipSourceWindowSec(const Clip& clip, double fps);

// Paints the part of the lanes that meets `exposed` (view coordinates); the painter's
// origin is the view's top left.
void paintLanes(QPainter& painter, const TimelineLayout& layout, const LanePaintState& state,
                const QRectF& exposed);

// The view rectangle a clip's drawing covers (box, knobs, handles, transition), with room
// for its ring: what a change of its look repaints.
QRectF clipPaintRect(const ClipGeometry& clip, double scrollX, double scrollY);

// The kind icon of a row's label strip.
QString trackKindIcon(std::string_view kind);

}  // namespace reelmint
