/*
 * Runs the drag as a small state machine behind free functions that share one tracker. beginDrag()
 * records the press and installs an event filter on the application; a move past the threshold
 * arms the drag, creates the ghost and tells the listeners. The release or a deactivation removes
 * the filter and clears the state. pending_ means that the filter is installed and active_ that
 * the drag has armed, so both hold during an armed drag.
 */
#include "ui/drag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <cstdlib>
#include <exception>
#include <utility>

#include "lib/async.h"
#include "lib/listeners.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

// The label under the pointer's lower right: it never takes the pointer, so hit-testing
// finds the drop zone beneath it.
class DragGhost : public QWidget {
public:
    DragGhost(QWidget* window, const QString& name) : QWidget(window) {
        setObjectName(QStringLiteral("dragGhost"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setFont(theme::uiFont(theme::TEXT_CAPTION));
        const QFontMetrics fm = fontMetrics();
        // Padding and the one-pixel border on both sides: 2 * (6 + 1) = 14 px, which leaves the
        // text at most 220 - 14 = 206 px.
        const int chrome = 2 * (PAD_X + 1);
        text_ = fm.elidedText(name, Qt::ElideRight, DRAG_GHOST_MAX_WIDTH - chrome);
        setAccessibleName(name);
        resize(fm.horizontalAdvance(text_) + chrome, fm.height() + 2 * (PAD_Y + 1));
    }

    QString shownText() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x44, 0x44, 0x44), 1));
        p.setBrush(theme::GREY_900.toQColor(0.95));
        // Half a pixel inwards centres the 1 px pen on the edge pixels, so the border is sharp and
        // not clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme::RADIUS_SMALL,
                          theme::RADIUS_SMALL);
        p.setPen(theme::GREY_200.toQColor());
        p.drawText(rect().adjusted(PAD_X + 1, 0, -(PAD_X + 1), 0), Qt::AlignVCenter, text_);
    }

private:
    static constexpr int PAD_X = 6;
    static constexpr int PAD_Y = 2;
    QString text_;
};

// The one drag in progress: a pending press until it arms, then the armed drag. It
// watches the whole application's mouse events while a press is pending or armed, since
// the widget that took the press may not be the one under the pointer.
class DragTracker : public QObject {
public:
    // Lives to the end of the process, so subscriptions never outlive it.
    static DragTracker& instance() {
        static DragTracker tracker;
        return tracker;
    }

    void begin(QWidget* source, QPoint pressGlobal, DragPayload payload, DropHandler onDrop) {
        // Ends an earlier drag first, so its listeners hear nullopt before its payload and handler
        // are overwritten.
        cancel();
        window_ = source->window();
        pressGlobal_ = pressGlobal;
        payload_ = std::move(payload);
        onDrop_ = std::move(onDrop);
        pending_ = true;
        lastSeen_ = {};
        qApp->installEventFilter(this);
    }

    const std::optional<DragPayload>& active() const { return active_; }
    QWidget* ghost() const { return ghost_; }

    Listeners<const std::optional<DragPayload>&> changeListeners;
    Listeners<const std::optional<DragPoint>&> pointListeners;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseMove:
                if (isNew(*static_cast<QMouseEvent*>(event)))
                    moved(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
                break;
            case QEvent::MouseButtonRelease: {
                auto* release = static_cast<QMouseEvent*>(event);
                if (release->button() == Qt::LeftButton && isNew(*release))
                    released(release->globalPosition().toPoint());
                break;
            }
            case QEvent::ApplicationDeactivate:
                // The pointer is gone to another application: nothing will come back.
                cancel();
                break;
            default:
                break;
        }
        // The filter only watches: false lets the event go on to its receiver.
        return false;
    }

private:
    DragTracker() = default;

    // A mouse event reaches the filter once per widget it passes (window, then the widget
    // and its parents); each physical event counts once.
    bool isNew(const QMouseEvent& e) {
        const Seen seen{e.type(), e.timestamp(), e.globalPosition()};
        if (lastSeen_ && *lastSeen_ == seen) return false;
        lastSeen_ = seen;
        return true;
    }

    void moved(QPoint global) {
        if (!pending_) return;
        if (!active_) {
            const QPoint d = global - pressGlobal_;
            // Each axis is tested alone: an offset of (4, 4) keeps waiting, (5, 0) arms.
            if (std::abs(d.x()) < THRESHOLD_PX && std::abs(d.y()) < THRESHOLD_PX) return;
            active_ = payload_;
            // The window may have been destroyed since the press; the drag then arms without a
            // ghost.
            if (window_) {
                ghost_ = new DragGhost(window_, QString::fromStdString(payload_.name));
                ghost_->show();
                ghost_->raise();
            }
            changeListeners.notify(active_);
        }
        // The ghost is a child of the window and dies with it, so a live ghost means window_ can
        // be used.
        if (ghost_)
            ghost_->move(window_->mapFromGlobal(
                global + QPoint(DRAG_GHOST_OFFSET_PX, DRAG_GHOST_OFFSET_PX)));
        pointListeners.notify(DragPoint{payload_, global});
    }

    // The order matters: whether the drag was armed is read before tearDown() clears it, and the
    // handler is moved out before tearDown() empties onDrop_. The handler runs last, when the
    // tracker is idle again, so it may itself begin a new drag.
    void released(QPoint global) {
        const bool armed = active_.has_value();
        stopWatching();
        if (!armed) return;  // a click
        QWidget* target = QApplication::widgetAt(global);
        DropHandler onDrop = std::move(onDrop_);
        tearDown();
        if (!onDrop) return;
        // An exception must not pass through Qt's event dispatch, so it is reported here.
        try {
            onDrop(target, global);
        } catch (...) {
            reportUnhandledException(std::current_exception());
        }
    }

    void cancel() {
        stopWatching();
        tearDown();
    }

    void stopWatching() {
        if (pending_) qApp->removeEventFilter(this);
        pending_ = false;
    }

    // Listeners are told only if the drag had armed, so a plain click goes unnoticed. active_ is
    // cleared before they run, so activeDrag() agrees with the nullopt they receive.
    void tearDown() {
        onDrop_ = {};
        const bool wasArmed = active_.has_value();
        delete ghost_.data();
        active_.reset();
        if (!wasArmed) return;
        changeListeners.notify(std::nullopt);
        pointListeners.notify(std::nullopt);
    }

    // The type is part of the identity, so a release at the place and time of the last move still
    // counts.
    struct Seen {
        QEvent::Type type;
        quint64 timestamp;
        QPointF global;
        bool operator==(const Seen&) const = default;
    };

    QPointer<QWidget> window_;
    QPoint pressGlobal_;
    DragPayload payload_;
    DropHandler onDrop_;
    bool pending_ = false;
    std::optional<DragPayload> active_;
    QPointer<QWidget> ghost_;
    std::optional<Seen> lastSeen_;
};

}  // namespace

void beginDrag(QWidget* source, const QMouseEvent& press, DragPayload payload, DropHandler onDrop) {
    if (!source || press.button() != Qt::LeftButton) return;
    DragTracker::instance().begin(source, press.globalPosition().toPoint(), std::move(payload),
                                  std::move(onDrop));
}

std::optional<DragPayload> activeDrag() {
    return DragTracker::instance().active();
}

Subscription onDragChange(std::function<void(const std::optional<DragPayload>&)> fn) {
    return DragTracker::instance().changeListeners.add(std::move(fn));
}

Subscription onDragPoint(std::function<void(const std::optional<DragPoint>&)> fn) {
    return DragTracker::instance().pointListeners.add(std::move(fn));
}

QWidget* dragGhost() {
    return DragTracker::instance().ghost();
}

}  // namespace reelmint
