/*
 * Builds a column with a stretch above and below a wrapped label, which keeps the message, and
 * whatever addWidget() puts beneath it, vertically centred.
 */
#include "ui/empty.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "ui/theme.h"

namespace reelmint {

Empty::Empty(const QString& text, QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(theme::SPACE_8, theme::SPACE_8, theme::SPACE_8, theme::SPACE_8);
    column_->setSpacing(theme::SPACE_2);
    column_->addStretch(1);

    label_ = new QLabel(text, this);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    label_->setFont(theme::uiFont(theme::TEXT_BODY));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, theme::GREY_500.toQColor());
    label_->setPalette(palette);
    column_->addWidget(label_);
    column_->addStretch(1);
}

// With stretch, label and stretch the count is 3, so the first extra widget goes in at index 2,
// right under the label.
void Empty::addWidget(QWidget* widget) {
    // Keep the trailing stretch last so the whole group stays centred.
    column_->insertWidget(column_->count() - 1, widget, 0, Qt::AlignHCenter);
}

}  // namespace reelmint
