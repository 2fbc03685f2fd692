// The modal shell of every small dialog: a 50 % black scrim over the whole host (normally
// the main window) centring a box (380 px unless told otherwise) with the title and the dialog's
// content.
//
// It is a child widget of its host, not a native dialog, so it never blocks the event
// loop and Escape reaches every open overlay: an Escape pressed anywhere in the host's
// window calls the close handler of each open overlay there, unless one was told to
// refuse Escape. A press on the scrim calls the handler too, unless told not to; presses
// inside the box do not. The handler decides what closing means (usually hiding or deleting the
// overlay).
#pragma once

#include <QWidget>
#include <functional>

#include "ui/theme.h"

class QFrame;
class QLabel;
class QVBoxLayout;

namespace reelmint {

inline constexpr int OVERLAY_BOX_WIDTH = 380;
inline constexpr double OVERLAY_MAX_WIDTH_FRACTION = 0.92;

struct OverlayOptions {
    double scrimOpacity = 0.5;
    int boxWidth = OVERLAY_BOX_WIDTH;  // at most 92 % of the host's width
    // On one host, an overlay of a higher layer stays above those of a lower one, whichever
    // opened last.
    int layer = 0;
    // A "✕" button (accessible name "Close") at the right of the title that calls the close
    // handler.
    bool closeButton = false;
    // Space between the box's edge and its title and content.
    int boxPadding = theme::SPACE_4;
    // Space the box keeps from every edge of the host.
    int boxMargin = 0;
    // The title's pixel size (semibold).
    int titleSize = theme::TEXT_BODY;
    // Whether a press on the scrim calls the close handler; a dialog whose content must not
    // be lost to a stray click turns it off (Escape still reaches the handler).
    bool scrimCloses = true;
};

class Overlay : public QWidget {
    Q_OBJECT
public:
    using CloseHandler = std::function<void()>;

    // Covers `host` and follows its size, above the host's other children. It is open from
    // construction (once the host is shown); hide or delete it to close it.
    Overlay(QWidget* host, const QString& title, CloseHandler onClose, OverlayOptions options = {});
    ~Overlay() override;

    QString title() const;
    // Also the accessible name, unless the caller names the overlay itself afterwards.
    void setTitle(const QString& title);
    int layer() const { return options_.layer; }
    // A modal step (a save in progress, a required choice) may refuse Escape; the scrim
    // still calls the handler, which may ignore it.
    void setClosesOnEscape(bool closes) { closesOnEscape_ = closes; }
    bool closesOnEscape() const { return closesOnEscape_; }

    // The centred box, and the column under the title where the content goes.
    QFrame* box() const { return box_; }
    QVBoxLayout* contentLayout() const { return content_; }
    void addWidget(QWidget* widget);

    // Calls the close handler, as Escape and the scrim do.
    void requestClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitBox();
    void keepHigherLayersAbove();

    CloseHandler onClose_;
    OverlayOptions options_;
    bool closesOnEscape_ = true;
    QFrame* box_ = nullptr;
    QLabel* title_ = nullptr;
    QVBoxLayout* content_ = nullptr;
};

}  // namespace reelmint
