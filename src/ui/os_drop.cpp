/*
 * Catches file drags with an application-wide event filter, finds the drop zone under the pointer
 * and emits JSON on the event hub; onOsDrop and onOsDragOver turn that JSON back into structs for
 * subscribers. The zone's widget cannot travel in JSON, so it passes through a static pointer set
 * just for the duration of the emit. Leaving the window is reported one event loop turn late, so
 * that crossing from one child widget to another does not look like an exit.
 */
#include "ui/os_drop.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "lib/events.h"
#include "ui/clip_drop.h"

namespace reelmint {

namespace {

// The zone of the drop being delivered: the hub carries JSON, the widget goes beside it.
QPointer<QWidget>& deliveringElement() {
    static QPointer<QWidget> element;
    return element;
}

class OsDropRouter : public QObject {
public:
    // Filtering on the application rather than the window lets the router see drags delivered to
    // any child widget.
    explicit OsDropRouter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                // Enter and move events derive from QDropEvent, so one cast serves all three.
                return routePositioned(watched, static_cast<QDropEvent*>(event));
            case QEvent::DragLeave:
                if (taking_ && inWindow(watched)) leaveLater();
                return false;
            default:
                return false;
        }
    }

private:
    bool inWindow(QObject* watched) const {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Once the window is destroyed window_ is null, and the router ignores everything.
        return window_ && widget && widget->window() == window_;
    }

    bool routePositioned(QObject* watched, QDropEvent* event) {
        if (!inWindow(watched) || !event->mimeData()) return false;
        std::vector<std::string> paths = localDropPaths(*event->mimeData());
        // Returning false lets a drag without local files go on to the widgets as usual.
        if (paths.empty()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // Event positions are relative to the watched widget, while the hit test and the reports
        // use window coordinates.
        const QPoint point = widget->mapTo(window_.data(), event->position().toPoint());
        const DropZone zone = osDropZoneAt(window_, point);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (event->type() == QEvent::Drop) {
            // Clearing this also silences a leave report still waiting in the timer.
            taking_ = false;
            Json detail = {
                {"paths", paths}, {"target", zone.target}, {"x", point.x()}, {"y", point.y()}};
            // The earlier value is restored after the emit, so a drop emitted from within a
            // handler does not disturb the outer delivery.
            const QPointer<QWidget> previous = std::exchange(deliveringElement(), zone.element);
            EventHub::instance().emit(EVENT_OS_DROP, detail);
            deliveringElement() = previous;
            return true;
        }
        // A leave followed by an enter in the same turn is the pointer crossing children.
        taking_ = true;
        // Counts moves as well as enters, since either proves that the drag is still over the
        // window.
        ++enters_;
        EventHub::instance().emit(
            EVENT_OS_DRAG_OVER, Json{{"target", zone.target}, {"x", point.x()}, {"y", point.y()}});
        return true;
    }

    void leaveLater() {
        // If a leave arrives with enters_ at 7 and another hover makes it 8 before the timer
        // fires, the report is dropped. If it is still 7, the drag has really left and a report
        // without detail goes out.
        const int seen = enters_;
        QPointer<OsDropRouter> self(this);
        QTimer::singleShot(0, this, [self, seen] {
            if (!self || self->enters_ != seen || !self->taking_) return;
            self->taking_ = false;
            EventHub::instance().emit(EVENT_OS_DRAG_OVER);
        });
    }

    QPointer<QWidget> window_;
    bool taking_ = false;  // a file drag is over the window
    int enters_ = 0;       // hover reports so far
};

}  // namespace

std::vector<std::string> localDropPaths(const QMimeData& data) {
    std::vector<std::string> paths;
    if (!data.hasUrls()) return paths;
    for (const QUrl& url : data.urls()) {
        // Unsuitable links are skipped one by one, so a mixed drag still yields its local files.
        if (url.scheme() != QLatin1String("file")) continue;
        if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) continue;
        const QString path = url.path(QUrl::FullyDecoded);
        if (path.startsWith(QLatin1Char('/'))) paths.push_back(path.toStdString());
    }
    return paths;
}

DropZone osDropZoneAt(QWidget* window, QPoint point) {
    if (!window) return {};
    QWidget* widget = window->childAt(point);
    // childAt gives null over the window's own background, so the search then starts at the window
    // itself.
    QWidget* zone = dropZoneOf(widget ? widget : window);
    if (!zone) return {};
    return DropZone{zone->property(TOVEL_DROP_PROPERTY).toString().toStdString(), zone};
}

Subscription startOsDropRouter(QWidget* window) {
    QPointer<OsDropRouter> router(new OsDropRouter(window));
    // The router has no parent, so the subscription owns it. Deleting it also removes the event
    // filter.
    return Subscription([router] { delete router.data(); });
}

Subscription onOsDrop(std::string target, std::function<void(const OsDrop&)> fn) {
    return EventHub::instance().on(
        EVENT_OS_DROP, [target = std::move(target), fn = std::move(fn)](const Json& detail) {
            // The match is exact, so a subscriber with target "" receives the drops that land over
            // no zone.
            if (!detail.is_object() || detail.value("target", Json()) != target) return;
            OsDrop drop;
            drop.target = target;
            // Read during the emit, the one time this pointer belongs to the drop being handled.
            drop.element = deliveringElement();
            if (const auto found = detail.find("paths"); found != detail.end() && found->is_array())
                for (const Json& path : *found)
                    if (path.is_string()) drop.paths.push_back(path.get<std::string>());
            drop.x = detail.value("x", 0);
            drop.y = detail.value("y", 0);
            fn(drop);
        });
}

Subscription onOsDragOver(std::function<void(const std::optional<OsDragOver>&)> fn) {
    return EventHub::instance().on(EVENT_OS_DRAG_OVER, [fn = std::move(fn)](const Json& detail) {
        const auto target = detail.is_object() ? detail.find("target") : detail.end();
        // A report without a string target is how the router signals that the drag has left.
        if (!detail.is_object() || target == detail.end() || !target->is_string()) {
            fn(std::nullopt);
            return;
        }
        fn(OsDragOver{target->get<std::string>(), detail.value("x", 0), detail.value("y", 0)});
    });
}

}  // namespace reelmint
