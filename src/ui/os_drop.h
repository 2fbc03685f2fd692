// The window's router of files dragged in from the desktop. Every drag that carries local
// files is taken before any widget sees it (so a text field never inserts the path), its
// point is hit-tested against the drop zones (widgets whose `tovelDrop` property names
// "library", "track" or "chat"), and it is raised on the event hub: "tovel:os-drag-over"
// {target, x, y} while it hovers (no detail once it leaves the window) and "tovel:os-drop"
// {paths, target, x, y} at the release. Points are the window's own logical pixels.
// Other drags (text, web links, files on another host) pass untouched.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/os_drop.h"
#include "lib/subscription.h"

class QMimeData;

namespace reelmint {

struct OsDrop {
    std::vector<std::string> paths;  // absolute
    std::string target;              // "" over no zone
    QPointer<QWidget> element;       // the zone's widget, or none
    int x = 0;
    int y = 0;
};

struct OsDragOver {
    std::string target;
    int x = 0;
    int y = 0;
};

// The absolute local paths of a drag's links: scheme "file" with no host or "localhost";
// anything else (http, file://host/) is not a path here.
std::vector<std::string> localDropPaths(const QMimeData& data);

// The zone at `point` of `window` (in its coordinates): the widget there or its nearest
// ancestor with the `tovelDrop` property. Target "" and no element when there is none.
struct DropZone {
    std::string target;
    QPointer<QWidget> element;
};
DropZone osDropZoneAt(QWidget* window, QPoint point);

// Routes the drags of `window` until the subscription ends.
[[nodiscard]] Subscription startOsDropRouter(QWidget* window);

// `fn` gets every routed drop aimed at `target`, with the zone's widget.
[[nodiscard]] Subscription onOsDrop(std::string target, std::function<void(const OsDrop&)> fn);
// `fn` gets every hover report, or nothing once the drag left the window.
[[nodiscard]] Subscription onOsDragOver(std::function<void(const std::optional<OsDragOver>&)> fn);

}  // namespace reelmint
