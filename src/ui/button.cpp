/*
 * Puts a button's variant into a property that style sheets can select on, and keeps its cursor
 * matched to whether it is enabled.
 */
#include "ui/button.h"

#include <QEvent>
#include <QStyle>

namespace reelmint {

const char* variantName(ButtonVariant variant) {
    switch (variant) {
        case ButtonVariant::Primary:
            return "primary";
        case ButtonVariant::Ghost:
            return "ghost";
        case ButtonVariant::Danger:
            return "danger";
        // Leaves the switch, so a value outside the enum also ends as "default".
        case ButtonVariant::Default:
            break;
    }
    return "default";
}

Button::Button(const QString& text, ButtonVariant variant, QWidget* parent)
    : QPushButton(text, parent) {
    setVariant(variant);
    syncCursor();
}

void Button::setVariant(ButtonVariant variant) {
    variant_ = variant;
    setProperty("variant", QString::fromLatin1(variantName(variant)));
    // A dynamic property change is not seen by the style sheet until the widget is
    // polished again.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void Button::changeEvent(QEvent* event) {
    // Catches changes made through a parent as well as direct setEnabled calls.
    if (event->type() == QEvent::EnabledChange) syncCursor();
    QPushButton::changeEvent(event);
}

void Button::syncCursor() {
    if (isEnabled())
        unsetCursor();
    else
        setCursor(Qt::ForbiddenCursor);
}

}  // namespace reelmint
