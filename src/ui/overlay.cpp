/*
 * Implements the modal layer used by dialogs: a scrim that covers its host, with a centred box
 * holding a title and content column. The close button, a scrim press and Escape all lead to
 * requestClose, which just calls the owner's handler, so the overlay never hides or deletes
 * itself. Showing and hiding keep a shared list of open overlays up to date, and one
 * application-wide filter reads that list to route Escape. Event filters on the host and the box
 * trigger a new fit when either the available space or the content changes.
 */
#include "ui/overlay.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/theme.h"

namespace reelmint {
namespace {

// Shown overlays, oldest first: Escape closes them in the order they opened.
std::vector<QPointer<Overlay>>& openOverlays() {
    static std::vector<QPointer<Overlay>> overlays;
    return overlays;
}

void forget(Overlay* overlay) {
    auto& list = openOverlays();
    // Entries whose overlay is already gone are swept out at the same time.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const QPointer<Overlay>& o) { return !o || o == overlay; }),
               list.end());
}

// One application-wide filter sees Escape before any widget of the window does, the way a
// window-level key listener would; it takes the key only when an overlay there closes.
class EscapeRouter : public QObject {
public:
    static void ensureInstalled() {
        static EscapeRouter* router = nullptr;
        // Without an application object nothing is recorded, so the next overlay tries again. Once
        // made, the router belongs to qApp.
        if (router || !qApp) return;
        router = new EscapeRouter(qApp);
        qApp->installEventFilter(router);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // Key events also pass through non-widget objects such as the native window; skipping
        // those makes the QWidget cast below valid.
        if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) ||
            !watched->isWidgetType())
            return false;
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;

        QWidget* window = static_cast<QWidget*>(watched)->window();
        // Targets are copied first because a close handler may hide or delete overlays, which
        // changes the shared list during the loop. The QPointers turn null for any that are
        // deleted on the way.
        std::vector<QPointer<Overlay>> targets;
        for (const auto& overlay : openOverlays())
            if (overlay && overlay->isVisible() && overlay->window() == window &&
                overlay->closesOnEscape())
                targets.push_back(overlay);
        if (targets.empty()) return false;

        // Claiming the override keeps a window shortcut on Escape from eating the key.
        event->accept();
        // Qt sends ShortcutOverride ahead of the KeyPress, so acting on the KeyPress alone avoids
        // closing twice for one press. All matching overlays of the window are asked to close, not
        // just the top one.
        if (type == QEvent::KeyPress)
            for (const auto& overlay : targets)
                if (overlay) overlay->requestClose();
        return true;
    }

private:
    using QObject::QObject;
};

// The dialog box: its own presses stay inside it, so they never reach the scrim.
class OverlayBox : public QFrame {
public:
    explicit OverlayBox(QWidget* parent) : QFrame(parent) {
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::EDGE.toQColor(), 1));
        p.setBrush(theme::PANEL.toQColor());
        // The half pixel inset centres the 1 px pen on whole pixels and keeps the border inside
        // the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme::RADIUS_LARGE,
                          theme::RADIUS_LARGE);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

Overlay::Overlay(QWidget* host, const QString& title, CloseHandler onClose, OverlayOptions options)
    : QWidget(host), onClose_(std::move(onClose)), options_(options) {
    Q_ASSERT(host);
    EscapeRouter::ensureInstalled();
    setObjectName(QStringLiteral("overlay"));
    // Keeps mouse events on the scrim from travelling up to the host beneath.
    setAttribute(Qt::WA_NoMousePropagation);
    setAccessibleName(title);

    box_ = new OverlayBox(this);
    box_->setObjectName(QStringLiteral("overlayBox"));
    auto* shadow = new QGraphicsDropShadowEffect(box_);
    shadow->setBlurRadius(48);
    shadow->setOffset(0, 16);
    shadow->setColor(theme::BLACK.toQColor(0.6));
    box_->setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(options_.boxPadding, options_.boxPadding, options_.boxPadding,
                               options_.boxPadding);
    column->setSpacing(theme::SPACE_3);
    title_ = new QLabel(title, box_);
    title_->setObjectName(QStringLiteral("overlayTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setFont(theme::uiFont(options_.titleSize, QFont::DemiBold));
    if (options_.closeButton) {
        auto* row = new QHBoxLayout();
        row->setSpacing(theme::SPACE_2);
        row->addWidget(title_, 1);
        auto* close = new QToolButton(box_);
        close->setObjectName(QStringLiteral("overlayClose"));
        close->setText(QStringLiteral("✕"));
        close->setAccessibleName(QStringLiteral("Close"));
        close->setAutoRaise(true);
        close->setFocusPolicy(Qt::TabFocus);
        connect(close, &QToolButton::clicked, this, &Overlay::requestClose);
        row->addWidget(close, 0, Qt::AlignTop);
        column->addLayout(row);
    } else {
        column->addWidget(title_);
    }
    content_ = new QVBoxLayout();
    content_->setSpacing(theme::SPACE_2);
    column->addLayout(content_);
    // Content is often added after the overlay is visible; the box's layout requests arrive
    // through this filter and lead to a new fit.
    box_->installEventFilter(this);

    host->installEventFilter(this);
    setGeometry(host->rect());
    // Must stay last, because showing runs showEvent, which needs the box and its layout. Over a
    // hidden host the overlay appears when the host does.
    if (host->isVisible()) show();
}

Overlay::~Overlay() {
    forget(this);
}

QString Overlay::title() const {
    return title_->text();
}

void Overlay::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(title);
}

void Overlay::addWidget(QWidget* widget) {
    content_->addWidget(widget);
}

void Overlay::requestClose() {
    // The handler is stored in this object, so one that deletes the overlay must defer it with
    // deleteLater; otherwise it would be destroyed while still running. With no handler, a close
    // request does nothing.
    if (onClose_) onClose_();
}

bool Overlay::eventFilter(QObject* watched, QEvent* event) {
    // The overlay is not in a layout of the host, so it has to copy the host's size itself.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    else if (watched == box_ && event->type() == QEvent::LayoutRequest)
        fitBox();
    return QWidget::eventFilter(watched, event);
}

void Overlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme::BLACK.toQColor(options_.scrimOpacity));
}

void Overlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // The press is consumed even when the scrim does not close, which keeps the host blocked.
    if (options_.scrimCloses) requestClose();
}

void Overlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    raise();
    // raise() has just put this overlay on top of everything, so higher layers must be lifted back
    // over it.
    keepHigherLayersAbove();
    fitBox();
    // Removing any old entry before appending keeps each overlay in the list once and counts a
    // reshown one as the newest.
    forget(this);
    openOverlays().emplace_back(this);
}

void Overlay::hideEvent(QHideEvent* event) {
    forget(this);
    QWidget::hideEvent(event);
}

void Overlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitBox();
}

void Overlay::keepHigherLayersAbove() {
    // Collected before any raise, because raising a widget reorders the children list being
    // walked.
    std::vector<Overlay*> above;
    for (QObject* sibling : parentWidget()->children()) {
        auto* overlay = qobject_cast<Overlay*>(sibling);
        if (overlay && overlay != this && overlay->layer() > layer() && overlay->isVisible())
            above.push_back(overlay);
    }
    // Raising in ascending order leaves the highest layer on top: with layers 2 and 3 visible,
    // opening layer 1 raises 2 and then 3. The stable sort keeps equal layers in their existing
    // order.
    std::stable_sort(above.begin(), above.end(),
                     [](const Overlay* a, const Overlay* b) { return a->layer() < b->layer(); });
    for (Overlay* overlay : above) overlay->raise();
}

void Overlay::fitBox() {
    const int margin = options_.boxMargin;
    // The tightest limit wins and the result never goes below zero. With boxWidth 480 and
    // boxMargin 24, an overlay 400 wide allows at most 352, or less if the width fraction is
    // stricter.
    const int w =
        std::max(0, std::min({options_.boxWidth,
                              static_cast<int>(std::floor(width() * OVERLAY_MAX_WIDTH_FRACTION)),
                              width() - 2 * margin}));
    // Wrapped text gets taller as it gets narrower, so the width must be settled before asking for
    // the height.
    const int wanted =
        box_->hasHeightForWidth() ? box_->heightForWidth(w) : box_->sizeHint().height();
    // The margin limit outranks the box's minimum height: an overlay 300 tall with margin 24 caps
    // the box at 252 even if its content needs 400.
    const int h = std::max(
        0, std::min(std::max(wanted, box_->minimumSizeHint().height()), height() - 2 * margin));
    box_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

}  // namespace reelmint
