/*
 * Implements a text field that resizes to fit its content and a list that reports which row was
 * pressed. Keys and pastes are intercepted before the stock text handling: a plain Enter becomes a
 * signal, and a paste goes first to the callback the owner may have set. Each edit re-measures the
 * document and feeds composerHeight. The list stores a group and a label per row, which a private
 * delegate paints itself.
 */
#include "ui/assistant/composer.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>

#include "ui/assistant/pane_text.h"
#include "ui/theme.h"

namespace reelmint {

namespace {

// addOption writes under this role and the delegate reads it, so both must use the same value.
constexpr int GROUP_ROLE = Qt::UserRole + 1;

class OptionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The base paint is not called, so only hover changes a row's look; selection and focus are
    // not drawn.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect, theme::RAISED.toQColor());
        const QRect box = option.rect.adjusted(8, 2, -8, -2);
        QFont small = option.font;
        small.setPixelSize(theme::TEXT_MICRO);
        small.setCapitalization(QFont::AllUppercase);
        painter->setFont(small);
        painter->setPen(theme::INK_DIM.toQColor());
        const QString group = index.data(GROUP_ROLE).toString();
        // Measured in capitals because the font draws them that way. With an advance of 40 the
        // label starts 48 pixels into the box.
        const int groupWidth = QFontMetrics(small).horizontalAdvance(group.toUpper()) + 8;
        painter->drawText(QRect(box.left(), box.top(), groupWidth, box.height()),
                          Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, group);
        painter->setFont(option.font);
        painter->setPen(theme::INK.toQColor());
        const QRect labelBox = box.adjusted(groupWidth, 0, 0, 0);
        const QString label = QFontMetrics(option.font)
                                  .elidedText(index.data(Qt::DisplayRole).toString(),
                                              Qt::ElideRight, labelBox.width());
        painter->drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {100, QFontMetrics(option.font).height() + 10};
    }
};

}  // namespace

ComposerField::ComposerField(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setPlaceholderText(QString::fromUtf8("Message the editor…"));
    setAccessibleName(QStringLiteral("Message"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedHeight(COMPOSER_MIN_PX);
    connect(document(), &QTextDocument::contentsChanged, this, &ComposerField::grow);
}

void ComposerField::grow() {
    // The document's height leaves out the widget's frame and margins, so a height of 40 with a 1
    // pixel frame and no margins gives 42.
    const double content = document()->size().height() + 2 * frameWidth() +
                           contentsMargins().top() + contentsMargins().bottom();
    const int height = composerHeight(content);
    if (height != this->height()) setFixedHeight(height);
}

void ComposerField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Shift is the only modifier tested, so Ctrl+Enter also submits.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        Q_EMIT submitted();
        return;
    }
    if (enter) {
        textCursor().insertText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void ComposerField::insertFromMimeData(const QMimeData* source) {
    // An unset std::function throws when called, hence the test before the call. Returning true
    // ends the paste with no text inserted.
    if (source && takePaste && takePaste(*source)) return;
    if (source && source->hasText()) textCursor().insertText(source->text());
}

MentionList::MentionList(QWidget* parent) : QListWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Editor context"));
    // The view does not own its delegate; the parent passed here frees it.
    setItemDelegate(new OptionDelegate(this));
    setMouseTracking(true);
    setMaximumHeight(14 * theme::REM_PX);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void MentionList::addOption(const QString& group, const QString& label) {
    auto* item = new QListWidgetItem(label, this);
    item->setData(GROUP_ROLE, group);
    // The group is only painted, so it is repeated here for screen readers.
    item->setData(Qt::AccessibleTextRole, group + QStringLiteral(": ") + label);
}

void MentionList::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    event->accept();
    // A press below the last row gives an invalid index and emits nothing.
    if (index.isValid()) Q_EMIT chosen(index.row());
}

}  // namespace reelmint
