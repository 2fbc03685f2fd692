// The ruler over the lanes: seconds marks, the selected range and the playhead (a red line
// with a dot on top). Screen readers hear it as the slider "timeline scrubber" whose value
// is the playhead in whole seconds. Its pointer input goes to the panel.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "timeline/read/editor_context.h"

namespace reelmint {

class Ruler final : public QWidget {
    Q_OBJECT
public:
    using MouseHandler = std::function<void(QMouseEvent&)>;

    explicit Ruler(QWidget* parent = nullptr);

    // What it shows; repaints only what changed.
    void setScale(double fps, double zoom, double scrollX);
    void setPlayhead(double seconds);
    void setRange(std::optional<FrameRange> range);
    void setGrabbing(bool grabbing);
    double playhead() const { return playhead_; }
    double playheadX() const;  // widget x

    // Presses, moves and releases (the panel's gestures).
    void setMouseHandler(MouseHandler handler) { onMouse_ = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect playheadRect(double seconds) const;

    double fps_ = 30;
    double zoom_ = 40;
    double scrollX_ = 0;
    double playhead_ = 0;
    std::optional<FrameRange> range_;
    MouseHandler onMouse_;
};

}  // namespace reelmint
