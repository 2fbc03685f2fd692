/*
 * Keeps the full text and elides it afresh at each paint, so a resize needs no bookkeeping; the
 * size hint and the accessible name use the full text.
 */
#include "ui/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "ui/theme.h"

namespace reelmint {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text), colour_(theme::INK.toQColor()) {
    // Ignored lets the layout squeeze the label below its hinted width, while the height stays at
    // one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void ElidedLabel::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text_, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    // One spare pixel: the advance is rounded and elision must not cut fitting text.
    return {fm.horizontalAdvance(text_) + 1, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(colour_);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// A new font changes the hinted width and height, so the layout has to ask again.
void ElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace reelmint
