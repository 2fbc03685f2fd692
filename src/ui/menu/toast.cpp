/*
 * A label laid over its host that shows short messages and hides on empty text. It watches the
 * host's resize events to stay centred near the bottom edge.
 */
#include "ui/menu/toast.h"

#include <QEvent>

#include "ui/theme.h"

namespace reelmint {

Toast::Toast(QWidget* host) : QLabel(host) {
    setObjectName(QStringLiteral("toast"));
    setAccessibleName(QStringLiteral("message"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("QLabel#toast { background: %1; color: %2; border: 1px solid %3;"
                                 " border-radius: %4px; padding: 6px 12px; font-size: %5px; }")
                      .arg(theme::PANEL.toQColor().name(), theme::INK.toQColor().name(),
                           theme::EDGE.toQColor().name())
                      .arg(theme::RADIUS_MEDIUM)
                      .arg(theme::TEXT_SMALL));
    host->installEventFilter(this);
    // Without an explicit hide, a child label would appear together with its host.
    QLabel::hide();
}

void Toast::show(const QString& text) {
    setText(text);
    if (text.isEmpty()) {
        QLabel::hide();
        return;
    }
    // The size must follow the new text first, because place() computes the position from it.
    adjustSize();
    place();
    QLabel::show();
    raise();
}

bool Toast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QLabel::eventFilter(watched, event);
}

void Toast::place() {
    const QWidget* host = parentWidget();
    if (!host) return;
    // In an 800 by 600 host, a 200 by 30 toast lands at x 300 and y 554.
    move((host->width() - width()) / 2, host->height() - TOAST_BOTTOM_GAP - height());
}

}  // namespace reelmint
