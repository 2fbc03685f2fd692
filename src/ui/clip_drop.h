// A library item released over a timeline lane: the file tree sends this event to the
// widget of the "track" drop zone under the release point; the lane places the item.
#pragma once

#include <QEvent>
#include <QPoint>
#include <string>
#include <string_view>

class QWidget;

namespace reelmint {

class ClipDropEvent : public QEvent {
public:
    ClipDropEvent(std::string ref, QPoint point);
    static QEvent::Type eventType();

    const std::string& ref() const { return ref_; }
    // The release point in the receiving widget's coordinates.
    QPoint point() const { return point_; }

private:
    std::string ref_;
    QPoint point_;
};

// `widget` or its nearest ancestor whose `tovelDrop` property is `zone` (any zone when
// empty); null when none is.
QWidget* dropZoneOf(QWidget* widget, std::string_view zone = {});

}  // namespace reelmint
