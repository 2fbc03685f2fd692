/*
 * Hosts the painted lanes in a scroll area and presents what is painted to accessibility readers
 * as child items. The scroll bars hold the position; it is copied into state_, which both painting
 * and item building read. After a layout change relayout has to run: it syncs the ranges, places
 * the ruler and strips, marks the item list stale and asks for a repaint. The list is rebuilt at
 * the next read, and string keys tie its entries to interfaces, so an item that stays on screen
 * keeps its accessible id.
 */
#include "ui/timeline/lanes_view.h"

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/numbers.h"
#include "timeline/view/view_math.h"
#include "ui/theme.h"
#include "ui/timeline/ruler.h"

namespace reelmint {

namespace {

// One painted item, found again by its key each time a reader asks, so a stale interface
// answers "gone" rather than a rectangle of something else.
class PaintedItemAccessible final : public QAccessibleInterface, public QAccessibleValueInterface {
public:
    // Holds the key and not a pointer to the item, because a rebuild replaces the whole list.
    PaintedItemAccessible(LanesViewport* view, QString key) : view_(view), key_(std::move(key)) {}

    bool isValid() const override { return view_ && view_->item(key_); }
    // A painted item has no QObject behind it; readers reach the widget tree through parent() and
    // window().
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return view_ && view_->window() ? view_->window()->windowHandle() : nullptr;
    }
    // Asking Qt for the view's interface leads to the LanesAccessible that the factory below
    // makes, so both directions of the tree agree.
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const PaintedItem* item = current();
        if (!item) return {};
        switch (t) {
            case QAccessible::Name:
                return item->name;
            case QAccessible::Description:
                return item->tip;
            case QAccessible::Value:
                return item->value ? QString::fromStdString(formatNumber(*item->value)) : QString();
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    // The item's rectangle is in viewport coordinates and readers want screen ones. Rounding goes
    // outward: an 8 by 8 rectangle at (10.4, 5.2) becomes 9 by 9 at (10, 5).
    QRect rect() const override {
        const PaintedItem* item = current();
        if (!item) return {};
        const QRect local = item->rect.toAlignedRect();
        return QRect(view_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override {
        const PaintedItem* item = current();
        return item ? item->role : QAccessible::NoRole;
    }
    // An item that is gone is reported as invisible; no other state is set.
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!current()) s.invisible = true;
        return s;
    }
    // Offered just for items with a value, so buttons do not look like sliders. The cast matters:
    // the value interface is the second base and has another address than this, which a plain void
    // pointer would lose.
    void* interface_cast(QAccessible::InterfaceType type) override {
        const PaintedItem* item = current();
        if (type == QAccessible::ValueInterface && item && item->value)
            return static_cast<QAccessibleValueInterface*>(this);
        return nullptr;
    }
    QVariant currentValue() const override {
        const PaintedItem* item = current();
        return item && item->value ? QVariant(*item->value) : QVariant();
    }
    // Readers can see a value but not set it, so the call is ignored. The upper bound and the step
    // are left unknown as invalid variants.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return {}; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return {}; }

private:
    // The result points into the view's list and holds until the next rebuild, so each method
    // fetches it afresh and none stores it.
    const PaintedItem* current() const { return view_ ? view_->item(key_) : nullptr; }

    // Becomes null when the view is destroyed, which is why it is tested before use.
    QPointer<LanesViewport> view_;
    QString key_;
};

// The viewport's children: its widgets (the strips' buttons live in the strips), then the
// painted items.
class LanesAccessible final : public QAccessibleWidget {
public:
    explicit LanesAccessible(LanesViewport* view)
        : QAccessibleWidget(view, QAccessible::Pane), view_(view) {}

    // Indexes run through the child widgets first and the painted items after them. With 3 widgets
    // and 5 items, index 4 is item 1.
    int childCount() const override {
        return QAccessibleWidget::childCount() + static_cast<int>(view_->items().size());
    }
    QAccessibleInterface* child(int index) const override {
        const int widgets = QAccessibleWidget::childCount();
        if (index < widgets) return QAccessibleWidget::child(index);
        const auto i = static_cast<std::size_t>(index - widgets);
        return i < view_->items().size() ? view_->itemInterface(i) : nullptr;
    }
    // Painted items are found by comparing pointers, which works because itemInterface returns the
    // registered interface again for the same key. Walking them creates interfaces not yet made.
    // Widgets are left to the base class.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int widgets = QAccessibleWidget::childCount();
        for (int i = 0; i < childCount(); ++i)
            if (i >= widgets && this->child(i) == child) return i;
        return QAccessibleWidget::indexOfChild(child);
    }
    // Child widgets lie above the painting, so they are asked first. The point comes in screen
    // coordinates and is mapped to the viewport for the item test.
    QAccessibleInterface* childAt(int x, int y) const override {
        if (QAccessibleInterface* w = QAccessibleWidget::childAt(x, y)) return w;
        const QPoint p = view_->mapFromGlobal(QPoint(x, y));
        const auto& items = view_->items();
        // The last drawn is on top.
        for (std::size_t i = items.size(); i-- > 0;)
            if (items[i].rect.contains(p)) return view_->itemInterface(i);
        return nullptr;
    }

private:
    LanesViewport* view_;
};

// Returning null for other objects lets Qt go on to its other factories.
QAccessibleInterface* lanesAccessible(const QString&, QObject* object) {
    if (auto* view = qobject_cast<LanesViewport*>(object)) return new LanesAccessible(view);
    return nullptr;
}

// Joins the parts with colons: "volume key", clip c1 and extra 2 give "volume key:c1:2", and a
// negative extra is left out. Keys must be unique within a list, since item() returns the first
// match.
QString key(const char* part, const std::string& clipId, double extra = -1) {
    QString k = QString::fromLatin1(part) + QLatin1Char(':') + QString::fromStdString(clipId);
    if (extra >= 0) k += QLatin1Char(':') + QString::number(extra);
    return k;
}

}  // namespace

LanesViewport::LanesViewport(QWidget* parent) : QWidget(parent) {
    // The static makes the factory install once, however many viewports are created.
    static const bool installed = [] {
        QAccessible::installFactory(&lanesAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("timelineLanes"));
    setAccessibleName(QStringLiteral("timeline lanes"));
    setProperty("tovelDrop", QStringLiteral("track"));
    // Without tracking, moves arrive only while a button is down, and hovering would go unnoticed.
    setMouseTracking(true);
    // Qt no longer clears the background, so the paint must cover every exposed pixel; paintLanes
    // does so with its first fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LanesViewport::~LanesViewport() {
    // The interfaces are registered with Qt's accessibility cache, not owned by this widget, so
    // they are removed by id.
    for (const auto& [k, id] : ids_) QAccessible::deleteAccessibleInterface(id);
}

void LanesViewport::setItemSource(std::function<std::vector<PaintedItem>()> build) {
    build_ = std::move(build);
    invalidateItems();
}

// Only sets a flag, so many changes in a row cost one rebuild, and none if nobody reads the list.
void LanesViewport::invalidateItems() {
    stale_ = true;
}

// The reference, and pointers into it, hold until a later call rebuilds the list. With no builder
// set the last list is returned and stays stale.
const std::vector<PaintedItem>& LanesViewport::items() {
    if (stale_ && build_) {
        items_ = build_();
        stale_ = false;
        // Interfaces of items that left the screen go; the others keep their ids.
        for (auto it = ids_.begin(); it != ids_.end();) {
            // An interface lives on as long as its key is in the new list, even if the item moved
            // or changed its name.
            const bool kept = std::any_of(items_.begin(), items_.end(),
                                          [&](const PaintedItem& i) { return i.key == it->first; });
            if (kept) {
                ++it;
            } else {
                QAccessible::deleteAccessibleInterface(it->second);
                it = ids_.erase(it);
            }
        }
    }
    return items_;
}

// Goes through items(), so a lookup may itself trigger the rebuild.
const PaintedItem* LanesViewport::item(const QString& k) {
    for (const PaintedItem& i : items())
        if (i.key == k) return &i;
    return nullptr;
}

// Creates an interface on first request and registers it under the key. If Qt no longer knows the
// stored id, a new interface is made and the id replaced.
QAccessibleInterface* LanesViewport::itemInterface(std::size_t index) {
    const auto& all = items();
    if (index >= all.size()) return nullptr;
    const QString& k = all[index].key;
    if (const auto it = ids_.find(k); it != ids_.end())
        if (QAccessibleInterface* existing = QAccessible::accessibleInterface(it->second))
            return existing;
    auto* iface = new PaintedItemAccessible(this, k);
    ids_[k] = QAccessible::registerAccessibleInterface(iface);
    return iface;
}

// The layout is held by reference and must outlive the view. The custom viewport is set before the
// empty label is created, because the label is its child.
LanesView::LanesView(TimelineLayout& layout, QWidget* parent)
    : QAbstractScrollArea(parent), layout_(layout) {
    setObjectName(QStringLiteral("timelineScroll"));
    setFrameShape(QFrame::NoFrame);
    viewport_ = new LanesViewport;
    setViewport(viewport_);
    // The scroll bars hold the position; the zoom bar and the wheel move it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Reserves a band above the viewport for the ruler, which is a child of the scroll area and so
    // stays put when the lanes scroll vertically.
    setViewportMargins(0, static_cast<int>(RULER_H), 0, 0);
    ruler_ = new Ruler(this);
    empty_ = new QLabel(QStringLiteral("Empty — no tracks."), viewport_);
    empty_->setObjectName(QStringLiteral("timelineEmpty"));
    empty_->setTextFormat(Qt::PlainText);
    empty_->setFont(theme::uiFont(theme::TEXT_SMALL));
    empty_->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                              .arg(theme::INK_DIM.toQColor().name()));
    empty_->move(12, 10);
    empty_->adjustSize();
    empty_->hide();
    // The builder runs when a stale list is read, not here.
    viewport_->setItemSource([this] { return buildItems(); });
}

QRectF LanesView::visibleContent() const {
    return QRectF(state_.scrollX, state_.scrollY, viewport_->width(), viewport_->height());
}

// Scroll bars hold whole numbers, so 120.6 becomes 121, and they clamp to their range, so
// syncRanges has to have run for the current layout. A real change comes back through
// scrollContentsBy, which updates state_.
void LanesView::setScrollX(double x) {
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(x)));
}

void LanesView::setScrollY(double y) {
    verticalScrollBar()->setValue(static_cast<int>(std::lround(y)));
}

// Each range ends where the content's end meets the viewport's: content 1500.2 wide in a viewport
// of 800 gives ceil to 1501, less 800, so 701. Content that fits gives 0, which disables
// scrolling.
void LanesView::syncRanges() {
    const double w = layout_.timeline() ? layout_.contentWidth() : 0;
    const double h = layout_.contentHeight();
    horizontalScrollBar()->setRange(
        0, std::max(0, static_cast<int>(std::ceil(w)) - viewport_->width()));
    horizontalScrollBar()->setPageStep(viewport_->width());
    verticalScrollBar()->setRange(
        0, std::max(0, static_cast<int>(std::ceil(h)) - viewport_->height()));
    verticalScrollBar()->setPageStep(viewport_->height());
    // Read back after the ranges are set, since a smaller range may have clamped the position.
    state_.scrollX = horizontalScrollBar()->value();
    state_.scrollY = verticalScrollBar()->value();
}

void LanesView::relayout() {
    // Comes first because placing the children reads the scroll position it settles.
    syncRanges();
    // Shown for a timeline without rows, not when there is no timeline at all.
    empty_->setVisible(layout_.timeline() && layout_.rows().empty());
    placeChildren();
    viewport_->invalidateItems();
    viewport_->update();
}

// For changes of look that leave the content's size alone, as ranges and strips are not touched.
// The rectangles are in viewport coordinates, and the extra pixel on each side takes in
// antialiased edges.
void LanesView::repaintRects(const std::vector<QRectF>& rects) {
    for (const QRectF& r : rects)
        if (!r.isEmpty()) viewport_->update(r.toAlignedRect().adjusted(-1, -1, 1, 1));
    viewport_->invalidateItems();
}

// Repaints two narrow columns and not the whole view. fromFrame must be the frame last painted, or
// the old line stays on screen. For x 57.8 the line is at 57 and pixels 56 to 58 are repainted.
void LanesView::movePlayhead(double fromFrame, double toFrame) {
    state_.playheadFrame = toFrame;
    for (const double f : {fromFrame, toFrame}) {
        const double x = std::floor(layout_.frameX(f) - state_.scrollX);
        viewport_->update(QRect(static_cast<int>(x) - 1, 0, 3, viewport_->height()));
    }
}

// A strip belongs to the row with the same index, so the list must follow the layout's row order.
void LanesView::setStrips(std::vector<QWidget*> strips) {
    strips_.assign(strips.begin(), strips.end());
    placeChildren();
}

// Has to run after each change of scroll, size or layout, since the ruler's scale and the strips'
// places depend on all three.
void LanesView::placeChildren() {
    ruler_->setGeometry(0, 0, viewport_->width(), static_cast<int>(RULER_H));
    ruler_->setScale(layout_.fps(), layout_.zoom(), state_.scrollX);
    const auto& rows = layout_.rows();
    for (std::size_t i = 0; i < strips_.size(); ++i) {
        QWidget* strip = strips_[i];
        if (!strip) continue;
        // Strips beyond the last row are hidden, not removed, and show again when the rows return.
        if (i >= rows.size()) {
            strip->hide();
            continue;
        }
        // Sticky at the view's right edge, whatever the horizontal scroll.
        const QSize size = strip->sizeHint();
        strip->setGeometry(viewport_->width() - size.width(),
                           static_cast<int>(rows[i].top - state_.scrollY), size.width(),
                           static_cast<int>(LABEL_H));
        strip->show();
    }
}

// The hook sees each viewport event first. Returning true ends its handling, so a hook that does
// so for a paint or resize event keeps it from the handlers below.
bool LanesView::viewportEvent(QEvent* event) {
    if (hook_ && hook_(event)) return true;
    return QAbstractScrollArea::viewportEvent(event);
}

void LanesView::paintEvent(QPaintEvent* event) {
    // In a scroll area this event belongs to the viewport, so the painter opens on that and not on
    // the view.
    QPainter p(viewport_);
    // Kept current here because the drop ring and the playhead take their extent from these.
    state_.viewWidth = viewport_->width();
    state_.viewHeight = viewport_->height();
    paintLanes(p, layout_, state_, event->rect());
}

void LanesView::resizeEvent(QResizeEvent* event) {
    // The ranges depend on the viewport's size, so they are synced before the children are placed
    // by them.
    QAbstractScrollArea::resizeEvent(event);
    syncRanges();
    placeChildren();
    viewport_->invalidateItems();
}

// The deltas are ignored and the bars read instead. Shifting the old pixels would not do, because
// the row labels stay at the left edge while the lanes move, so the whole viewport is repainted.
void LanesView::scrollContentsBy(int, int) {
    state_.scrollX = horizontalScrollBar()->value();
    state_.scrollY = verticalScrollBar()->value();
    placeChildren();
    viewport_->invalidateItems();
    viewport_->update();
    // Emitted last, so a listener finds the new position and placed children.
    Q_EMIT scrolled();
}

// The order is the stacking order that childAt relies on: a clip comes first and its handles after
// it, so a point on a trim strip finds the strip and not the clip.
std::vector<PaintedItem> LanesView::buildItems() const {
    std::vector<PaintedItem> items;
    if (!layout_.timeline()) return items;
    const QRectF shown(0, 0, viewport_->width(), viewport_->height());
    for (const ClipGeometry& g : layout_.visibleClips(visibleContent())) {
        const std::string& id = g.id();
        const auto add = [&](QString k, QString name, QAccessible::Role role, const QRectF& r,
                             QString tip = {}, std::optional<double> value = std::nullopt) {
            // A clip that is partly in view can have parts outside it, so each part is tested
            // after being moved to view coordinates.
            const QRectF v = toView(r);
            if (!v.intersects(shown)) return;
            items.push_back({std::move(k), std::move(name), role, v, std::move(tip), value});
        };
        const QString label = QString::fromStdString(clipLabel(*g.clip, state_.names));
        add(key("clip", id), label, QAccessible::Button, g.box, label);
        add(key("trim start", id), QStringLiteral("trim start"), QAccessible::Button, g.trimStart);
        add(key("trim end", id), QStringLiteral("trim end"), QAccessible::Button, g.trimEnd);
        // The sliders' values are the fade lengths, and 0 is still a value, so a clip without a
        // fade offers a slider too.
        if (g.knobs) {
            add(key("fade in", id), QStringLiteral("fade in"), QAccessible::Slider, g.fadeInKnob,
                QStringLiteral("Drag right for a fade in"), g.fadeIn);
            add(key("fade out", id), QStringLiteral("fade out"), QAccessible::Slider, g.fadeOutKnob,
                QStringLiteral("Drag left for a fade out"), g.fadeOut);
        }
        // Keyed by position in the list, so removing an earlier volume key passes its item's id on
        // to the next one.
        for (std::size_t k = 0; k < g.volumeKeys.size(); ++k)
            add(key("volume key", id, static_cast<double>(k)), QStringLiteral("volume key"),
                QAccessible::Slider, g.volumeKeys[k].handle, {}, g.volumeKeys[k].v);
        for (const KeyframeMarkGeometry& mark : g.marks) {
            const QString t = QString::fromStdString(formatNumber(mark.t));
            // The key and name use the time within the clip, the tip the timeline frame: with the
            // clip starting at 100 and a mark at 12, the name says 12 and the tip 112. Moving the
            // clip therefore keeps the item's id.
            add(key("keyframe", id, mark.t), QStringLiteral("keyframe at ") + t,
                QAccessible::Button, mark.rect,
                QStringLiteral("Keyframe @ frame ") +
                    QString::fromStdString(formatNumber(g.in + mark.t)));
        }
        if (g.transition) {
            // Both edges share the tip, made of the kind and the length in frames.
            const QString tip = QString::fromStdString(g.transition->kind) + QStringLiteral(" · ") +
                                QString::fromStdString(formatNumber(g.transition->duration)) +
                                QStringLiteral("f — drag either edge");
            add(key("transition resize start", id), QStringLiteral("transition resize start"),
                QAccessible::Button, g.transition->startEdge, tip);
            add(key("transition resize end", id), QStringLiteral("transition resize end"),
                QAccessible::Button, g.transition->endEdge, tip);
        }
    }
    return items;
}

}  // namespace reelmint
