/*
 * Gives the drop event its runtime-registered type and finds a widget's drop zone by climbing
 * through its parents.
 */
#include "ui/clip_drop.h"

#include <QWidget>

#include "lib/os_drop.h"

namespace reelmint {

ClipDropEvent::ClipDropEvent(std::string ref, QPoint point)
    : QEvent(eventType()), ref_(std::move(ref)), point_(point) {}

QEvent::Type ClipDropEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QWidget* dropZoneOf(QWidget* widget, std::string_view zone) {
    for (QWidget* at = widget; at; at = at->parentWidget()) {
        const QString name = at->property(TOVEL_DROP_PROPERTY).toString();
        if (!name.isEmpty() && (zone.empty() || name.toStdString() == zone)) return at;
        // The climb ends at the window, so a dialog never resolves to a zone of the window that
        // owns it.
        if (at->isWindow()) break;
    }
    return nullptr;
}

}  // namespace reelmint
