// Labels of the pane that show text from the model, tools, files or the network: plain
// text only, never a link or markup.
#pragma once

#include <QLabel>

namespace reelmint {

inline QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

inline QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace reelmint
