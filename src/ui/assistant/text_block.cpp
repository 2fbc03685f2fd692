/*
 * Draws plain text from a QTextDocument that the widget owns, and tells layouts how tall that text
 * is at a given width. setText changes the document, whose size signal then asks for a new layout
 * or just a repaint. shown_ holds the same text as UTF-8 and serves for comparing, measuring and
 * screen readers, so it must change together with the document.
 */
#include "ui/assistant/text_block.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <cmath>

#include "ui/theme.h"

namespace reelmint {

namespace {

// Screen readers read the text itself, not the widget's name.
class TextBlockAccessible : public QAccessibleWidget {
public:
    explicit TextBlockAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            // The cast holds because textBlockFactory makes this object only for the TextBlock
            // class name.
            const auto* block = static_cast<const TextBlock*>(widget());
            return QString::fromStdString(block->text());
        }
        return QAccessibleWidget::text(t);
    }
};

// Qt passes the class name with its namespace, so renaming either one needs the same change here.
// Null leaves the object to other factories.
QAccessibleInterface* textBlockFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("reelmint::TextBlock") && object && object->isWidgetType())
        return new TextBlockAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

TextBlock::TextBlock(QWidget* parent) : QWidget(parent), doc_(new QTextDocument(this)) {
    // A static initializer runs once per process, so the factory is registered once however many
    // blocks are made.
    static const bool installed = [] {
        QAccessible::installFactory(textBlockFactory);
        return true;
    }();
    (void)installed;
    colour_ = theme::INK.toQColor();
    doc_->setDocumentMargin(0);
    // Without this, each appended piece would be kept as an undo step.
    doc_->setUndoRedoEnabled(false);
    doc_->setDefaultFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc_->setDefaultTextOption(option);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(doc_->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF& size) {
                const int height = static_cast<int>(std::ceil(size.height()));
                // Only a change in whole pixels of height makes the parent lay out again. Text
                // that still fits on its last line just repaints. lastHeight_ starts at -1, so the
                // first size reported counts as a change.
                if (height != lastHeight_) {
                    lastHeight_ = height;
                    updateGeometry();
                }
                update();
            });
}

void TextBlock::setText(std::string_view utf8) {
    if (utf8 == shown_) return;
    // Going from "Hel" to "Hello" inserts only "lo" at the end. A shorter text, or one that
    // differs earlier, replaces the whole document.
    if (!shown_.empty() && utf8.size() > shown_.size() && utf8.starts_with(shown_)) {
        const std::string_view suffix = utf8.substr(shown_.size());
        QTextCursor cursor(doc_);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QString::fromUtf8(suffix.data(), qsizetype(suffix.size())));
    } else {
        doc_->setPlainText(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    }
    shown_.assign(utf8);
    // Must follow the assignment above, since the measuring reads shown_.
    if (hugs_) measureNaturalWidth();
}

void TextBlock::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void TextBlock::setHugsText(bool hugs) {
    hugs_ = hugs;
    if (hugs_) measureNaturalWidth();
    updateGeometry();
}

// Measures each line between line breaks without wrapping and keeps the widest, so a bubble asks
// for just the width its text needs.
void TextBlock::measureNaturalWidth() {
    const QFontMetrics metrics(doc_->defaultFont());
    int widest = 0;
    for (const QString& line : QString::fromStdString(shown_).split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    naturalWidth_ = widest + 2;
    updateGeometry();
}

int TextBlock::heightForWidth(int width) const {
    // A negative text width means no wrapping to QTextDocument, so such widths are answered here
    // and do not reach it.
    if (width <= 0) return 0;
    // Setting the width lays the text out again, so it is skipped when the width is already right.
    if (doc_->textWidth() != width) doc_->setTextWidth(width);
    return static_cast<int>(std::ceil(doc_->size().height()));
}

QSize TextBlock::sizeHint() const {
    const int width = hugs_ ? naturalWidth_ : 200;
    return {width, heightForWidth(width)};
}

// One line of text at 16 pixels wide is the least, which lets a narrow pane squeeze the block and
// wrap it further.
QSize TextBlock::minimumSizeHint() const {
    return {16, QFontMetrics(font()).height()};
}

void TextBlock::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (doc_->textWidth() != width()) doc_->setTextWidth(width());
}

void TextBlock::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document layout takes its default text colour from this palette, which is why setColour
    // needs only a repaint.
    context.palette.setColor(QPalette::Text, colour_);
    // The layout can skip text outside this rectangle, which keeps a small repaint of a long
    // answer cheap.
    context.clip = event->rect();
    painter.setClipRect(event->rect());
    doc_->documentLayout()->draw(&painter, context);
}

}  // namespace reelmint
