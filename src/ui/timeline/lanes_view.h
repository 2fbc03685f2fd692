// The lanes of the timeline panel: one custom-painted viewport of a scroll area that keeps
// its own scroll position, so no widget is ever as wide as the content (12 h at 400 px/s is
// wider than Qt lets a widget be). The ruler sits above the viewport, the track strips'
// buttons are real widgets placed at the right end of each row, and every painted item a
// user can press (clips, trim strips, fade knobs, volume keys, keyframe marks, transition
// edges) is an accessible child of the viewport with its rectangle.
#pragma once

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/timeline/lane_painter.h"
#include "ui/timeline/timeline_layout.h"

class QLabel;

namespace reelmint {

class Ruler;

// One painted item as screen readers and tests see it.
struct PaintedItem {
    QString key;  // stable while the item stays on screen
    QString name;
    QAccessible::Role role = QAccessible::Button;
    QRectF rect;  // viewport coordinates
    QString tip;
    std::optional<double> value;
};

// The viewport: the drop zone of kind "track". Its accessible children are the track
// strips' widgets followed by the painted items of the clips on screen.
class LanesViewport final : public QWidget {
    Q_OBJECT
public:
    explicit LanesViewport(QWidget* parent = nullptr);
    ~LanesViewport() override;

    // The painted items, built on demand from `build` after invalidateItems().
    void setItemSource(std::function<std::vector<PaintedItem>()> build);
    void invalidateItems();
    const std::vector<PaintedItem>& items();
    const PaintedItem* item(const QString& key);
    // The accessible interface of the item at `index` of items(), made once per key.
    QAccessibleInterface* itemInterface(std::size_t index);

private:
    std::function<std::vector<PaintedItem>()> build_;
    std::vector<PaintedItem> items_;
    bool stale_ = true;
    std::map<QString, QAccessible::Id> ids_;
};

class LanesView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    LanesView(TimelineLayout& layout, QWidget* parent = nullptr);

    LanesViewport* lanes() const { return viewport_; }
    Ruler* ruler() const { return ruler_; }
    QLabel* emptyLabel() const { return empty_; }
    LanePaintState& paintState() { return state_; }

    double scrollX() const { return state_.scrollX; }
    double scrollY() const { return state_.scrollY; }
    void setScrollX(double x);
    void setScrollY(double y);

    // The layout changed its size (tracks, zoom, heights): ranges, strips and a full repaint.
    void relayout();
    // Repaints these view rectangles only.
    void repaintRects(const std::vector<QRectF>& rects);
    // The playhead moved between these frames.
    void movePlayhead(double fromFrame, double toFrame);

    // The strip widgets in display order, placed at the right end of each row.
    void setStrips(std::vector<QWidget*> strips);

    // Content coordinates of a viewport point, and back.
    QPointF toContent(QPointF p) const { return p + QPointF(state_.scrollX, state_.scrollY); }
    QRectF toView(const QRectF& r) const { return r.translated(-state_.scrollX, -state_.scrollY); }

    // The visible part of the content.
    QRectF visibleContent() const;

    // Sees every viewport event first (pointer, tooltip, leave); true consumes it.
    void setEventHook(std::function<bool(QEvent*)> hook) { hook_ = std::move(hook); }

Q_SIGNALS:
    void scrolled();

protected:
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void placeChildren();
    void syncRanges();
    std::vector<PaintedItem> buildItems() const;

    TimelineLayout& layout_;
    LanePaintState state_;
    LanesViewport* viewport_ = nullptr;
    Ruler* ruler_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<QPointer<QWidget>> strips_;
    std::function<bool(QEvent*)> hook_;
};

}  // namespace reelmint
