// The in-app drag (a library item onto a timeline lane), built on plain mouse events. The
// platform's drag and drop is left alone: the OS file-drop router owns it.
//
// A press starts a pending drag; it arms only once the pointer has moved 5 px in either
// direction, so an ordinary click still selects. While armed a ghost label follows the
// pointer without ever being the widget under it, and listeners hear the payload and the
// pointer position. The release hands the widget under the pointer to the drop handler.
// Drag state is application-wide: one drag at a time.
#pragma once

#include <QPoint>
#include <functional>
#include <optional>
#include <string>

#include "lib/subscription.h"

class QMouseEvent;
class QWidget;

namespace reelmint {

inline constexpr int THRESHOLD_PX = 5;
inline constexpr int DRAG_GHOST_OFFSET_PX = 12;
inline constexpr int DRAG_GHOST_MAX_WIDTH = 220;

struct DragPayload {
    std::string ref;   // a library reference: a media id or a project-relative path
    std::string name;  // shown on the ghost
    bool operator==(const DragPayload&) const = default;
};

struct DragPoint {
    DragPayload payload;
    QPoint globalPos;
};

// Called at the release of an armed drag with the widget under the pointer (or none) and
// the release point in global coordinates.
using DropHandler = std::function<void(QWidget* target, QPoint globalPos)>;

// Call from `source`'s mouse-press handler. Only a left-button press starts anything; a
// new press replaces a drag still in progress.
void beginDrag(QWidget* source, const QMouseEvent& press, DragPayload payload, DropHandler onDrop);

// The armed drag's payload, if any.
std::optional<DragPayload> activeDrag();

// Hears the payload when a drag arms and nullopt when it ends.
[[nodiscard]] Subscription onDragChange(std::function<void(const std::optional<DragPayload>&)> fn);

// Hears every pointer move of an armed drag, and nullopt when it ends.
[[nodiscard]] Subscription onDragPoint(std::function<void(const std::optional<DragPoint>&)> fn);

// The ghost of the armed drag (tests and screenshots look at it).
QWidget* dragGhost();

}  // namespace reelmint
