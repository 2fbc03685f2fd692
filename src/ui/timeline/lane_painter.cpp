/*
 * Draws the timeline into the painter it is given, back to front, from a layout in content
 * coordinates and a paint state that holds the scroll offsets. paintLanes drives it: background,
 * row strips and range first, then each shown row's ghost, gap, clips and transitions, and last
 * the marquee and playhead. The painter is never translated, so drawing code subtracts scrollX and
 * scrollY itself. Some helpers leave their pen, brush or font set, so each step sets what it needs
 * before it draws.
 */
#include "ui/timeline/lane_painter.h"

#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/numbers.h"
#include "timeline/model/clip_fields.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// Kinds other than audio and text share the last tint, so an unknown kind still gets a body
// colour.
QColor kindTint(std::string_view kind) {
    if (kind == "audio") return theme::GREEN.toQColor(0.16);
    if (kind == "text") return theme::AMBER.toQColor(0.16);
    return theme::SKY.toQColor(0.14);
}

// The corners are the midpoints of the rectangle's sides: an 8 by 8 box at the origin gives (4,0),
// (8,4), (4,8) and (0,4).
QPolygonF diamond(const QRectF& r) {
    const QPointF c = r.center();
    return QPolygonF({QPointF(c.x(), r.top()), QPointF(r.right(), c.y()),
                      QPointF(c.x(), r.bottom()), QPointF(r.left(), c.y())});
}

// Built on first use and kept, so painting many rows does not build a font for each. A
// namespace-level constant would be built before the application object that Qt fonts need.
const QFont& labelFont() {
    static const QFont font = theme::uiFont(theme::TEXT_MICRO);
    return font;
}

const QFont& clipFont() {
    static const QFont font = theme::uiFont(theme::TEXT_CAPTION, QFont::Medium);
    return font;
}

// Drawing a label needs room for a few characters.
constexpr double LABEL_MIN_W = 24;

// Fills span just the exposed width because they look the same along the whole row. Text and the
// drop ring keep their full view position and rely on the clip paintLanes has set, so a partial
// repaint joins up with what is already on screen.
void paintRowStrips(QPainter& p, const TimelineLayout& layout, const LanePaintState& s,
                    const QRectF& exposed) {
    const QColor strip = theme::GREY_900.toQColor();
    const QColor lane = theme::BG.toQColor();
    const QColor edge = theme::EDGE.toQColor();
    for (const LayoutRow& row : layout.rows()) {
        const double top = row.top - s.scrollY;
        // With scrollY 120 a row at 300 lands at 180, so an exposed area ending at 150 skips it. A
        // row that only touches the area is still drawn.
        if (top > exposed.bottom() || top + row.height < exposed.top()) continue;
        p.fillRect(QRectF(exposed.left(), top, exposed.width(), LABEL_H), strip);
        p.fillRect(QRectF(exposed.left(), top + LABEL_H, exposed.width(), row.laneHeight()), lane);
        // The separator takes the last pixel of the row's own height, so it adds nothing to the
        // layout.
        p.fillRect(QRectF(exposed.left(), top + row.height - 1, exposed.width(), 1), edge);
        // Icon and label stay at the view's left edge however far the lanes scroll.
        p.setFont(labelFont());
        p.setPen(theme::INK_DIM.toQColor());
        const QString text =
            trackKindIcon(row.kind) + QStringLiteral(" ") + QString::fromStdString(row.label);
        p.drawText(QRectF(4, top, 120, LABEL_H), Qt::AlignLeft | Qt::AlignVCenter, text);
        if (s.dropTrackId && *s.dropTrackId == row.id) {
            p.setPen(QPen(theme::ACCENT.toQColor(), 1));
            p.setBrush(Qt::NoBrush);
            // The half-pixel offset centres a one-pixel pen on whole pixels, and the sizes less
            // one keep the right and bottom sides inside the lane.
            p.drawRect(QRectF(0.5, top + LABEL_H + 0.5, s.viewWidth - 1, row.laneHeight() - 1));
        }
    }
}

// The band runs through the full content height and lies under the clips, which are drawn later.
void paintRange(QPainter& p, const TimelineLayout& layout, const LanePaintState& s) {
    if (!s.range || layout.rows().empty()) return;
    const double x0 = layout.frameX(s.range->startFrame) - s.scrollX;
    // A short or empty range keeps two pixels so that it stays visible: one frame at half a pixel
    // per frame would otherwise be 0.5 wide.
    const double w =
        std::max(2.0, layout.frameX(s.range->endFrame) - layout.frameX(s.range->startFrame));
    const QRectF r(x0, -s.scrollY, w, layout.contentHeight());
    p.fillRect(r, theme::ACCENT.toQColor(0.12));
    p.fillRect(QRectF(r.left(), r.top(), 1, r.height()), theme::ACCENT.toQColor(0.8));
    p.fillRect(QRectF(r.right() - 1, r.top(), 1, r.height()), theme::ACCENT.toQColor(0.8));
}

// Called for each shown row, and draws on the one the ghost names.
void paintDropGhost(QPainter& p, const TimelineLayout& layout, const LanePaintState& s,
                    const LayoutRow& row) {
    if (!s.dropGhost || s.dropGhost->trackId != row.id) return;
    const double x = layout.frameX(s.dropGhost->frame) - s.scrollX;
    // The ghost is three seconds long whatever is being dropped, which is 90 frames at 30 fps.
    // Passing a length to frameX gives a width as long as frame 0 lies at x 0.
    const double w = layout.frameX(jsRound(layout.fps() * 3));
    const QRectF box(x, row.laneTop() - s.scrollY + CLIP_INSET, w,
                     row.laneHeight() - 2 * CLIP_INSET);
    p.save();
    p.setBrush(theme::ACCENT.toQColor(0.12));
    QPen dashed(theme::ACCENT.toQColor(), 2, Qt::DashLine);
    p.setPen(dashed);
    // The pen is two wide, so insetting by one keeps the whole dashed stroke inside the box.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
    // The landing edge: a glow, the line and a diamond on top.
    p.fillRect(QRectF(x - 4, box.top(), 8, box.height()), theme::ACCENT.toQColor(0.18));
    // The line is centred on the landing frame's x, as are the wider glow and the diamond, so they
    // reach left of the box by design of the marker.
    p.fillRect(QRectF(x - 1, box.top(), 2, box.height()), theme::ACCENT.toQColor());
    p.setPen(Qt::NoPen);
    p.setBrush(theme::ACCENT.toQColor());
    p.drawPolygon(diamond(QRectF(x - 4, box.top() - 4, 8, 8)));
    p.restore();
}

// Like the range, a gap narrower than two pixels is widened to two so that it can be seen.
void paintGap(QPainter& p, const TimelineLayout& layout, const LanePaintState& s,
              const LayoutRow& row) {
    if (!s.gap || s.gap->trackId != row.id) return;
    const double x0 = layout.frameX(s.gap->start) - s.scrollX;
    const double w = std::max(2.0, layout.frameX(s.gap->end) - layout.frameX(s.gap->start));
    const QRectF r(x0, row.laneTop() - s.scrollY + CLIP_INSET, w,
                   row.laneHeight() - 2 * CLIP_INSET);
    p.setBrush(theme::ACCENT.toQColor(0.22));
    p.setPen(QPen(theme::ACCENT.toQColor(), 1));
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

// The body used when no face painter is set. A status other than the two tested, the empty one
// included, leaves the plain tint.
void paintPlainFace(QPainter& p, const ClipFace& face) {
    p.fillRect(face.box, kindTint(face.trackKind));
    if (face.status == "generating" || face.status == "failed") {
        const bool failed = face.status == "failed";
        p.fillRect(face.box, failed ? theme::RED.toQColor(0.35) : QColor(0, 0, 0, 110));
    }
}

// Works in two passes. The first is clipped to the box and holds the face, tint, fades, label,
// volume line and trim highlight; the second is unclipped, because the ring, handles and knobs may
// reach over the box's edge.
void paintClip(QPainter& p, const TimelineLayout& layout, const LanePaintState& s,
               const ClipGeometry& g) {
    const LayoutRow& row = layout.rows()[g.row];
    const QRectF box = g.box.translated(-s.scrollX, -s.scrollY);
    // A hover over nothing has an empty clipId, so without the last test a clip with no id would
    // count as hovered.
    const bool hovered = s.hover && s.hover->clipId == g.id() && !g.id().empty();
    const Clip& clip = *g.clip;

    // The face, clipped to the rounded box.
    p.save();
    // A rectangle clips far faster than the rounded outline, and at a zoomed-out view
    // thousands of boxes are drawn; the border's rounding hides the corners.
    p.setClipRect(box, Qt::IntersectClip);
    // Smoothing a box a few pixels wide shows nothing and costs most of its paint.
    const bool smooth = box.width() >= LABEL_MIN_W;
    // This is a view into the map's own string, so the map must not change during the paint. It
    // stays empty when the clip has no string media_ref or the map has no entry for it.
    std::string_view status;
    if (s.status) {
        if (const Json* ref = clip.find("media_ref"); ref && ref->is_string()) {
            const auto it = s.status->find(ref->get<std::string>());
            if (it != s.status->end()) status = it->second;
        }
    }
    // The fields are filled by position, so their order must match ClipFace. The two zeros are the
    // source window, which is set for audio rows alone.
    ClipFace face{&clip, row.kind, box, layout.fps(), 0, 0, status};
    if (row.isAudio())
        std::tie(face.sourceInSec, face.sourceOutSec) = clipSourceWindowSec(clip, layout.fps());
    // The steps below go on with the same painter, so a face painter that changes its transform or
    // clip has to put it back.
    if (s.faces)
        s.faces->paint(p, face);
    else
        paintPlainFace(p, face);

    // The look of the selection state.
    p.fillRect(box, theme::ACCENT.toQColor(g.selected ? 0.5 : hovered ? 0.26 : 0.16));

    // Fade wedges.
    const double span = g.span();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 115));
    if (g.fadeIn > 0) {
        // The wedge takes the fade's share of the clip and at most the whole box: a 30-frame fade
        // on a 120-frame clip drawn 200 wide gives 50. It is full height at the clip's edge and
        // narrows to nothing where the fade ends.
        const double w = std::min(box.width(), g.fadeIn / span * box.width());
        p.drawPolygon(
            QPolygonF({box.topLeft(), QPointF(box.left() + w, box.top()), box.bottomLeft()}));
    }
    if (g.fadeOut > 0) {
        const double w = std::min(box.width(), g.fadeOut / span * box.width());
        p.drawPolygon(
            QPolygonF({QPointF(box.right() - w, box.top()), box.topRight(), box.bottomRight()}));
    }

    // The label (text clips show their text through their face).
    if (row.kind != "text" && box.width() >= LABEL_MIN_W) {
        p.setFont(clipFont());
        p.setPen(theme::INK.toQColor());
        // Keeps the text clear of the trim strips at both ends.
        const QRectF textBox = box.adjusted(TRIM_W, 0, -TRIM_W, 0);
        const QString label = QString::fromStdString(clipLabel(clip, s.names));
        const QString shown =
            p.fontMetrics().elidedText(label, Qt::ElideRight, static_cast<int>(textBox.width()));
        p.drawText(textBox.adjusted(0, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   shown);
    } else if (row.kind == "text" && !s.faces && box.width() >= LABEL_MIN_W) {
        // With no face painter nothing else would show a text clip's words, so they are drawn
        // here, centred in the height.
        p.setFont(clipFont());
        p.setPen(theme::INK.toQColor());
        const QRectF textBox = box.adjusted(TRIM_W, 0, -TRIM_W, 0);
        const QString label = QString::fromStdString(clipLabel(clip, s.names));
        p.drawText(
            textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            p.fontMetrics().elidedText(label, Qt::ElideRight, static_cast<int>(textBox.width())));
    }

    // The volume band's line and keys.
    if (!g.volumeLine.empty()) {
        // The points are in content coordinates, so each is shifted by the scroll before drawing.
        QPolygonF line;
        for (const QPointF& pt : g.volumeLine) line << pt - QPointF(s.scrollX, s.scrollY);
        p.setRenderHint(QPainter::Antialiasing, smooth);
        p.setPen(QPen(QColor(255, 255, 255, 230), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line);
    }

    // Trim strips light up under the pointer.
    if (hovered && (s.hover->part == HitPart::TrimStart || s.hover->part == HitPart::TrimEnd)) {
        const QRectF strip = s.hover->part == HitPart::TrimStart ? g.trimStart : g.trimEnd;
        p.fillRect(strip.translated(-s.scrollX, -s.scrollY), QColor(255, 255, 255, 50));
    }
    // Dropping the clip also drops the antialiasing hint, which is why it is set again below.
    p.restore();

    // Border: a white one and a ring for a selection, a faint accent one otherwise.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, smooth);
    p.setBrush(Qt::NoBrush);
    if (g.selected) {
        p.setPen(QPen(QColor(255, 255, 255, 110), 1));
        // At 1.5 outside, the one-pixel ring covers the second pixel beyond the box, within the 3
        // that clipPaintRect allows above and below.
        p.drawRoundedRect(box.adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
        p.setPen(QPen(theme::WHITE.toQColor(), 1));
    } else {
        p.setPen(QPen(theme::ACCENT.toQColor(hovered ? 0.7 : 0.45), 1));
    }
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

    // Volume key handles sit on the line, half over the box's edge when at an end.
    for (const VolumeKeyGeometry& key : g.volumeKeys) {
        p.setPen(QPen(theme::GREY_950.toQColor(), 1));
        p.setBrush(theme::WHITE.toQColor());
        p.drawPolygon(
            diamond(key.handle.translated(-s.scrollX, -s.scrollY).adjusted(0.5, 0.5, -0.5, -0.5)));
    }
    // Fade knobs: shown with a fade or a selection, otherwise only under the pointer.
    if (g.knobs) {
        // Takes the fade's length to decide whether the knob shows, and the part to decide whether
        // it is lit. Another part of the same clip under the pointer shows the knob but does not
        // light it.
        const auto knob = [&](const QRectF& r, double frames, HitPart part) {
            if (!(frames > 0 || g.selected || hovered)) return;
            const bool over = hovered && s.hover->part == part;
            p.setPen(QPen(over ? theme::ACCENT.toQColor() : theme::GREY_300.toQColor(), 1));
            p.setBrush(over ? theme::ACCENT.toQColor() : theme::GREY_900.toQColor());
            p.drawEllipse(r.translated(-s.scrollX, -s.scrollY).adjusted(0.5, 0.5, -0.5, -0.5));
        };
        knob(g.fadeInKnob, g.fadeIn, HitPart::FadeIn);
        knob(g.fadeOutKnob, g.fadeOut, HitPart::FadeOut);
    }
    // Drawn last, so a mark stays visible where it meets a knob or a volume key.
    for (const KeyframeMarkGeometry& mark : g.marks) {
        p.setPen(QPen(theme::GREY_950.toQColor(), 1));
        p.setBrush(theme::AMBER.toQColor());
        p.drawPolygon(
            diamond(mark.rect.translated(-s.scrollX, -s.scrollY).adjusted(0.5, 0.5, -0.5, -0.5)));
    }
    p.restore();
}

// Runs after all clips of the row, since a neighbour's body would otherwise cover the part of the
// box that lies over it.
void paintTransition(QPainter& p, const LanePaintState& s, const ClipGeometry& g) {
    if (!g.transition) return;
    const TransitionGeometry& t = *g.transition;
    const QRectF box = t.box.translated(-s.scrollX, -s.scrollY);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(theme::SKY.toQColor(0.14));
    p.setPen(QPen(theme::SKY.toQColor(0.9), 1));
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(QPen(theme::SKY.toQColor(0.6), 1));
    p.drawLine(box.topLeft(), box.bottomRight());
    p.drawLine(box.bottomLeft(), box.topRight());
    const QColor bar(235, 245, 255, 220);
    p.fillRect(t.startEdge.translated(-s.scrollX, -s.scrollY), bar);
    p.fillRect(t.endEdge.translated(-s.scrollX, -s.scrollY), bar);
    p.restore();
}

}  // namespace

// A missing or non-numeric source_in counts as 0. At 30 fps, source_in 60 and source_out 150 give
// 2 and 5 seconds; with source_out absent or not above 60, a 90-frame clip also ends at (60 + 90)
// / 30 = 5. The rate must not be zero.
std::pair<double, double> clipSourceWindowSec(const Clip& clip, double fps) {
    const auto number = [&](const char* key) -> std::optional<double> {
        const Json* v = clip.find(key);
        if (!v || !v->is_number()) return std::nullopt;
        return v->get<double>();
    };
    const double sIn = number("source_in").value_or(0);
    const auto sOut = number("source_out");
    const double end = sOut && *sOut > sIn ? *sOut : sIn + (clipEnd(clip) - clipStart(clip));
    return {sIn / fps, end / fps};
}

QString trackKindIcon(std::string_view kind) {
    if (kind == "audio") return QStringLiteral("🎵");
    if (kind == "text") return QStringLiteral("🅣");
    return QStringLiteral("🎬");
}

// Has to cover everything paintClip and paintTransition draw for the clip. If either starts to
// draw further out, widen this too, or old pixels stay behind after a partial repaint.
QRectF clipPaintRect(const ClipGeometry& clip, double scrollX, double scrollY) {
    QRectF r = clip.box.adjusted(-KEY_HANDLE, -3, KEY_HANDLE, 3);
    if (clip.transition)
        r = r.united(clip.transition->box.adjusted(-TRANSITION_EDGE_W, 0, TRANSITION_EDGE_W, 0));
    return r.translated(-scrollX, -scrollY);
}

void paintLanes(QPainter& p, const TimelineLayout& layout, const LanePaintState& s,
                const QRectF& exposed) {
    p.save();
    p.setClipRect(exposed);
    p.fillRect(exposed, theme::BG.toQColor());
    paintRowStrips(p, layout, s, exposed);
    paintRange(p, layout, s);

    // The layout is queried in content coordinates, so the exposed area is moved by the scroll the
    // other way.
    const QRectF content = exposed.translated(s.scrollX, s.scrollY);
    const std::vector<ClipGeometry> clips = layout.visibleClips(content);
    // begin and end mark the current row's run in clips, which needs the list grouped by ascending
    // row. For clips in rows 0, 0 and 2, row 0 takes the first two, row 1 an empty run and row 2
    // the third.
    std::size_t begin = 0;
    for (std::size_t r = 0; r < layout.rows().size(); ++r) {
        const LayoutRow& row = layout.rows()[r];
        const double top = row.top - s.scrollY;
        const bool rowShown = top <= exposed.bottom() && top + row.height >= exposed.top();
        std::size_t end = begin;
        while (end < clips.size() && clips[end].row == r) ++end;
        if (rowShown) {
            paintDropGhost(p, layout, s, row);
            paintGap(p, layout, s, row);
            for (std::size_t i = begin; i < end; ++i) paintClip(p, layout, s, clips[i]);
            for (std::size_t i = begin; i < end; ++i) paintTransition(p, s, clips[i]);
        }
        // Advances for hidden rows too; otherwise their clips would block the runs of all rows
        // after them.
        begin = end;
    }

    if (s.marquee) {
        const QRectF m = s.marquee->translated(-s.scrollX, -s.scrollY);
        p.setPen(QPen(theme::ACCENT.toQColor(), 1));
        p.setBrush(theme::ACCENT.toQColor(0.12));
        p.drawRect(m.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (!layout.rows().empty()) {
        // Rounded down to a whole pixel for a sharp line. LanesView::movePlayhead uses the same
        // rounding to find the column to repaint, so change both together.
        const double x = std::floor(layout.frameX(s.playheadFrame) - s.scrollX);
        // The line stops at the end of the rows: with a view 400 high, content of 300 and scrollY
        // 50 it is 250 long.
        p.fillRect(QRectF(x, 0, 1, std::min(s.viewHeight, layout.contentHeight() - s.scrollY)),
                   theme::RED.toQColor());
    }
    p.restore();
}

}  // namespace reelmint
