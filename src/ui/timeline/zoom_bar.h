// The horizontal navigator under the timeline: a thumb showing the visible part of the
// whole, whose body pans and whose end handles ("zoom start", "zoom end") resize. Every
// move of a drag works from the view captured at the press, so the thumb never drifts from
// under the pointer while the lanes re-lay out.
#pragma once

#include <QWidget>
#include <optional>

#include "timeline/view/view_math.h"

namespace reelmint {

class ZoomBar final : public QWidget {
    Q_OBJECT
public:
    explicit ZoomBar(QWidget* parent = nullptr);

    // The view the thumb shows.
    void setView(const ZoomView& view);
    const ZoomView& view() const { return view_; }
    ZoomThumb thumb() const { return zoomThumb(view_); }

    // The thumb and its handles in widget coordinates.
    QRectF thumbRect() const;
    QWidget* startHandle() const { return start_; }
    QWidget* endHandle() const { return end_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // A pan asks for this scroll position.
    void panRequested(double scrollLeft);
    // A resize asks for this zoom, then this scroll position once laid out at it.
    void resizeRequested(double zoom, double scrollLeft);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Drag {
        std::optional<ZoomEdge> edge;  // none: a pan
        double pressX = 0;             // global
        double barLeft = 0;            // global
        double barWidth = 1;
        double thumbLeft = 0;
        ZoomView view;
    };
    void begin(std::optional<ZoomEdge> edge, double globalX);
    void follow(double globalX);
    void placeHandles();

    ZoomView view_;
    std::optional<Drag> drag_;
    QWidget* start_ = nullptr;
    QWidget* end_ = nullptr;
};

}  // namespace reelmint
